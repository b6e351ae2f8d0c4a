// Who listens on a TCP port of this machine.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::office {

// True when something accepts TCP connections at host:port right now.
bool IsListening(const std::string& host, int port);

// The user ids of the sockets that listen on TCP port `port` of this machine, IPv4 and IPv6,
// as the system lists them (/proc/net/tcp and tcp6); empty when none does.
std::vector<unsigned> ListenerUserIds(int port);

}  // namespace kestrovane::office
