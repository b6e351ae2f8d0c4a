// The outgoing side of the wire protocol: values, the type/OID/TID caches and message headers
// written into blocks, and their sending through the bridge's transport.
#include "Assert.h"
#include "Bridge.h"
#include "Wire.h"
#include "platform/Endpoint.h"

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

// --- TBridge: the reader's source --------------------------------------------

std::string TBridge::PeerName() const {
    if (!FPipe.Name.empty()) return "the office pipe " + FPipe.Name;
    return FHost.empty() ? "the server" : Endpoint(FHost, FPort);
}

std::size_t TBridge::Pull(std::uint8_t* buffer, std::size_t room) {
    const long received = FTransport->Recv(buffer, room);
    if (received <= 0)
        throw EKestrovane("recv error " + std::to_string(received) + " (" + PeerName() +
                          (received == 0 ? " closed the connection)" : ": " + std::string(std::strerror(errno)) + ")"));
    return static_cast<std::size_t>(received);
}

void TBridge::GiveUp() { FTransport->Close(); }

// --- TBridge: sending ---------------------------------------------------------------

void TBridge::SendBuffer(const std::uint8_t* bytes, std::size_t count) {
    while (count != 0) {
        const long sent = FTransport->Send(bytes, count);
        if (sent <= 0)
            throw EKestrovane("Write error (" + PeerName() +
                              (sent == 0 ? " accepts no more)" : ": " + std::string(std::strerror(errno)) + ")"));
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

void TBridge::SendMessage() {
    FOutput.SetPosition(0);
    FOutput.WriteLong(static_cast<std::uint32_t>(FOutput.GetSize() - 8));
    SendBuffer(FOutput.Memory(), static_cast<std::size_t>(FOutput.GetSize()));
    FOutput.Clear();
}

void TBridge::SendMessageWithTail(TStream& source, std::uint32_t count) {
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
            FTransport->Close();
            throw;
        }
        SendBuffer(piece.data(), n);
        count -= n;
    }
}

// --- TBridge: interface results -------------------------------------------------

void TBridge::ReadInterfaceResult(const std::string& expected, TUNOTuple& tuple) {
    tuple.TypeName = ReadInterfaceType();
    if (tuple.TypeName == "void") {
        tuple.OID.clear();
        return;
    }
    if (tuple.TypeName != expected) throw EKestrovane(expected + " expected found " + tuple.TypeName);
    tuple.OID = ReadInterface();
}

// --- TBridge: message headers -------------------------------------------------------

std::string ServerMessageForUser(const std::string& message) {
    static const std::regex location(R"(\s+at\s+\S+\.(cxx|hxx|cpp|hpp|cc|c|h):\d+)");
    static const std::regex space(R"([\s\x00-\x1F\x7F]+)");
    std::string text = std::regex_replace(std::regex_replace(message, location, ""), space, " ");
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void TBridge::WriteRequest(std::uint16_t methodId, const TUNOTuple& target, bool forceReply) {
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

void TBridge::WriteReply() {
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

void TBridge::SendVoidReply() {
    WriteReply();
    SendMessage();
}

void TBridge::WriteException(const std::string& exceptionType, std::string_view message) {
    FOutput.WriteExceptionHeader(FMessage.TID, exceptionType, message);
    FOutput.WriteNullInterface();
}

void TBridge::SendException(const std::string& exceptionType, std::string_view message) {
    WriteException(exceptionType, message);
    SendMessage();
}

}  // namespace kestrovane
