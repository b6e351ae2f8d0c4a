// The URP wire protocol: blocks, primitive values, the type/OID/TID caches and message headers.
#include "Wire.h"

#include <kestrovane/Kestrovane.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <vector>

namespace kestrovane {

namespace {

// Byte sequences travel in pieces of this size, so that a length announced by the peer, or a
// count it asks for, is only backed by memory a piece at a time.
constexpr std::uint32_t KPieceSize = 64 * 1024;

const char* const KSimpleTypeNames[] = {"void", "Char", "Boolean", "Byte", "SmallInt", "Word", "Integer",
                                        "Cardinal", "Int64", "UInt64", "Single", "Double", "String"};

bool IsCachedClass(std::uint8_t typeClass) {
    return typeClass == tcStruct || typeClass == tcException || typeClass == tcSequence || typeClass == tcInterface;
}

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

// --- TKestrovane: receiving and block accounting --------------------------------------------

std::string TKestrovane::PeerName() const {
    if (!FPipe.empty()) return "the office pipe " + FPipe;
    return FHost.empty() ? "the server" : Endpoint(FHost, FPort);
}

void TKestrovane::Receive(void* destination, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(destination);
    while (count > static_cast<std::size_t>(FRecvCount)) {
        std::memcpy(out, FRecvBuffer.data(), static_cast<std::size_t>(FRecvCount));
        out += FRecvCount;
        count -= static_cast<std::size_t>(FRecvCount);
        FRecvCount = 0;
        const long received = FSocket.Recv(FRecvBuffer.data(), FRecvBuffer.size());
        if (received <= 0)
            throw EKestrovane("recv error " + std::to_string(received) + " (" + PeerName() +
                              (received == 0 ? " closed the connection)" : ": " + std::string(std::strerror(errno)) + ")"));
        FRecvCount = static_cast<int>(received);
    }
    if (count > 0) {
        std::memcpy(out, FRecvBuffer.data(), count);
        FRecvCount -= static_cast<int>(count);
        std::memmove(FRecvBuffer.data(), FRecvBuffer.data() + count, static_cast<std::size_t>(FRecvCount));
    }
}

void TKestrovane::ReadBlock(void* destination, std::uint32_t count) {
    if (count > FBlockSize) throw EKestrovane("Read block overflow");
    Receive(destination, count);
    FBlockSize -= count;
}

void TKestrovane::ReadBlockInto(TStream* sink, std::uint32_t count) {
    if (count > FBlockSize) throw EKestrovane("Read block overflow");
    std::uint8_t piece[4096];
    while (count > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(count, sizeof piece);
        ReadBlock(piece, n);
        if (sink) sink->Write(piece, n);
        count -= n;
    }
}

void TKestrovane::ReadBlockHeader() {
    Assert(FBlockSize == 0, "the previous block was read to its end");
    Assert(FBlockCount == 0, "the previous block has no unread message");
    FBlockSize = 4;
    const std::uint32_t size = ReadLong();
    FBlockSize = size + 4;
    FBlockCount = ReadLong();
}

std::uint8_t TKestrovane::ReadByte() {
    std::uint8_t value;
    ReadBlock(&value, 1);
    return value;
}

std::uint16_t TKestrovane::ReadShort() {
    std::uint8_t bytes[2];
    ReadBlock(bytes, 2);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t TKestrovane::ReadLong() {
    std::uint8_t bytes[4];
    ReadBlock(bytes, 4);
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::int64_t TKestrovane::ReadHyper() {
    const std::uint64_t high = ReadLong();
    const std::uint64_t low = ReadLong();
    return static_cast<std::int64_t>(high << 32 | low);
}

std::uint32_t TKestrovane::ReadCompressed() {
    const std::uint8_t first = ReadByte();
    return first != 0xFF ? first : ReadLong();
}

std::string TKestrovane::ReadString() {
    const std::uint32_t length = ReadCompressed();
    if (length > FBlockSize) throw EKestrovane("Read block overflow");
    if (length > KStringLimit) {
        // Skipping it would mean receiving it all: the connection is given up instead.
        FSocket = TSocket();
        throw EKestrovane("String of " + std::to_string(length) + " bytes from " + PeerName() + ", over the limit of " +
                          std::to_string(KStringLimit));
    }
    std::string value(length, '\0');
    ReadBlock(value.data(), length);
    return value;
}

// --- TKestrovane: sending ---------------------------------------------------------------

void TKestrovane::SendBuffer(const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
        const long sent = FSocket.Send(bytes, count);
        if (sent <= 0)
            throw EKestrovane("Write error (" + PeerName() +
                              (sent == 0 ? " accepts no more)" : ": " + std::string(std::strerror(errno)) + ")"));
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

void TKestrovane::SendMessage() {
    FOutput.SetPosition(0);
    FOutput.WriteLong(static_cast<std::uint32_t>(FOutput.GetSize() - 8));
    SendBuffer(FOutput.Memory(), static_cast<std::size_t>(FOutput.GetSize()));
    FOutput.Clear();
}

void TKestrovane::SendMessageWithTail(TStream& source, std::uint32_t count) {
    const auto head = static_cast<std::size_t>(FOutput.GetSize());
    FOutput.SetPosition(0);
    FOutput.WriteLong(static_cast<std::uint32_t>(head - 8 + count));
    SendBuffer(FOutput.Memory(), head);
    FOutput.Clear();
    std::vector<std::uint8_t> piece(std::min(count, KPieceSize));
    while (count > 0) {
        const std::uint32_t n = std::min(count, KPieceSize);
        try {
            source.ReadBuffer(piece.data(), n);
        } catch (...) {
            // The server waits for the rest of the block: nothing else can follow on this connection.
            FSocket = TSocket();
            throw;
        }
        SendBuffer(piece.data(), n);
        count -= n;
    }
}

// --- TKestrovane: types and identifiers -------------------------------------------------

namespace {
std::uint16_t CheckedIndex(std::uint16_t index, bool uncachedAllowed) {
    if (index < KCacheSlots || (uncachedAllowed && index == KUncachedIndex)) return index;
    throw EKestrovane("Cache index out of range: " + std::to_string(index));
}
}  // namespace

std::string TKestrovane::ReadType() {
    const std::uint8_t typeByte = ReadByte();
    FInTypes.TypeClass = typeByte;
    const std::uint8_t typeClass = typeByte & 0x7F;
    if (typeClass <= tcString) return KSimpleTypeNames[typeClass];
    if (!IsCachedClass(typeClass)) return {};
    const std::uint16_t index = CheckedIndex(ReadShort(), false);
    if ((typeByte & 0x80) == 0) return FInTypes.Items[index];
    std::string name = ReadString();
    FInTypes.Items[index] = name;
    return name;
}

std::string TKestrovane::ReadHeaderType() {
    FInTypes.Last = ReadType();
    return FInTypes.Last;
}

std::string TKestrovane::ReadInterfaceType() {
    std::string name = ReadType();
    const std::uint8_t typeClass = FInTypes.TypeClass & 0x7F;
    if (FInTypes.TypeClass != tcVoid && typeClass != tcInterface) throw EKestrovane("Interface expected");
    return name;
}

namespace {
std::string ResolveIdentifier(std::string value, std::uint16_t index, std::array<std::string, KCacheSlots>& items) {
    if (index == KUncachedIndex) return value;
    if (value.empty()) return items[index];
    items[index] = value;
    return value;
}
}  // namespace

std::string TKestrovane::ReadOID() {
    std::string oid = ReadString();
    const std::uint16_t index = CheckedIndex(ReadShort(), true);
    return ResolveIdentifier(std::move(oid), index, FInOIDs.Items);
}

std::string TKestrovane::ReadTID() {
    std::string tid = ReadString();
    const std::uint16_t index = CheckedIndex(ReadShort(), true);
    FInTIDs.Last = ResolveIdentifier(std::move(tid), index, FInTIDs.Items);
    return FInTIDs.Last;
}

void TKestrovane::ReadInterfaceResult(const std::string& expected, TUNOTuple& tuple) {
    tuple.TypeName = ReadInterfaceType();
    if (tuple.TypeName == "void") {
        tuple.OID.clear();
        return;
    }
    if (tuple.TypeName != expected) throw EKestrovane(expected + " expected found " + tuple.TypeName);
    tuple.OID = ReadInterface();
}

void TKestrovane::ReadCurrentContext() {
    const std::string oid = ReadString();
    Assert(oid.empty(), "the current context is the null reference");
    const std::uint16_t index = ReadShort();
    Assert(index == KUncachedIndex, "the current context is the null reference");
}

// --- TKestrovane: message headers -------------------------------------------------------

std::string ServerMessageForUser(const std::string& message) {
    static const std::regex location(R"(\s+at\s+\S+\.(cxx|hxx|cpp|hpp|cc|c|h):\d+)");
    static const std::regex space(R"([\s\x00-\x1F\x7F]+)");
    std::string text = std::regex_replace(std::regex_replace(message, location, ""), space, " ");
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void TKestrovane::ReadMessage() {
    FMessage = TUNOMessage{};
    if (FBlockCount == 0) ReadBlockHeader();
    if (FBlockCount == 0) return;
    --FBlockCount;
    FMessage.Flags = ReadByte();
    const std::uint8_t flags = FMessage.Flags;

    if ((flags & wire::KLongHeader) == 0) {
        FMessage.MethodId = (flags & wire::KFunctionId14) == 0
                                ? flags & 0x3F
                                : static_cast<std::uint16_t>((flags & 0x3F) << 8 | ReadByte());
        FMessage.Target = {FInTypes.Last, FInOIDs.Last};
        FMessage.TID = FInTIDs.Last;
        return;
    }

    if (flags & wire::KRequest) {
        if (flags & wire::KMoreFlags) FMessage.Flags2 = ReadByte();
        FMessage.MethodId = (flags & wire::KFunctionId16) ? ReadShort() : ReadByte();
        if (flags & wire::KNewType) ReadHeaderType();
        if (flags & wire::KNewOID) FInOIDs.Last = ReadOID();
        if (flags & wire::KNewTID) ReadTID();
        // A header without a new type, OID or TID addresses the last ones.
        FMessage.Target = {FInTypes.Last, FInOIDs.Last};
        FMessage.TID = FInTIDs.Last;
        return;
    }

    if (flags & wire::KNewTID) ReadTID();
    FMessage.TID = FInTIDs.Last;
    if ((flags & wire::KException) == 0) return;

    FMessage.ExceptionType = ReadType();
    FMessage.ExceptionMessage = ReadString();
    ReadInterface();
    // Members beyond Message and Context, and any message behind this one, are dropped.
    ReadBlockInto(nullptr, FBlockSize);
    FBlockCount = 0;
    throw EServerException(FMessage.ExceptionType, FMessage.ExceptionMessage, FMessage.TID);
}

void TKestrovane::WriteRequest(std::uint16_t methodId, const TUNOTuple& target, bool forceReply) {
    FOutput.StartBlock();
    std::uint8_t flags = wire::KLongHeader | wire::KRequest;
    if (forceReply) flags |= wire::KMoreFlags;
    if (methodId > 0xFF) flags |= wire::KFunctionId16;
    if (target.TypeName != FOutput.FTypes.Last) {
        flags |= wire::KNewType;
        FOutput.FTypes.Last = target.TypeName;
    }
    if (target.OID != FOutput.FOIDs.Last) {
        flags |= wire::KNewOID;
        FOutput.FOIDs.Last = target.OID;
    }
    if (FThreadId != FOutput.FTIDs.Last) {
        flags |= wire::KNewTID;
        FOutput.FTIDs.Last = FThreadId;
    }

    if (flags == (wire::KLongHeader | wire::KRequest)) {
        if (methodId <= 0x3F) {
            FOutput.WriteByte(static_cast<std::uint8_t>(methodId));
        } else {
            FOutput.WriteByte(static_cast<std::uint8_t>(wire::KFunctionId14 | methodId >> 8));
            FOutput.WriteByte(static_cast<std::uint8_t>(methodId));
        }
        return;
    }

    FOutput.WriteByte(flags);
    if (flags & wire::KMoreFlags) FOutput.WriteByte((wire::KMustReply | wire::KSynchronous));
    if (flags & wire::KFunctionId16)
        FOutput.WriteShort(methodId);
    else
        FOutput.WriteByte(static_cast<std::uint8_t>(methodId));
    if (flags & wire::KNewType) FOutput.WriteInterfaceType(target.TypeName);
    if (flags & wire::KNewOID) FOutput.WriteOID(target.OID);
    if (flags & wire::KNewTID) FOutput.WriteTID(FThreadId);
}

void TKestrovane::WriteReply() {
    FOutput.StartBlock();
    std::uint8_t flags = wire::KLongHeader;
    const bool newTid = FMessage.TID != FOutput.FTIDs.Last;
    if (newTid) {
        flags |= wire::KNewTID;
        FOutput.FTIDs.Last = FMessage.TID;
    }
    FOutput.WriteByte(flags);
    if (newTid) FOutput.WriteTID(FMessage.TID);
}

void TKestrovane::SendVoidReply() {
    WriteReply();
    SendMessage();
}

void TKestrovane::WriteException(const std::string& exceptionType, std::string_view message) {
    FOutput.WriteExceptionHeader(FMessage.TID, exceptionType, message);
    FOutput.WriteNullInterface();
}

void TKestrovane::SendException(const std::string& exceptionType, std::string_view message) {
    WriteException(exceptionType, message);
    SendMessage();
}

}  // namespace kestrovane
