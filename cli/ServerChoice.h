// The office servers of a run. With --server, --host or --port: those, plus --jobs servers of
// the run's own when --jobs is given. With --jobs above 1: that many servers of the run's own.
// Else one: this user's own listener on the default port, or a private server that only this
// user can reach: the user's warm server, kept between runs, or with --keep-server 0 one for
// this run alone.
#pragma once

#include "CommandLine.h"

#include "InterruptCleanup.h"
#include <kestrovane/office/PoolEndpoint.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrovane::cli {


// note: --verbose notes; onWait: told the server's name when another run holds its turn.
std::vector<std::unique_ptr<office::TPoolEndpoint>> ChooseServers(const TOptions& options, TInterruptCleanup& cleanup,
                                                          const office::TNote& note, const office::TNote& onWait);

}  // namespace kestrovane::cli
