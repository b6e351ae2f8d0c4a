// Ports of the loopback address that nothing uses: for private servers and for scripted peers.
#pragma once

namespace kestrovane {

// Binds the socket to a free port of 127.0.0.1 and returns that port; raises EKestrovane.
int BindLoopback(int socket);
// A port that nothing uses now; whoever binds it next, a moment later, gets it.
int FreeLoopbackPort();

}  // namespace kestrovane
