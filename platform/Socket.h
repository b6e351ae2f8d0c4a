// POSIX sockets, TCP or local, behind the few calls the bridge needs: connect, send, recv, with
// an optional deadline. Blocking by default, as the protocol code expects.
#pragma once

#include "platform/Descriptor.h"

#include <kestrovane/Deadline.h>
#include <kestrovane/Transport.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kestrovane {

class TSocket final : public TTransport {
public:
    TSocket() = default;
    explicit TSocket(int handle) : FHandle(handle) {}
    TSocket(TSocket&& other) noexcept = default;
    TSocket& operator=(TSocket&& other) noexcept = default;
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Resolves the host (a name, an IPv4 or an IPv6 address) and connects to the first of its
    // addresses that accepts; raises "Socket error", or "Connexion error" followed by the
    // endpoint and the system's reason. With a deadline, the connect and every later call on
    // the socket end at it.
    static TSocket Connect(const std::string& host, std::uint16_t port, const TDeadline& deadline);
    // The same over a Unix domain socket at path.
    static TSocket ConnectLocal(const std::string& path, const TDeadline& deadline);

    // The user id of the process at the other end of a local socket; -1 when unknown.
    long PeerUserId() const;

    bool IsOpen() const override { return FHandle.Handle() >= 0; }
    void Close() override { FHandle = TDescriptor(); }
    int Handle() const { return FHandle.Handle(); }

    // The results of recv and send: bytes moved, 0 at end of stream, negative on error.
    // Past the deadline both raise "Timeout after N s".
    long Recv(void* buffer, std::size_t count) override;
    long Send(const void* buffer, std::size_t count) override;

    // No deadline unless one is set.
    void SetDeadline(const TDeadline& deadline) override { FDeadline = deadline; }
    const TDeadline& Deadline() const { return FDeadline; }

private:
    // Connects a new socket of the family; errno tells why when it returns a closed socket.
    static TSocket ConnectTo(int family, const void* peer, unsigned peerLength, const TDeadline& deadline);

    TDescriptor FHandle;
    TDeadline FDeadline;
};

}  // namespace kestrovane
