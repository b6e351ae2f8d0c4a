#include "JsonLog.h"

#include <iostream>

namespace kestrovane::service {

void WriteLogLine(const nlohmann::json& line) {
    // One write of the whole line, so that lines of several threads never interleave.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::cerr << text << std::flush;
}

}  // namespace kestrovane::service
