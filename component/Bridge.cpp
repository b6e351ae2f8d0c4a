// The bridge: connection set-up, protocol handshake, bootstrap of the server's desktop, the
// sending of messages, the calls, the reply loop that serves the server's requests, the
// registry of the client's objects, and teardown.
#include "Assert.h"
#include "Bridge.h"
#include "LocalObjects.h"
#include "PropertyCodec.h"
#include "Progress.h"
#include "ServerReference.h"
#include "Wire.h"
#include "platform/Endpoint.h"

#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace kestrovane {

namespace {

constexpr const char* KProtocolPropertiesType = "com.sun.star.bridge.XProtocolProperties";
constexpr const char* KProtocolPropertiesOID = "UrpProtocolProperties";

// Byte sequences travel in pieces of this size, so that a length announced by the peer, or a
// count it asks for, is only backed by memory a piece at a time.
constexpr std::uint32_t KPieceSize = 64 * 1024;

// Registry keys compare without regard to ASCII letter case; identifiers may hold any byte.
bool SameKey(const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// "Kestrovane-" and the local date and time, made unique per connection by the process id
// and a counter: the server fails both bridges that share a thread identifier.
std::string NewThreadId() {
    static std::atomic<unsigned> counter{0};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string("Kestrovane-") + stamp + "." + std::to_string(::getpid()) + "." +
           std::to_string(counter.fetch_add(1) + 1);
}

constexpr std::uint32_t KGreetingSizeLimit = 64 * 1024;
constexpr std::uint32_t KGreetingCountLimit = 64;

// Bytes from an unknown peer as text: printable ASCII as it is, anything else escaped.
std::string Printable(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r') text += "\\r";
        else if (byte == '\n') text += "\\n";
        else if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') text += c;
        else text += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    }
    return text + "\"";
}

}  // namespace

// --- Construction and teardown ----------------------------------------------------------

namespace {

long PipeUser(const TOfficePipe& pipe) { return pipe.UserId >= 0 ? pipe.UserId : static_cast<long>(::geteuid()); }

}  // namespace

std::string TOfficePipe::Path() const { return Folder + "/OSL_PIPE_" + std::to_string(PipeUser(*this)) + "_" + Name; }

TBridge::TBridge(const std::string& host, int port, std::chrono::seconds timeLimit)
    : FHost(host), FPort(port) {
    const TDeadline limit = TDeadline::After(timeLimit);
    Open(std::make_unique<TSocket>(TSocket::Connect(FHost, static_cast<std::uint16_t>(FPort), limit)), limit);
}

TBridge::TBridge(const TOfficePipe& pipe, std::chrono::seconds timeLimit) : FPipe(pipe) {
    const std::string path = pipe.Path();
    const TDeadline limit = TDeadline::After(timeLimit);
    TSocket socket = TSocket::ConnectLocal(path, limit);
    if (socket.PeerUserId() != PipeUser(pipe))
        throw EKestrovane("The office pipe " + path + " belongs to another user");
    Open(std::make_unique<TSocket>(std::move(socket)), limit);
}

TBridge::TBridge(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit) {
    const TDeadline limit = TDeadline::After(timeLimit);
    transport->SetDeadline(limit);
    Open(std::move(transport), limit);
}

void TBridge::Open(std::unique_ptr<TTransport> transport, const TDeadline& limit) {
    FTransport = std::move(transport);
    FComponentContext = {"com.sun.star.uno.XInterface", "StarOffice.ComponentContext"};
    try {
        Handshake(limit);
    } catch (...) {
        // The partly built bridge gives back what it holds; a failure there is the one reported.
        // The rest of an unexpected message is dropped first, so that the replies can be read.
        if (!FThreadId.empty()) {
            FInput.SkipBlock();
            ReleaseAll();
        }
        throw;
    }
}

TBridge::TBridge(std::unique_ptr<TTransport> transport, std::string threadId, TAdoptConnection)
    : FTransport(std::move(transport)), FThreadId(std::move(threadId)) {}

// A dropped connection has nobody left to release anything to: the socket closes with the
// bridge and the server drops the rest. Objects the server still holds are freed with the
// registry; no request reaches them now.
TBridge::~TBridge() {
    try {
        if (IsOpen()) ReleaseAll();
    } catch (const std::exception&) {
    }
}

bool TBridge::IsOpen() const { return FTransport && FTransport->IsOpen(); }

void TBridge::ReleaseAll() {
    ReleaseInterface(FDesktop);
    ReleaseInterface(FServiceManager);
    ReleaseInterface(FComponentContext);
    ReleaseInterface(FInitialObject);
}

void TBridge::SetTimeLimit(std::chrono::seconds limit) { FTransport->SetDeadline(TDeadline::After(limit)); }

void TBridge::SetProgressCallback(TProgressCallback callback) {
    FProgress = callback ? std::make_shared<TProgressReporter>(std::move(callback)) : nullptr;
}

// --- Handshake and bootstrap ------------------------------------------------------------

void TBridge::ReadGreeting() {
    ReadBlockHeader();
    const std::uint32_t size = FInput.BlockSize();
    const std::uint32_t count = FInput.BlockCount();
    if (size > KGreetingSizeLimit || count == 0 || count > KGreetingCountLimit) {
        std::string received;
        for (const std::uint32_t word : {size, count})
            for (int shift = 24; shift >= 0; shift -= 8) received += static_cast<char>(word >> shift);
        received += FInput.Unread().substr(0, 24);
        throw EKestrovane(TErrorCode::ServerUnreachable, "Not an office server (URP) at " + PeerName() + ": it sent " + Printable(received));
    }
}

void TBridge::NegotiateProtocol() {
    ReadMessage();
    const TUNOTuple protocolProperties{KProtocolPropertiesType, KProtocolPropertiesOID};
    const auto isProtocolRequest = [&](std::uint16_t method) {
        return FMessage.Target.TypeName == protocolProperties.TypeName &&
               FMessage.Target.OID == protocolProperties.OID && FMessage.MethodId == method;
    };
    if (!isProtocolRequest(wire::XProtocolProperties::RequestChange)) throw EKestrovane("Unexpected server inital message");
    const auto serverNumber = static_cast<std::int32_t>(ReadLong());
    FThreadId = NewThreadId();

    // Our own requestChange goes out before the answer to the server's one.
    const auto ourNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(serverNumber) - 1);
    WriteRequest(wire::XProtocolProperties::RequestChange, FMessage.Target, false);
    FOutput.WriteLong(static_cast<std::uint32_t>(ourNumber));
    SendMessage();
    WriteReply();
    FOutput.WriteLong(ourNumber <= serverNumber ? 1 : 0);
    SendMessage();

    WaitReply();
    Assert(ReadLong() == 0, "the server accepts our protocol properties");

    ReadMessage();
    if (!isProtocolRequest(wire::XProtocolProperties::CommitChange)) throw EKestrovane("Unexpected server request");
    ReadProtocolProperties();
    SendVoidReply();
}

// An office server greets at once with a small block and goes through the protocol's
// negotiation without a pause. Anything else (a web server waiting for a request, another
// protocol's banner, random bytes, a peer that stops halfway) is told apart within a short
// limit of its own, whatever the caller's limit, so that a wrong port never costs the whole
// wait; running out of that limit is the peer's silence, not the caller's time limit.
void TBridge::Handshake(const TDeadline& limit) {
    const TDeadline greeting = TDeadline::After(KGreetingLimit);
    const bool shorter = !limit.At || *greeting.At < *limit.At;
    if (shorter) FTransport->SetDeadline(greeting);
    try {
        ReadGreeting();
        NegotiateProtocol();
    } catch (const ETimeout&) {
        if (!shorter) throw;
        throw EKestrovane(TErrorCode::ServerUnreachable, "No answer from " + PeerName() + " within " + std::to_string(KGreetingLimit.count()) +
                          " s: a stalled office server, or no office server (URP) there?");
    }
    FTransport->SetDeadline(limit);

    QueryInterface(FComponentContext, "com.sun.star.uno.XInterface", FInitialObject);
    QueryInterface(FInitialObject, "com.sun.star.uno.XComponentContext", FComponentContext);
    GetServiceManager();
    FDesktop = CreateInstance("com.sun.star.frame.Desktop").Detach();
}

// The properties change nothing here: the bridge always sends and expects a null current
// context. Their values are skipped as far as simple types go.
void TBridge::ReadProtocolProperties() {
    const std::uint32_t count = ReadCompressed();
    for (std::uint32_t i = 0; i < count; ++i) {
        ReadString();
        const std::string typeName = ReadType();
        switch (LastTypeClass()) {
            case tcVoid: break;
            case tcBoolean: case tcByte: ReadByte(); break;
            case tcChar: case tcShort: case tcUnsignedShort: ReadShort(); break;
            case tcLong: case tcUnsignedLong: case tcFloat: case tcEnum: ReadLong(); break;
            case tcHyper: case tcUnsignedHyper: case tcDouble: ReadHyper(); break;
            case tcString: ReadString(); break;
            default: throw EKestrovane("Unsupported protocol property value " + typeName);
        }
    }
}

// --- The reader's source -----------------------------------------------------------------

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

// --- Sending -----------------------------------------------------------------------------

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

// --- Interface results -------------------------------------------------------------------

void TBridge::ReadInterfaceResult(const std::string& expected, TUNOTuple& tuple) {
    tuple.TypeName = ReadInterfaceType();
    if (tuple.TypeName == "void") {
        tuple.OID.clear();
        return;
    }
    if (tuple.TypeName != expected) throw EKestrovane(expected + " expected found " + tuple.TypeName);
    tuple.OID = ReadInterface();
}

// --- Message headers ---------------------------------------------------------------------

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

// --- Calls --------------------------------------------------------------------------------

void TBridge::BeginCall(std::uint16_t methodId, const TUNOTuple& target) {
    if (target.OID.empty()) throw EKestrovane("No reference to " + target.TypeName);
    WriteRequest(methodId, target, false);
    FOutput.WriteNullInterface();
}

void TBridge::FinishCall(const TTail& tail) {
    if (tail.Source)
        SendMessageWithTail(*tail.Source, tail.Count);
    else
        SendMessage();
    WaitReply();
}

void TBridge::AssertReplyRead() { Assert(FInput.BlockSize() == 0, "the reply was read to its end"); }

void TBridge::QueryInterface(const TUNOTuple& target, const std::string& typeName, TUNOTuple& result) {
    Call(wire::XInterface::QueryInterface, target, [&] { FOutput.WriteInterfaceType(typeName); },
         [&] { ReadInterfaceResult(typeName, result); });
}

TServerReference TBridge::QueryRequired(const TUNOTuple& target, const std::string& typeName) {
    TUNOTuple result;
    QueryInterface(target, typeName, result);
    if (result.OID.empty()) throw EKestrovane("The server offers no " + typeName);
    return TServerReference(*this, std::move(result));
}

TServerReference TBridge::CallForReference(std::uint16_t methodId, const TUNOTuple& target, const std::string& typeName,
                                           const std::function<void()>& writeArguments) {
    return TServerReference(*this, {typeName, Call(methodId, target, writeArguments, [&] { return ReadInterface(); })});
}

TServerReference TBridge::OwnedReference(TPropertyValue::TValue& any) {
    auto* reference = std::get_if<TUNOTuple>(&any);
    return TServerReference(*this, reference ? std::move(*reference) : TUNOTuple{});
}

void TBridge::ForEachElement(const TUNOTuple& enumeration,
                             const std::function<void(TPropertyValue::TValue&)>& visit) {
    while (Call(wire::XEnumeration::HasMoreElements, enumeration, KNothing, [&] { return ReadByte() != 0; })) {
        TPropertyValue::TValue element =
            Call(wire::XEnumeration::NextElement, enumeration, KNothing, [&] { return ReadAny(*this); });
        visit(element);
    }
}

TPropertyValue::TValue TBridge::GetProperty(const TUNOTuple& propertySet, const std::string& name) {
    return Call(wire::XPropertySet::GetPropertyValue, propertySet, [&] { FOutput.WriteString(name); },
                [&] { return ReadAny(*this); });
}

void TBridge::SetProperty(const TUNOTuple& propertySet, const std::string& name, const TPropertyValue::TValue& value) {
    Call(wire::XPropertySet::SetPropertyValue, propertySet,
         [&] {
             FOutput.WriteString(name);
             WriteAny(FOutput, value);
         },
         KNothing);
}

void TBridge::GetServiceManager() {
    FServiceManager.TypeName = "com.sun.star.lang.XMultiComponentFactory";
    FServiceManager.OID = Call(wire::XComponentContext::GetServiceManager, FComponentContext, KNothing, [&] { return ReadOID(); });
}

TServerReference TBridge::CreateInstance(const std::string& serviceName) {
    const auto writeArguments = [&] {
        FOutput.WriteString(serviceName);
        FOutput.WriteOID(FComponentContext.OID);
    };
    return TServerReference(*this, {"com.sun.star.uno.XInterface",
                                    Call(wire::XMultiComponentFactory::CreateInstanceWithContext, FServiceManager,
                                         writeArguments, [&] { return ReadOID(); })});
}

void TBridge::ReleaseInterface(TUNOTuple& ref) {
    if (ref.OID.empty()) return;
    WriteRequest(wire::XInterface::Release, ref, true);
    SendMessage();
    WaitReply();
    ref.OID.clear();
}

void TBridge::WaitReply() {
    for (;;) {
        try {
            ReadMessage();
        } catch (const ETimeout&) {
            // Only between blocks is the state known well enough to go on reading.
            if (FInput.BlockSize() == 0 && FInput.BlockCount() == 0 && !FObjects.empty() && !FAbandoned)
                AbandonCall();
            throw;
        }
        if (FMessage.Target.TypeName.empty()) break;
        DispatchRequest();
    }
    Assert(FMessage.TID == FThreadId, "the reply travels on our thread identifier");
}

void TBridge::AbandonCall() {
    constexpr std::chrono::seconds KAbandonLimit{30};
    FAbandoned = true;
    FTransport->SetDeadline(TDeadline::After(KAbandonLimit));
    try {
        WaitReply();
    } catch (const EKestrovane&) {
        // The server's failure of the abandoned call, or the end of the wait: either way done.
    }
}

void TBridge::DispatchRequest() {
    ++FRequestsServed;
    const std::string key = FMessage.Target.TypeName + ":" + FMessage.Target.OID;
    // Held for the call: a release may take the object out of the registry meanwhile.
    if (const std::shared_ptr<XInterface> object = FindObject(key)) {
        // Every stream method declares the I/O error; the interface's own methods go on as usual.
        if (FAbandoned && FMessage.MethodId > wire::XInterface::Release) {
            SendException("com.sun.star.io.IOException", "The client gave up the conversion");
            return;
        }
        try {
            object->Invoke();
        } catch (...) {
            // A reply may be half sent, and the server would wait for ever for the rest.
            FTransport->Close();
            throw;
        }
        return;
    }
    if (FMessage.MethodId == wire::XInterface::Release) return;
    throw EKestrovane("Unknow object " + key);
}

// --- Registry -----------------------------------------------------------------------------

std::shared_ptr<XInterface> TBridge::FindObject(const std::string& key) const {
    for (const TRegistryEntry& entry : FObjects)
        if (SameKey(entry.Key, key)) return entry.Object;
    return nullptr;
}

void TBridge::Register(std::shared_ptr<XInterface> object) {
    std::string key = object->Tuple().TypeName + ":" + object->Tuple().OID;
    FObjects.push_back({std::move(key), std::move(object)});
}

void TBridge::Unregister(const XInterface* object) {
    std::erase_if(FObjects, [object](const TRegistryEntry& entry) { return entry.Object.get() == object; });
}

}  // namespace kestrovane
