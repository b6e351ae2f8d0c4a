/*
 * Opens TCP and Unix domain connections and moves bytes over them under an optional deadline.
 * Connect tries the resolved addresses in turn, and ConnectLocal fits a path into a socket
 * address; both hand the attempt to ConnectTo, which reports a failed connect as a closed socket
 * with the reason in errno, for them to act on. ConnectTo also stores the deadline in the socket,
 * where Recv and Send consult it before each system call.
 */
#include "platform/Socket.h"

#include "platform/SocketTexts.h"
#include "platform/Endpoint.h"
#include "platform/Wait.h"

#include <kestrovane/Errors.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrovane {

// A colon in the host marks an IPv6 address: "::1" with port 80 gives "[::1]:80".
std::string Endpoint(const std::string& host, int port) {
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

using TAddresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

[[noreturn]] void RaiseConnexionError(const std::string& host, std::uint16_t port, const std::string& reason) {
    throw EKestrovane(TErrorCode::ServerUnreachable, std::string(resources::SConnexionError) + ": " + Endpoint(host, port) + ": " + reason);
}

// Every address of the host, IPv4 and IPv6, in the resolver's order of preference.
TAddresses ResolveHost(const std::string& host, std::uint16_t port) {
    if (host.empty()) RaiseConnexionError(host, port, "no host name");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int failed = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // EAI_SYSTEM means that the reason is in errno; the other codes have their own texts from
    // gai_strerror.
    if (failed != 0) RaiseConnexionError(host, port, failed == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(failed));
    return TAddresses(found, ::freeaddrinfo);
}

}  // namespace

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, const TDeadline& deadline) {
    const TAddresses addresses = ResolveHost(host, port);
    int lastError = 0;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        TSocket socket = ConnectTo(address->ai_family, address->ai_addr, address->ai_addrlen, deadline);
        if (!socket.IsOpen()) {
            // Kept at once, since the next attempt overwrites errno; when no address accepts, the
            // message gives the reason of the last one tried.
            lastError = errno;
            continue;
        }
        // Every message is one send followed by a wait for the answer: Nagle would only delay it.
        const int on = 1;
        ::setsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return socket;
    }
    RaiseConnexionError(host, port, std::strerror(lastError));
}

TSocket TSocket::ConnectLocal(const std::string& path, const TDeadline& deadline) {
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    // An address holds 107 bytes; a longer path is reached through its folder, opened here and
    // named by this process's descriptor of it.
    struct TFolder {
        // Has to stay open until ConnectTo returns, because the kernel follows the /proc/self/fd
        // name during the connect. The destructor closes it on the exceptions too.
        int Handle = -1;
        ~TFolder() {
            if (Handle >= 0) ::close(Handle);
        }
    } folder;
    std::string reachable = path;
    // At sizeof sun_path no room is left for the closing zero, hence >=. With descriptor 5 a long
    // path ending in /office.sock becomes /proc/self/fd/5/office.sock. If the folder cannot be
    // opened, the long path stays and the next check refuses it.
    if (const auto slash = path.rfind('/'); path.size() >= sizeof peer.sun_path && slash != std::string::npos) {
        folder.Handle = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder.Handle >= 0) reachable = "/proc/self/fd/" + std::to_string(folder.Handle) + path.substr(slash);
    }
    if (reachable.empty() || reachable.size() >= sizeof peer.sun_path)
        throw EKestrovane(TErrorCode::ServerUnreachable, std::string(resources::SConnexionError) + ": " + path + ": path too long");
    // copy writes no closing zero; the zeroed peer supplies it.
    reachable.copy(peer.sun_path, reachable.size());
    TSocket socket = ConnectTo(AF_UNIX, &peer, sizeof peer, deadline);
    if (!socket.IsOpen()) throw EKestrovane(TErrorCode::ServerUnreachable, std::string(resources::SConnexionError) + ": " + path + ": " + std::strerror(errno));
    return socket;
}

TSocket TSocket::ConnectTo(int family, const void* peer, unsigned peerLength, const TDeadline& deadline) {
    TSocket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsOpen()) throw EKestrovane(std::string(resources::SSocketError) + ": " + std::strerror(errno));
    socket.SetDeadline(deadline);
    // Against a deadline the connect runs non-blocking, and the socket is blocking again after.
    const int flags = ::fcntl(socket.Handle(), F_GETFL);
    if (deadline.At) ::fcntl(socket.Handle(), F_SETFL, flags | O_NONBLOCK);
    int error = ::connect(socket.Handle(), static_cast<const sockaddr*>(peer), peerLength) == 0 ? 0 : errno;
    // The connect is still under way. POLLOUT reports its end, whether it succeeded or failed, so
    // SO_ERROR has to be read for the outcome: 0 when connected, otherwise the error number.
    if (error == EINPROGRESS) {
        WaitReady(socket.Handle(), POLLOUT, deadline);
        socklen_t length = sizeof error;
        if (::getsockopt(socket.Handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    // The flags need no restoring here, as the socket is closed on return.
    if (error != 0) {
        errno = error;
        return TSocket();
    }
    ::fcntl(socket.Handle(), F_SETFL, flags);
    return socket;
}

// The kernel recorded these credentials when the connection was set up, so they do not follow a
// later change of user in the peer.
long TSocket::PeerUserId() const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(Handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return static_cast<long>(credentials.uid);
}

namespace {
// A closed socket fails at once, as recv and send do without a deadline: poll would sleep out
// the whole deadline on it.
long Closed() {
    errno = EBADF;
    return -1;
}
}  // namespace

long TSocket::Recv(void* buffer, std::size_t count) {
    if (!IsOpen()) return Closed();
    // A signal that interrupts recv is no error for the caller: the loop waits and reads again.
    // Without a deadline recv itself does the waiting.
    for (;;) {
        if (FDeadline.At) WaitReady(Handle(), POLLIN, FDeadline);
        const ssize_t n = ::recv(Handle(), buffer, count, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long TSocket::Send(const void* buffer, std::size_t count) {
    if (!IsOpen()) return Closed();
    for (;;) {
        if (FDeadline.At) WaitReady(Handle(), POLLOUT, FDeadline);
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE result, where SIGPIPE would by
        // default end the process. The count returned may be smaller than the one asked for.
        const ssize_t n = ::send(Handle(), buffer, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace kestrovane
