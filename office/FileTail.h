// Reading what a server or a keeper last wrote to its log.
#pragma once

#include <string>

namespace kestrovane::office {

// The end of a log: its last 2,000 bytes, or all of it when shorter; empty when it cannot be read.
std::string FileTail(const std::string& fileName);

}  // namespace kestrovane::office
