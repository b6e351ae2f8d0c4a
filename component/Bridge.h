// The protocol engine: connection set-up, the codec's two sides, the calls to the server, and
// the registry of the client's own objects.
#pragma once

#include "Protocol.h"
#include "UnoReader.h"
#include "UnoStream.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/PropertyValue.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane {

class XInterface;
class TServerFolder;
struct TExportFilter;
class TServerReference;
class TProgressReporter;

// The engine behind TBridge: one connection, its codec, the calls, and the client objects
// that the server calls back.
class TBridge : private TByteSource {
public:
    // Connects, negotiates the protocol and obtains the server's desktop. A time limit above
    // zero is set (SetTimeLimit) before connecting: it bounds the connect, the handshake and
    // every call after it until it is changed. The server's first message must come within
    // KGreetingLimit, also without a time limit.
    TBridge(const std::string& host, int port, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // The same over the named pipe of a server of this process's user. The pipe's path lies in
    // a shared folder, so the process at its other end must prove to be of this user too.
    TBridge(const TOfficePipe& pipe, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // Over a connection that the caller opened.
    TBridge(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit);
    // Closes the loaded document and releases every server reference; errors are swallowed
    // here, call ReleaseAll first to see them.
    ~TBridge() override;
    TBridge(const TBridge&) = delete;
    TBridge& operator=(const TBridge&) = delete;

    // --- What TBridge offers ------------------------------------------------------
    // Loads a document that the server reads through the given stream while the call runs.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // Loads a text in the process locale's code page, or in the one named.
    void LoadFromText(std::string_view text);
    void LoadFromText(std::string_view text, const std::string& codePage);
    void CloseDocument();
    // Appends the loaded document as PDF at the stream's position; the server writes it
    // through a stream object of the client's while it exports.
    void ExportPDF(TStream& stream);
    // The same result, but the server writes the PDF into a temporary file of its own, which
    // the client then reads: nothing of the client's is in use during the export, so a client
    // that gives up (a time limit) or dies meanwhile cannot make a shared server abort.
    void ExportPDFThroughServerFile(TStream& stream);
    // Writes the loaded document in a format the office offers for its kind, with the filter's
    // options, through a server file as ExportPDFThroughServerFile does. A format or filter
    // that the document cannot take fails before anything is stored, naming those it can.
    void Export(TStream& stream, const TExportOptions& options);
    // The formats that the loaded document can be exported to, each by its usual extension, sorted.
    std::vector<std::string> ExportFormats();
    // Closes the document and releases the server references now, raising any error.
    void ReleaseAll();

    // Faster than LoadFromStream for documents that fit in memory on the server: the bytes
    // from the stream's position to its end are uploaded in one call (streamed, never held
    // whole by the client) and the server reads its own copy.
    void LoadFromUpload(TStream& stream);
    // Loads the bytes from the stream's position to its end as the office loads a file of that
    // name: the server writes them, under the name made safe (SafeFileName), into a folder of
    // this bridge's, and opens that file; the file goes when the document is closed, and at
    // once when the load fails. Raises "password required", "wrong password", "not a document
    // the office can read" or "unknown import filter ..." rather than the server's own texts.
    void LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options = {});
    // For a server that sees the same files: it opens the URL (file:///...) itself.
    void LoadFromURL(const std::string& url);
    void ExportPDFToURL(const std::string& url);

    // From now on, a call that is still waiting limit seconds later fails with
    // "Timeout after N s"; 0 removes the limit (the default: wait as long as the server takes).
    void SetTimeLimit(std::chrono::seconds limit);

    // Reports progress from now on (an empty callback: no more): the bytes of a document as
    // they go to the server (LoadAsFile, LoadFromUpload, LoadFromText), and what the server
    // reports while it loads and exports, to an object of this client's that the load's and
    // the store's media descriptors name ("StatusIndicator"; without a callback they name
    // none). The callback runs on the bridge's thread, after the server has had its answer.
    // Each report of the server is a round trip that the server waits for: from none to about a
    // hundred per document, which can make a small document's conversion a quarter slower.
    // An exception that the callback raises does not break the bridge: the server still gets
    // its answers and its call (the upload, the load, the store) runs to its end, the callback
    // hears nothing more during it, then that exception is raised to the caller. A load
    // closes its document first; an export through a server file fetches nothing.
    void SetProgressCallback(TProgressCallback callback);

    // Requests of the server that the client's objects have served on this bridge so far.
    std::uint64_t RequestsServed() const { return FRequestsServed; }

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
    void QueryInterface(const TUNOTuple& target, const std::string& typeName, TUNOTuple& result);
    void GetServiceManager();
    void CreateInstance(const std::string& serviceName, TUNOTuple& result);
    void ReleaseInterface(TUNOTuple& ref);
    void WaitReply();
    void DispatchRequest();
    // After a time-out while the server may be at work on the client's objects: answers every
    // further call on them with an I/O error until the server gives up and replies, or
    // KAbandonLimit has passed, so that the server never finds them gone mid-call.
    void AbandonCall();
    // The shared call pattern: a request to a target that must hold a reference, the null
    // current context, then (after the caller's arguments) the send and the wait for the reply.
    void BeginCall(std::uint16_t methodId, const TUNOTuple& target);
    void FinishCall();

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
    void ReadGreeting(const TDeadline& limit);
    void Handshake(const TDeadline& limit);
    void ReadProtocolProperties();
    void AssertReplyRead();
    TUNOTuple QueryRequired(const TUNOTuple& target, const std::string& typeName);
    void RequireDocument() const;
    void LoadComponent(const std::string& url, std::vector<TPropertyValue> properties);
    void LoadFromSequence(const std::function<void()>& sendBytes, std::vector<TPropertyValue> properties);
    // Has the server create a SequenceInputStream holding the bytes that sendBytes appends to
    // the initialize call (and sends).
    TServerReference CreateSequence(const std::function<void()>& sendBytes);
    std::function<void()> UploadBytes(TStream& stream);
    std::vector<TPropertyValue> ImportProperties(const TLoadOptions& options);
    void RequireImportFilter(const std::string& name);
    void WriteServerFile(TStream& stream, const std::string& url, bool fromClient);
    void LoadTextFallback(TStream& stream);
    void LoadTextStream(TStream& stream, const std::string& codePage);
    void StoreToURL(const std::string& url, std::vector<TPropertyValue> properties);
    void StoreThroughServerFile(TStream& stream, std::vector<TPropertyValue> properties);
    std::string DocumentService();
    std::vector<TExportFilter> ExportFilters();
    void DescribeType(const TUNOTuple& types, const std::string& typeName, TExportFilter& filter);
    std::string ChooseExportFilter(const TExportOptions& options);

    // Local objects: the registry keeps them alive; their reference counts decide when an
    // entry, and with it the object, goes.
    friend class XInterface;
    friend class TServerFolder;
    std::shared_ptr<XInterface> FindObject(const std::string& key) const;
    void Register(std::shared_ptr<XInterface> object);
    void Unregister(const XInterface* object);

    std::string FHost;
    int FPort = 0;
    std::string FPipe;
    std::unique_ptr<TTransport> FTransport;
    TUNOReader FInput{this};
    TUNOStream FOutput;
    std::string FThreadId;
    TUNOMessage FMessage;
    TUNOTuple FComponentContext;
    TUNOTuple FInitialObject;
    TUNOTuple FServiceManager;
    TUNOTuple FDesktop;
    TUNOTuple FDocument;
    // Where named loads write their documents, and the file behind FDocument, if any.
    std::unique_ptr<TServerFolder> FFolder;
    std::string FDocumentFile;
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
