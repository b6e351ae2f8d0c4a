#include "platform/Socket.h"

#include "Errors.h"
#include "Resources.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrovane {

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
        FLimit = other.FLimit;
    }
    return *this;
}

TSocket TSocket::Connect(std::uint32_t address, std::uint16_t port, std::optional<TClock::time_point> deadline,
                         std::chrono::seconds limit) {
    // The broadcast address stands for "unresolved"; connecting to it is never meant.
    if (address == INADDR_NONE) throw EKestrovane(resources::SConnexionError);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    TSocket socket = ConnectTo(AF_INET, &peer, sizeof peer, deadline, limit);
    // Every message is one send followed by a wait for the answer: Nagle would only delay it.
    const int on = 1;
    ::setsockopt(socket.FHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

TSocket TSocket::ConnectLocal(const std::string& path, std::optional<TClock::time_point> deadline,
                              std::chrono::seconds limit) {
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof peer.sun_path) throw EKestrovane(resources::SConnexionError);
    path.copy(peer.sun_path, path.size());
    return ConnectTo(AF_UNIX, &peer, sizeof peer, deadline, limit);
}

TSocket TSocket::ConnectTo(int family, const void* peer, unsigned peerLength,
                           std::optional<TClock::time_point> deadline, std::chrono::seconds limit) {
    TSocket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen()) throw EKestrovane(resources::SSocketError);
    socket.SetDeadline(deadline, limit);
    // Against a deadline the connect runs non-blocking, and the socket is blocking again after.
    const int flags = ::fcntl(socket.FHandle, F_GETFL);
    if (deadline) ::fcntl(socket.FHandle, F_SETFL, flags | O_NONBLOCK);
    if (::connect(socket.FHandle, static_cast<const sockaddr*>(peer), peerLength) != 0) {
        if (errno != EINPROGRESS) throw EKestrovane(resources::SConnexionError);
        socket.WaitFor(POLLOUT);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.FHandle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            throw EKestrovane(resources::SConnexionError);
    }
    ::fcntl(socket.FHandle, F_SETFL, flags);
    return socket;
}

long TSocket::PeerUserId() const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(FHandle, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return static_cast<long>(credentials.uid);
}

void TSocket::SetDeadline(std::optional<TClock::time_point> deadline, std::chrono::seconds limit) {
    FDeadline = deadline;
    FLimit = limit;
}

void TSocket::WaitFor(short events) {
    if (!FDeadline) return;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*FDeadline - TClock::now());
        pollfd entry{FHandle, events, 0};
        const int ready = left.count() <= 0 ? 0 : ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready > 0) return;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw ETimeout("Timeout after " + std::to_string(FLimit.count()) + " s");
        return;  // poll failed: let the socket call report the error itself
    }
}

long TSocket::Recv(void* buffer, std::size_t count) {
    for (;;) {
        WaitFor(POLLIN);
        const ssize_t n = ::recv(FHandle, buffer, count, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long TSocket::Send(const void* buffer, std::size_t count) {
    for (;;) {
        WaitFor(POLLOUT);
        const ssize_t n = ::send(FHandle, buffer, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace kestrovane
