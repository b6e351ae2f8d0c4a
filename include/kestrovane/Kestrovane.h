// Kestrovane: converts documents to PDF through an office server, speaking the UNO Remote
// Protocol (URP) itself over one TCP connection.
//
//   kestrovane::TKestrovane bridge("127.0.0.1", 8100);
//   bridge.LoadFromFile("report.docx");
//   kestrovane::TFileStream pdf("report.pdf", kestrovane::TFileStream::TMode::Create);
//   bridge.ExportPDF(pdf);
//   // the destructor closes the document and releases every server reference
//
// One bridge is used from one thread. Every call is synchronous; while it waits, the bridge
// serves the server's calls on the client's stream objects.
#pragma once

#include "Errors.h"
#include "Progress.h"
#include "Socket.h"
#include "Streams.h"

#include <array>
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
struct TPropertyValue;
struct TExportOptions;
struct TExportFilter;
class TServerReference;
class TProgressReporter;

// How the office reads a document loaded under its name (LoadAsFile).
struct TLoadOptions {
    std::string Password;       // for a protected document; empty: none
    std::string FilterName;     // an import filter as the office names it; empty: the office's type detection
    std::string FilterOptions;  // the filter's options, as the office's own command line takes them after the name
    // A document that the office cannot read is loaded as plain text instead of failing.
    bool TextFallback = false;
    // The server reads the bytes from this client as it writes its file, instead of one upload.
    bool StreamFromClient = false;
    // The document's links to other documents and data are updated as it loads. Off, as for
    // every other load: a document from a stranger names what the server would fetch. Whether
    // linked images are fetched is the server's setting (the office library's TServerPolicy).
    bool AllowExternalResources = false;
};

inline constexpr std::size_t KCacheSlots = 257;
// The office server's own caches hold 256 entries and it drops a connection that names index
// 256, so this side fills only the first 256 slots of its outgoing caches.
inline constexpr std::size_t KOutgoingSlots = 256;
inline constexpr std::uint16_t KUncachedIndex = 0xFFFF;
// Strings from the server are names and messages; a longer one is refused unread.
inline constexpr std::uint32_t KStringLimit = 64 * 1024;
// How long a peer may take to greet before it is taken for something other than an office server.
inline constexpr std::chrono::seconds KGreetingLimit{5};

// UNO type classes as they travel in the type byte (bit 7 marks a new cache entry).
enum TTypeClass : std::uint8_t {
    tcVoid = 0, tcChar = 1, tcBoolean = 2, tcByte = 3, tcShort = 4, tcUnsignedShort = 5,
    tcLong = 6, tcUnsignedLong = 7, tcHyper = 8, tcUnsignedHyper = 9, tcFloat = 10,
    tcDouble = 11, tcString = 12, tcType = 13, tcAny = 14, tcEnum = 15, tcTypedef = 16,
    tcStruct = 17, tcUnion = 18, tcException = 19, tcSequence = 20, tcArray = 21, tcInterface = 22,
};

// A reference to an interface of a UNO object; an empty OID is the null reference.
struct TUNOTuple {
    std::string TypeName;
    std::string OID;
};

struct TTypeCache {
    std::uint8_t TypeClass = 0;
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

struct TOIDCache {
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

struct TTIDCache {
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

// The header of the incoming message being handled.
struct TUNOMessage {
    std::uint8_t Flags = 0;
    std::uint8_t Flags2 = 0;
    TUNOTuple Target;  // empty TypeName: a reply
    std::string TID;
    std::uint16_t MethodId = 0;
    std::string ExceptionType;
    std::string ExceptionMessage;
};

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

// The office's named pipe, as "--accept=pipe,name=NAME;urp;" makes it: a local socket that
// other users cannot connect to.
struct TOfficePipe {
    std::string Name;
    // Where the office puts it, whatever TMPDIR says: its /tmp, which is another folder for a
    // server in a sandbox.
    std::string Folder = "/tmp";
    // "<folder>/OSL_PIPE_<user id>_<name>".
    std::string Path() const;
};

// file:///... for a path of this machine, every byte outside the safe set escaped: how a server
// running here is told to read or write that file itself (LoadFromURL, ExportPDFToURL).
std::string FileUrl(const std::string& path);

// One bridge to one office server over one connection.
class TKestrovane : private TByteSource {
public:
    // Connects, negotiates the protocol and obtains the server's desktop. A time limit above
    // zero is set (SetTimeLimit) before connecting: it bounds the connect, the handshake and
    // every call after it until it is changed. The server's first message must come within
    // KGreetingLimit, also without a time limit.
    TKestrovane(const std::string& host, int port, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // The same over the named pipe of a server of this process's user. The pipe's path lies in
    // a shared folder, so the process at its other end must prove to be of this user too.
    TKestrovane(const TOfficePipe& pipe, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // Closes the loaded document and releases every server reference; errors are swallowed
    // here, call ReleaseAll first to see them.
    ~TKestrovane() override;
    TKestrovane(const TKestrovane&) = delete;
    TKestrovane& operator=(const TKestrovane&) = delete;

    // --- Programming interface ---------------------------------------------------------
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
    TKestrovane(std::unique_ptr<TTransport> transport, std::string threadId, TAdoptConnection);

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
    void LoadComponent(const std::string& url, std::vector<TPropertyValue> properties, bool updateLinks = false);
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
