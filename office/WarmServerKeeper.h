// The keeper's side of the warm servers, for the keeper program alone: its command line, which
// the library writes when it starts one, and its life.
#pragma once

#include <kestrovane/office/WarmServer.h>

#include <string>
#include <vector>

namespace kestrovane::office {

// What follows the program in the keeper's command line, and its reading.
std::vector<std::string> KeeperArguments(int slot, const TWarmServerSettings& settings);
// Raises EKestrovane when the arguments are not those.
int ParseKeeperArguments(const std::vector<std::string>& arguments, TWarmServerSettings& settings);

// The keeper's life for server K: starts the server, publishes it, watches it, replaces it
// when it wears out, and stops it on a stop signal, its death, the idle time or the end of the
// runtime folder. Returns the exit status.
int RunWarmServerKeeper(int slot, const TWarmServerSettings& settings, const TNote& note);

}  // namespace kestrovane::office
