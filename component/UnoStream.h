// The outgoing side of the codec.
#pragma once

#include "Protocol.h"

#include <kestrovane/Streams.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrovane {

// The outgoing message being built, with the caches of what this side has sent.
class TUNOStream : public TMemoryStream {
public:
    TTypeCache FTypes;
    TOIDCache FOIDs;
    TTIDCache FTIDs;

    void WriteByte(std::uint8_t value);
    void WriteShort(std::uint16_t value);
    void WriteLong(std::uint32_t value);
    void WriteHyper(std::int64_t value);
    void WriteCompressed(std::uint32_t value);
    void WriteString(std::string_view value);

    void WriteType(std::uint8_t typeClass, const std::string& name);
    void WriteInterfaceType(const std::string& name);
    void WriteOID(const std::string& oid);
    void WriteTID(const std::string& tid);
    void WriteNullInterface();
    void WriteInterface(const TUNOTuple& tuple);

    // Starts a one-message block; a message that a failure left unsent is dropped.
    void StartBlock();
    void WriteExceptionHeader(const std::string& tid, const std::string& exceptionType, std::string_view message);
};

}  // namespace kestrovane
