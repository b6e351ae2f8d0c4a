// The incoming side of the codec.
#pragma once

#include "Protocol.h"

#include <kestrovane/Streams.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane {

// Where a reader's bytes come from when it has none left.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Puts between 1 and room bytes into buffer; raises when no more can come.
    virtual std::size_t Pull(std::uint8_t* buffer, std::size_t room) = 0;
    // The reader met bytes that it will not read through: nothing after them can be understood.
    virtual void GiveUp() = 0;
    // Who sends the bytes, for messages.
    virtual std::string PeerName() const = 0;
};

// The incoming side, twin of TUNOStream: decodes blocks, values and message headers from the
// bytes fed to it, pulling more from its source (if any) when they run out, with the caches of
// what the peer has sent. It performs no I/O of its own.
class TUNOReader {
public:
    explicit TUNOReader(TByteSource* source = nullptr) : FSource(source) {}

    // Appends bytes to be read, after those not yet read.
    void Feed(const void* bytes, std::size_t count);
    // The bytes received and not yet read.
    std::string_view Unread() const;

    // Bytes and messages left in the current block.
    std::uint32_t BlockSize() const { return FBlockSize; }
    std::uint32_t BlockCount() const { return FBlockCount; }

    void Receive(void* destination, std::size_t count);
    void ReadBlock(void* destination, std::uint32_t count);
    // Takes count bytes out of the current block, handing them to sink unless it is null.
    void ReadBlockInto(TStream* sink, std::uint32_t count);
    // Drops what is left of the current block, messages behind the current one included.
    void SkipBlock();
    void ReadBlockHeader();
    std::uint8_t ReadByte();
    std::uint16_t ReadShort();
    std::uint32_t ReadLong();
    std::int64_t ReadHyper();
    std::uint32_t ReadCompressed();
    // Refuses a string over KStringLimit unread, giving the source up.
    std::string ReadString();

    std::string ReadType();
    std::string ReadHeaderType();
    // The type class of the type read last.
    std::uint8_t LastTypeClass() const { return FTypes.TypeClass & 0x7F; }
    std::string ReadInterfaceType();
    std::string ReadOID();
    std::string ReadTID();
    void ReadCurrentContext();

    // The next message's header into message: a request's target and method, or a reply's
    // thread; an exception reply raises EServerException, its block dropped. A block of no
    // messages leaves message empty.
    void ReadMessage(TUNOMessage& message);

    TTypeCache FTypes;
    TOIDCache FOIDs;
    TTIDCache FTIDs;

private:
    // Called with every byte read: pulls the next bytes from the source.
    void Refill();

    TByteSource* FSource;
    // Unread bytes are FBuffer[FBegin, FEnd); the buffer keeps its size and is compacted
    // only when a feed finds no room behind them.
    std::vector<std::uint8_t> FBuffer = std::vector<std::uint8_t>(64 * 1024);
    std::size_t FBegin = 0;
    std::size_t FEnd = 0;
    std::uint32_t FBlockSize = 0;
    std::uint32_t FBlockCount = 0;
};

}  // namespace kestrovane
