#include "platform/Socket.h"

#include "Errors.h"
#include "Resources.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrovane {

void StartupSockets() {
    // MSG_NOSIGNAL already covers the bridge's own sends; ignoring SIGPIPE also covers
    // sockets the caller hands over, and is what every network client wants.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);
}

std::uint32_t ResolveHost(const std::string& host) {
    if (host.empty()) return INADDR_NONE;
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) return dotted.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return INADDR_NONE;
    const std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

TSocket::~TSocket() {
    if (FHandle >= 0) ::close(FHandle);
}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
    if (this != &other) {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = std::exchange(other.FHandle, -1);
        FDeadline = other.FDeadline;
    }
    return *this;
}

TSocket TSocket::Connect(std::uint32_t address, std::uint16_t port, const TDeadline& deadline) {
    TSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.IsOpen()) throw EKestrovane(resources::SSocketError);
    socket.SetDeadline(deadline);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // The broadcast address stands for "unresolved"; connecting to it is never meant.
    if (address == INADDR_NONE) throw EKestrovane(resources::SConnexionError);
    // Against a deadline the connect runs non-blocking, and the socket is blocking again after.
    const int flags = ::fcntl(socket.FHandle, F_GETFL);
    if (deadline.At) ::fcntl(socket.FHandle, F_SETFL, flags | O_NONBLOCK);
    if (::connect(socket.FHandle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) throw EKestrovane(resources::SConnexionError);
        WaitReady(socket.FHandle, POLLOUT, deadline);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.FHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            throw EKestrovane(resources::SConnexionError);
    }
    ::fcntl(socket.FHandle, F_SETFL, flags);
    // Every message is one send followed by a wait for the answer: Nagle would only delay it.
    const int on = 1;
    ::setsockopt(socket.FHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

long TSocket::Recv(void* buffer, std::size_t count) {
    for (;;) {
        if (FDeadline.At) WaitReady(FHandle, POLLIN, FDeadline);
        const ssize_t n = ::recv(FHandle, buffer, count, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long TSocket::Send(const void* buffer, std::size_t count) {
    for (;;) {
        if (FDeadline.At) WaitReady(FHandle, POLLOUT, FDeadline);
        const ssize_t n = ::send(FHandle, buffer, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace kestrovane
