#include "Values.h"

#include "Usage.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrovane::request {

namespace {

// Edits from one to the other, letter case aside.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

}  // namespace

void CheckLength(const std::string& name, const std::string& value, std::size_t longest) {
    if (value.size() > longest)
        throw EUsage("the value of " + name + " is longer than " + std::to_string(longest) + " bytes");
}

long long ParseNumber(const std::string& name, const std::string& text, long long lowest, long long highest) {
    // A whole number, sign and all, has at most 20 characters.
    CheckLength(name, text, 20);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        throw EUsage("bad value for " + name + ": '" + text + "' (a whole number from " + std::to_string(lowest) +
                     " to " + std::to_string(highest) + ")");
    return value;
}

std::pair<std::string, int> ParseHostPort(const std::string& name, const std::string& value, int lowestPort) {
    // A host name has at most 253 characters; brackets, a colon and a port add 8.
    CheckLength(name, value, 253 + 8);
    const std::size_t colon = value.rfind(':');
    std::string host = colon == std::string::npos ? "" : value.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("[]") != std::string::npos)
        throw EUsage("bad value for " + name + ": '" + value + "' (HOST:PORT)");
    return {host, static_cast<int>(ParseNumber(name, value.substr(colon + 1), lowestPort, 65535))};
}

std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& names) {
    std::vector<std::pair<std::size_t, std::string>> near;
    const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
    for (const std::string& candidate : names)
        if (const std::size_t distance = Distance(name, candidate); distance <= limit) near.emplace_back(distance, candidate);
    std::sort(near.begin(), near.end());
    std::vector<std::string> nearest;
    for (std::size_t i = 0; i < near.size() && i < 3; ++i) nearest.push_back(near[i].second);
    return nearest;
}

}  // namespace kestrovane::request
