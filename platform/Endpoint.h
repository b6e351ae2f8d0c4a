// Naming where a connection goes.
#pragma once

#include <string>

namespace kestrovane {

// "host:port", with an IPv6 address in brackets: where a connection goes, for messages.
std::string Endpoint(const std::string& host, int port);

}  // namespace kestrovane
