// The service's listening socket, IPv4 or IPv6, bound before the HTTP library takes it over.
#pragma once

#include "platform/Descriptor.h"

#include <string>

namespace kestrovane::service {

struct TListeningSocket {
    TDescriptor Socket;
    int Family = 0;  // AF_INET or AF_INET6
};

// A numeric address ("127.0.0.1", "::", "::1"); port 0 takes a free one. Raises EKestrovane.
TListeningSocket Listen(const std::string& host, int port);

// "127.0.0.1:3000" or "[::1]:3000", as the socket is bound.
std::string BoundAddress(int socket);

}  // namespace kestrovane::service
