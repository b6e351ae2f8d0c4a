// The protocol engine: connection set-up, the codec's two sides, the calls to the server, and
// the registry of the client's own objects.
#pragma once

#include "Protocol.h"
#include "UnoReader.h"
#include "UnoStream.h"

#include <kestrovane/Errors.h>
#include <kestrovane/Location.h>
#include <kestrovane/Progress.h>
#include <kestrovane/PropertyValue.h>
#include <kestrovane/Transport.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrovane {

class XInterface;
class TServerFolder;
class TServerReference;
class TProgressReporter;

// The protocol engine behind TKestrovane: one connection, its codec, the calls, and the
// client objects that the server calls back. TOfficeDocument works on a document through it.
class TBridge : private TByteSource {
public:
    // Connects, negotiates the protocol and obtains the server's desktop. A time limit above
    // zero is set (SetTimeLimit) before connecting: it bounds the connect, the handshake and
    // every call after it until it is changed. The server's greeting and the protocol's
    // negotiation must come within KGreetingLimit, also without a time limit.
    TBridge(const std::string& host, int port, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // The same over the named pipe of a server of this process's user. The pipe's path lies in
    // a shared folder, so the process at its other end must prove to be of this user too.
    TBridge(const TOfficePipe& pipe, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // Over a connection that the caller opened.
    TBridge(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit);
    // Releases every server reference; errors are swallowed here, call ReleaseAll first to
    // see them.
    ~TBridge() override;
    TBridge(const TBridge&) = delete;
    TBridge& operator=(const TBridge&) = delete;

    // Releases every server reference the bridge holds; errors are raised.
    void ReleaseAll();
    void SetTimeLimit(std::chrono::seconds limit);
    void SetProgressCallback(TProgressCallback callback);
    // Null while progress is off.
    const std::shared_ptr<TProgressReporter>& Progress() const { return FProgress; }
    // Requests of the server that the client's objects have served on this bridge so far.
    std::uint64_t RequestsServed() const { return FRequestsServed; }
    // False once the connection is lost: nothing more can be asked of the server on it.
    bool IsOpen() const;
    const TUNOTuple& Desktop() const { return FDesktop; }

    // --- Wire protocol: blocks and primitive values, read through FInput ------------------
    void Receive(void* destination, std::size_t count) { FInput.Receive(destination, count); }
    void ReadBlock(void* destination, std::uint32_t count) { FInput.ReadBlock(destination, count); }
    // Takes count bytes out of the current block, handing them to sink unless it is null.
    void ReadBlockInto(TStream* sink, std::uint32_t count) { FInput.ReadBlockInto(sink, count); }
    void ReadBlockHeader() { FInput.ReadBlockHeader(); }
    std::uint8_t ReadByte() { return FInput.ReadByte(); }
    std::uint16_t ReadShort() { return FInput.ReadShort(); }
    std::uint32_t ReadLong() { return FInput.ReadLong(); }
    std::int64_t ReadHyper() { return FInput.ReadHyper(); }
    std::uint32_t ReadCompressed() { return FInput.ReadCompressed(); }
    std::string ReadString() { return FInput.ReadString(); }

    void WriteByte(std::uint8_t value) { FOutput.WriteByte(value); }
    void WriteShort(std::uint16_t value) { FOutput.WriteShort(value); }
    void WriteLong(std::uint32_t value) { FOutput.WriteLong(value); }
    // Where a call's arguments are written.
    TUNOStream& Output() { return FOutput; }
    void SendBuffer(const std::uint8_t* bytes, std::size_t count);
    void SendMessage();
    // Sends FOutput followed by count bytes read from source, as one block.
    void SendMessageWithTail(TStream& source, std::uint32_t count);

    // --- Wire protocol: types, identifiers and values -----------------------------------
    std::string ReadType() { return FInput.ReadType(); }
    std::string ReadHeaderType() { return FInput.ReadHeaderType(); }
    // The type class of the type read last.
    std::uint8_t LastTypeClass() const { return FInput.LastTypeClass(); }
    std::string ReadInterfaceType() { return FInput.ReadInterfaceType(); }
    std::string ReadOID() { return FInput.ReadOID(); }
    std::string ReadTID() { return FInput.ReadTID(); }
    std::string ReadInterface() { return ReadOID(); }
    void ReadInterfaceResult(const std::string& expected, TUNOTuple& tuple);
    void ReadCurrentContext() { FInput.ReadCurrentContext(); }

    void WriteInterfaceType(const std::string& name) { FOutput.WriteInterfaceType(name); }
    void WriteOID(const std::string& oid) { FOutput.WriteOID(oid); }
    void WriteTID(const std::string& tid) { FOutput.WriteTID(tid); }

    // --- Wire protocol: message headers -------------------------------------------------
    void ReadMessage() { FInput.ReadMessage(FMessage); }
    void WriteRequest(std::uint16_t methodId, const TUNOTuple& target, bool forceReply);
    void WriteReply();
    void SendVoidReply();
    // Starts an exception reply to the request in FMessage, up to and including its Context;
    // members that the exception type adds follow, then SendMessage.
    void WriteException(const std::string& exceptionType, std::string_view message);
    void SendException(const std::string& exceptionType, std::string_view message);

    // --- Bridge calls -------------------------------------------------------------------
    static constexpr auto KNothing = [] {};
    void QueryInterface(const TUNOTuple& target, const std::string& typeName, TUNOTuple& result);
    // The same, owned; raises when the target does not offer it.
    TServerReference QueryRequired(const TUNOTuple& target, const std::string& typeName);
    void GetServiceManager();
    TServerReference CreateInstance(const std::string& serviceName);
    // A call whose result is a reference, owned under typeName (empty for a null one).
    TServerReference CallForReference(std::uint16_t methodId, const TUNOTuple& target, const std::string& typeName,
                                      const std::function<void()>& writeArguments = KNothing);
    // What an any holds as a reference, owned; empty when it holds none.
    TServerReference OwnedReference(TPropertyValue::TValue& any);
    // Hands each element of a com.sun.star.container.XEnumeration to visit, in order.
    void ForEachElement(const TUNOTuple& enumeration, const std::function<void(TPropertyValue::TValue&)>& visit);
    TPropertyValue::TValue GetProperty(const TUNOTuple& propertySet, const std::string& name);
    void SetProperty(const TUNOTuple& propertySet, const std::string& name, const TPropertyValue::TValue& value);
    void ReleaseInterface(TUNOTuple& ref);
    void WaitReply();
    void DispatchRequest();
    // After a time-out while the server may be at work on the client's objects: answers every
    // further call on them with an I/O error until the server gives up and replies, or
    // KAbandonLimit has passed, so that the server never finds them gone mid-call.
    void AbandonCall();
    // Bytes that a request's last argument ends with, streamed from Source rather than
    // held in FOutput.
    struct TTail {
        TStream* Source = nullptr;
        std::uint32_t Count = 0;
    };
    // One whole call: the request with the arguments that writeArguments puts into FOutput,
    // the wait for the reply, and its results, which readResults takes to their end.
    template <typename TWrite, typename TRead>
    std::invoke_result_t<TRead> Call(std::uint16_t methodId, const TUNOTuple& target, TWrite&& writeArguments,
                                     TRead&& readResults) {
        return Call(methodId, target, writeArguments, TTail{}, readResults);
    }
    // The same with the arguments' end streamed from tail.
    template <typename TWrite, typename TRead>
    std::invoke_result_t<TRead> Call(std::uint16_t methodId, const TUNOTuple& target, TWrite&& writeArguments,
                                     const TTail& tail, TRead&& readResults) {
        BeginCall(methodId, target);
        writeArguments();
        FinishCall(tail);
        if constexpr (std::is_void_v<std::invoke_result_t<TRead>>) {
            readResults();
            AssertReplyRead();
        } else {
            std::invoke_result_t<TRead> results = readResults();
            AssertReplyRead();
            return results;
        }
    }

protected:
    // Adopts a connected transport and starts in the ready state without a handshake, for
    // code that talks to a scripted peer.
    struct TAdoptConnection {};
    TBridge(std::unique_ptr<TTransport> transport, std::string threadId, TAdoptConnection);

    void Open(std::unique_ptr<TTransport> transport, const TDeadline& limit);
    // "host:port" (or the pipe) of the server, for messages.
    std::string PeerName() const override;
    // FInput's source: the transport, with the peer named in its errors.
    std::size_t Pull(std::uint8_t* buffer, std::size_t room) override;
    void GiveUp() override;
    void ReadGreeting();
    void NegotiateProtocol();
    void Handshake(const TDeadline& limit);
    void ReadProtocolProperties();
    // A request to a target that must hold a reference and the null current context; after
    // the caller's arguments, the send and the wait for the reply.
    void BeginCall(std::uint16_t methodId, const TUNOTuple& target);
    void FinishCall(const TTail& tail);
    void AssertReplyRead();

    // Local objects: the registry keeps them alive; their reference counts decide when an
    // entry, and with it the object, goes.
    friend class XInterface;
    friend class TServerFolder;
    std::shared_ptr<XInterface> FindObject(const std::string& key) const;
    void Register(std::shared_ptr<XInterface> object);
    void Unregister(const XInterface* object);

    std::string FHost;
    int FPort = 0;
    TOfficePipe FPipe;
    std::unique_ptr<TTransport> FTransport;
    TUNOReader FInput{this};
    TUNOStream FOutput;
    std::string FThreadId;
    TUNOMessage FMessage;
    TUNOTuple FComponentContext;
    TUNOTuple FInitialObject;
    TUNOTuple FServiceManager;
    TUNOTuple FDesktop;
    struct TRegistryEntry {
        std::string Key;
        std::shared_ptr<XInterface> Object;
    };
    std::vector<TRegistryEntry> FObjects;
    std::uint64_t FRequestsServed = 0;
    bool FAbandoned = false;
    std::shared_ptr<TProgressReporter> FProgress;  // null: progress is off
};

}  // namespace kestrovane
