// The outgoing side of the wire protocol: values, the type/OID/TID caches and message headers
// written into blocks that the bridge sends.
#include "Assert.h"
#include "UnoStream.h"
#include "Wire.h"

#include <algorithm>

namespace kestrovane {

namespace {

// Finds value among the slots or stores it in the first free one. Returns the slot index and
// whether it is new, or KUncachedIndex when the value is absent and every slot is taken.
std::pair<std::uint16_t, bool> Enter(std::array<std::string, KCacheSlots>& items, const std::string& value) {
    std::size_t firstFree = KOutgoingSlots;
    for (std::size_t i = 0; i < KOutgoingSlots; ++i) {
        if (items[i] == value) return {static_cast<std::uint16_t>(i), false};
        if (firstFree == KOutgoingSlots && items[i].empty()) firstFree = i;
    }
    if (firstFree == KOutgoingSlots) return {KUncachedIndex, false};
    items[firstFree] = value;
    return {static_cast<std::uint16_t>(firstFree), true};
}

}  // namespace

// --- TUNOStream: primitive writers ----------------------------------------------------------

void TUNOStream::WriteByte(std::uint8_t value) { *Extend(1) = value; }

void TUNOStream::WriteShort(std::uint16_t value) {
    std::uint8_t* place = Extend(2);
    place[0] = static_cast<std::uint8_t>(value >> 8);
    place[1] = static_cast<std::uint8_t>(value);
}

void TUNOStream::WriteLong(std::uint32_t value) {
    std::uint8_t* place = Extend(4);
    for (int i = 0; i < 4; ++i) place[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void TUNOStream::WriteHyper(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    WriteLong(static_cast<std::uint32_t>(bits >> 32));
    WriteLong(static_cast<std::uint32_t>(bits));
}

void TUNOStream::WriteCompressed(std::uint32_t value) {
    if (value < 0xFF) {
        WriteByte(static_cast<std::uint8_t>(value));
    } else {
        WriteByte(0xFF);
        WriteLong(value);
    }
}

void TUNOStream::WriteString(std::string_view value) {
    WriteCompressed(static_cast<std::uint32_t>(value.size()));
    Write(value.data(), value.size());
}

// --- TUNOStream: cache writers --------------------------------------------------------------

void TUNOStream::WriteType(std::uint8_t typeClass, const std::string& name) {
    const auto [index, isNew] = Enter(FTypes.Items, name);
    if (index == KUncachedIndex) throw EKestrovane("TypCache is full");
    WriteByte(isNew ? typeClass | 0x80 : typeClass);
    WriteShort(index);
    if (isNew) WriteString(name);
}

void TUNOStream::WriteInterfaceType(const std::string& name) { WriteType(tcInterface, name); }

void TUNOStream::WriteOID(const std::string& oid) {
    Assert(!oid.empty(), "an OID to write is not empty");
    // A long-lived bridge meets more than 257 OIDs: those beyond travel uncached, in full.
    const auto [index, isNew] = Enter(FOIDs.Items, oid);
    WriteString(isNew || index == KUncachedIndex ? std::string_view(oid) : std::string_view());
    WriteShort(index);
}

void TUNOStream::WriteTID(const std::string& tid) {
    Assert(!tid.empty(), "a TID to write is not empty");
    const auto [index, isNew] = Enter(FTIDs.Items, tid);
    WriteString(isNew || index == KUncachedIndex ? std::string_view(tid) : std::string_view());
    WriteShort(index);
}

void TUNOStream::WriteNullInterface() {
    WriteByte(0);
    WriteShort(KUncachedIndex);
}

void TUNOStream::WriteInterface(const TUNOTuple& tuple) {
    WriteInterfaceType(tuple.TypeName);
    WriteOID(tuple.OID);
}

void TUNOStream::StartBlock() {
    Clear();
    WriteLong(0);
    WriteLong(1);
}

void TUNOStream::WriteExceptionHeader(const std::string& tid, const std::string& exceptionType,
                                      std::string_view message) {
    StartBlock();
    std::uint8_t flags = wire::KLongHeader | wire::KException;
    const bool newTid = tid != FTIDs.Last;
    if (newTid) {
        flags |= wire::KNewTID;
        FTIDs.Last = tid;
    }
    WriteByte(flags);
    if (newTid) WriteTID(tid);
    WriteType(tcException, exceptionType);
    WriteString(message);
}

}  // namespace kestrovane
