#include "MemoryTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrovane::test {

long TMemoryTransport::Recv(void* buffer, std::size_t count) {
    if (!FState->Open) {
        errno = EBADF;
        return -1;
    }
    const std::size_t n = std::min({count, FState->PieceSize, FState->Incoming.size() - FState->Read});
    if (n > 0) std::memcpy(buffer, FState->Incoming.data() + FState->Read, n);
    FState->Read += n;
    return static_cast<long>(n);
}

long TMemoryTransport::Send(const void* buffer, std::size_t count) {
    if (!FState->Open) {
        errno = EBADF;
        return -1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    FState->Sent.insert(FState->Sent.end(), bytes, bytes + count);
    return static_cast<long>(count);
}

}  // namespace kestrovane::test
