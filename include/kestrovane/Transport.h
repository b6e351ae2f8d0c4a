// What a bridge speaks through: one byte stream each way. A socket is the usual one; a stream
// in memory serves byte-level tests and fuzzing without threads or timing.
#pragma once

#include "Api.h"
#include "Deadline.h"

#include <cstddef>

namespace kestrovane {

class KESTROVANE_API TTransport {
public:
    virtual ~TTransport() = default;

    // As recv and send: bytes moved, 0 at the end of the stream, negative on an error, which
    // errno names. Past the deadline both raise "Timeout after N s".
    virtual long Recv(void* buffer, std::size_t count) = 0;
    virtual long Send(const void* buffer, std::size_t count) = 0;

    // No deadline unless one is set.
    virtual void SetDeadline(const TDeadline& deadline) = 0;

    virtual bool IsOpen() const = 0;
    // Drops the connection: the peer sees its end, later calls fail.
    virtual void Close() = 0;
};

}  // namespace kestrovane
