// kestrovane server status | stop | formats.
#pragma once

#include "CommandLine.h"

namespace kestrovane::cli {

// The exit status of the server command that options name.
int RunServerCommand(const TOptions& options);

}  // namespace kestrovane::cli
