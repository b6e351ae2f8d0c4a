#include "platform/Loopback.h"

#include "platform/Descriptor.h"
#include <kestrovane/Errors.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace kestrovane {

int BindLoopback(int socket) {
    // The port stays 0, which asks bind for any free one; getsockname must follow to read the
    // number chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw EKestrovane(std::string("Cannot find a free port: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

int FreeLoopbackPort() {
    const TDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return BindLoopback(probe.Handle());
}

}  // namespace kestrovane
