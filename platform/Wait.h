// Waiting on a descriptor within a time limit.
#pragma once

#include <kestrovane/Deadline.h>

namespace kestrovane {

// Waits until the descriptor is ready for events (poll's), or raises ETimeout at the deadline;
// without one, for as long as it takes.
// A failing poll returns, so that the caller's own call reports the error.
void WaitReady(int handle, short events, const TDeadline& deadline);

}  // namespace kestrovane
