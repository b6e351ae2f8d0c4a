#include "JsonLog.h"

#include <chrono>
#include <ctime>
#include <iostream>

namespace kestrovane::service {

namespace {

const char* LevelName(TLogLevel level) {
    switch (level) {
    case TLogLevel::Warning: return "warning";
    case TLogLevel::Error: return "error";
    default: return "info";
    }
}

}  // namespace

std::string Rfc3339Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

void WriteLogLine(const nlohmann::json& line, TLogLevel level) {
    // The time and the level first, where a reader's eye and a line-oriented tool look; the
    // rest in the library's order of keys.
    const std::string fields = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text = "{\"time\":\"" + Rfc3339Now() + "\",\"level\":\"" + LevelName(level) + "\"";
    text += fields.size() > 2 ? "," + fields.substr(1) : "}";
    text += "\n";
    // One write of the whole line, so that lines of several threads never interleave.
    std::cerr << text << std::flush;
}

}  // namespace kestrovane::service
