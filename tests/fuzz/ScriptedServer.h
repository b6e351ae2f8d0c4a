// The server's end of a socket pair for the fuzzer: plays given bytes to the client, then ends
// its side of the stream, and meanwhile discards whatever the client sends.
#pragma once

#include <kestrovane/Socket.h>

#include <cstdint>
#include <span>

namespace kestrovane::fuzz {

class TScriptedServer {
public:
    // The bytes must outlive this object.
    explicit TScriptedServer(std::span<const std::uint8_t> bytes);
    // Waits until the client's end is closed, so the client must go first.
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;

    // The client's end, once.
    TSocket TakeClient() { return std::move(FClient); }

private:
    TSocket FClient;
    TSocket FPeer;
};

}  // namespace kestrovane::fuzz
