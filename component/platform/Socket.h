// POSIX sockets, TCP or local, behind the few calls the bridge needs: connect, send, recv, with
// an optional deadline. Blocking by default, as the protocol code expects.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrovane {

using TClock = std::chrono::steady_clock;

// IPv4 address in network byte order; INADDR_NONE when the host is empty or unknown.
std::uint32_t ResolveHost(const std::string& host);

class TSocket {
public:
    TSocket() = default;
    explicit TSocket(int handle) : FHandle(handle) {}
    ~TSocket();
    TSocket(TSocket&& other) noexcept : FHandle(std::exchange(other.FHandle, -1)) {}
    TSocket& operator=(TSocket&& other) noexcept;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Opens a TCP socket and connects it; raises "Socket error" or "Connexion error". With a
    // deadline, the connect and every later call on the socket end at it.
    static TSocket Connect(std::uint32_t address, std::uint16_t port, std::optional<TClock::time_point> deadline,
                           std::chrono::seconds limit);
    // The same over a Unix domain socket at path.
    static TSocket ConnectLocal(const std::string& path, std::optional<TClock::time_point> deadline,
                                std::chrono::seconds limit);

    // The user id of the process at the other end of a local socket; -1 when unknown.
    long PeerUserId() const;

    bool IsOpen() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }

    // The results of recv and send: bytes moved, 0 at end of stream, negative on error.
    // Past the deadline both raise "Timeout after N s".
    long Recv(void* buffer, std::size_t count);
    long Send(const void* buffer, std::size_t count);

    // No deadline unless one is set; limit is the figure that the timeout message names.
    void SetDeadline(std::optional<TClock::time_point> deadline, std::chrono::seconds limit);

private:
    static TSocket ConnectTo(int family, const void* peer, unsigned peerLength,
                             std::optional<TClock::time_point> deadline, std::chrono::seconds limit);
    void WaitFor(short events);

    int FHandle = -1;
    std::optional<TClock::time_point> FDeadline;
    std::chrono::seconds FLimit{0};
};

}  // namespace kestrovane
