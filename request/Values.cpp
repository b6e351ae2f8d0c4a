#include "Values.h"

#include "Usage.h"

#include <charconv>

namespace kestrovane::request {

long long ParseNumber(const std::string& name, const std::string& text, long long lowest, long long highest) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        throw EUsage("bad value for " + name + ": '" + text + "' (a whole number from " + std::to_string(lowest) +
                     " to " + std::to_string(highest) + ")");
    return value;
}

std::pair<std::string, int> ParseHostPort(const std::string& name, const std::string& value, int lowestPort) {
    const std::size_t colon = value.rfind(':');
    std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("[]") != std::string::npos)
        throw EUsage("bad value for " + name + ": '" + value + "' (HOST:PORT)");
    return {host, static_cast<int>(ParseNumber(name, value.substr(colon + 1), lowestPort, 65535))};
}

}  // namespace kestrovane::request
