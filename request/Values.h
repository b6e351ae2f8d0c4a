// The values of options that both front ends read alike, with the messages that name the option.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::request {

// Raises EUsage naming the option (or field) when value is longer than longest bytes: checked
// before anything reads the value, or repeats it in a message.
void CheckLength(const std::string& name, const std::string& value, std::size_t longest);
// A whole number from lowest to highest given for the option name; raises EUsage naming both.
long long ParseNumber(const std::string& name, const std::string& text, long long lowest, long long highest);
// HOST:PORT, an IPv6 address in brackets ([::1]:8100), with a port from lowestPort to 65535;
// raises EUsage.
std::pair<std::string, int> ParseHostPort(const std::string& name, const std::string& value, int lowestPort);

// The names nearest to a mistyped one, nearest first, letter case aside; at most three.
std::vector<std::string> NearestNames(const std::string& name, const std::vector<std::string>& names);

}  // namespace kestrovane::request
