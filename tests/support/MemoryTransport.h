// A transport over memory: the peer's bytes are given before the bridge reads them, what the
// bridge sends is kept. Byte-level tests and the fuzzer run on it without threads or timing.
#pragma once

#include <kestrovane/Transport.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kestrovane::test {

class TMemoryTransport final : public TTransport {
public:
    // The state lives apart from the transport, which the bridge owns: the test keeps a handle.
    struct TState {
        std::vector<std::uint8_t> Incoming;
        std::size_t Read = 0;
        std::vector<std::uint8_t> Sent;
        // Each receive hands out at most this many bytes, so that values arrive in pieces.
        std::size_t PieceSize = 64 * 1024;
        bool Open = true;
    };

    explicit TMemoryTransport(std::shared_ptr<TState> state) : FState(std::move(state)) {}

    // At the end of the given bytes the peer has closed the connection.
    long Recv(void* buffer, std::size_t count) override;
    long Send(const void* buffer, std::size_t count) override;
    void SetDeadline(const TDeadline&) override {}
    bool IsOpen() const override { return FState->Open; }
    void Close() override { FState->Open = false; }

private:
    std::shared_ptr<TState> FState;
};

}  // namespace kestrovane::test
