// POSIX sockets behind the few calls the bridge needs: connect, send, recv, with an optional
// deadline. Blocking by default, as the protocol code expects.
#pragma once

#include "platform/Deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kestrovane {

// Makes a peer that closed the connection surface as a failed send ("Write error")
// rather than a SIGPIPE that kills the process. Safe to call more than once.
void StartupSockets();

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
    static TSocket Connect(std::uint32_t address, std::uint16_t port, const TDeadline& deadline);

    bool IsOpen() const { return FHandle >= 0; }
    int Handle() const { return FHandle; }

    // The results of recv and send: bytes moved, 0 at end of stream, negative on error.
    // Past the deadline both raise "Timeout after N s".
    long Recv(void* buffer, std::size_t count);
    long Send(const void* buffer, std::size_t count);

    // No deadline unless one is set.
    void SetDeadline(const TDeadline& deadline) { FDeadline = deadline; }
    const TDeadline& Deadline() const { return FDeadline; }

private:
    int FHandle = -1;
    TDeadline FDeadline;
};

}  // namespace kestrovane
