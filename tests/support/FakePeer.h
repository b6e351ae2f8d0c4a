// Scripted peers that play given bytes to the client and record what it sends: a transport in
// memory for the codec and the calls, a loopback listener for whole connections through the
// real socket code.
#pragma once

#include "MemoryTransport.h"

#include "Bridge.h"
#include "OfficeDocument.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::test {

using TBytes = std::vector<std::uint8_t>;

// Builds wire bytes by hand, independent of the component's own writers.
class TWire {
public:
    TWire& Bytes(std::initializer_list<int> bytes);
    TWire& Raw(const TBytes& bytes);
    TWire& Short(std::uint16_t value);
    TWire& Long(std::uint32_t value);
    TWire& Hyper(std::int64_t value);
    TWire& Compressed(std::uint32_t value);
    TWire& String(const std::string& value);
    // The whole so far as a block of count messages.
    TBytes Block(std::uint32_t count = 1) const;
    const TBytes& Data() const { return FData; }

private:
    TBytes FData;
};

TBytes Concat(std::initializer_list<TBytes> parts);
std::string Hex(const TBytes& bytes);

// A document whose reference tests may set and look at.
class TOpenDocument : public TOfficeDocument {
public:
    using TOfficeDocument::TOfficeDocument;
    using TOfficeDocument::FComponent;
};

// A bridge over a transport in memory, without a handshake; the test plays the peer. The peer's
// bytes must be given before the client reads them: past their end the peer has closed.
class TWireProbe : public TBridge {
public:
    static constexpr const char* KThreadId = "probe-tid";
    TWireProbe();

    void PeerSend(const TBytes& bytes);
    // From now on the client receives at most this many bytes at a time.
    void PeerSendsInPiecesOf(std::size_t size) { FPeer->PieceSize = size; }
    // What the client has sent since the last look.
    TBytes PeerReceived();
    // The client's next whole block.
    TBytes PeerReceiveBlock();
    // False once the client has dropped the connection.
    bool Connected() const { return FPeer->Open; }

    using TBridge::FComponentContext;
    using TBridge::FDesktop;
    using TBridge::FInitialObject;
    using TBridge::FInput;
    using TBridge::FMessage;
    using TBridge::FObjects;
    using TBridge::FOutput;
    using TBridge::FServiceManager;
    using TBridge::FThreadId;
    using TBridge::FindObject;

    // The document that the conversion calls work on; it goes before the bridge.
    TOpenDocument Document{*this};

private:
    explicit TWireProbe(std::shared_ptr<TMemoryTransport::TState> peer);
    std::shared_ptr<TMemoryTransport::TState> FPeer;
    std::size_t FLooked = 0;
};

// A loopback listener that accepts one connection and plays a script on it.
class TFakeServer {
public:
    struct TStep {
        enum { Send, ReplyToClient, ReceiveBlock, Silence, Close } Kind;
        TBytes Bytes;
    };
    static TStep Send(TBytes bytes) { return {TStep::Send, std::move(bytes)}; }
    // A reply (flags 0x88) on the client's thread, as its requests named it, then body.
    static TStep ReplyToClient(TBytes body) { return {TStep::ReplyToClient, std::move(body)}; }
    static TStep ReceiveBlock() { return {TStep::ReceiveBlock, {}}; }
    // Accepts nothing more and answers nothing until the client goes.
    static TStep Silence() { return {TStep::Silence, {}}; }
    // Closes the connection.
    static TStep Close() { return {TStep::Close, {}}; }

    explicit TFakeServer(std::vector<TStep> script);
    ~TFakeServer();

    int Port() const { return FPort; }
    // Blocks the client sent, in order; waits until the script has run and the client closed.
    std::vector<TBytes> Received();
    bool Accepted() const;

private:
    void Run(std::vector<TStep> script);

    int FListener = -1;
    int FPort = 0;
    mutable std::mutex FLock;
    bool FAccepted = false;
    std::vector<TBytes> FReceived;
    std::string FClientTid;
    std::thread FThread;
};

// A request from the server's thread "srv" to a client object, stating its target in full, with
// the null current context before the arguments.
TBytes ServerRequest(const std::string& type, const std::string& oid, std::uint8_t method, const TBytes& arguments,
                     std::uint8_t flags2 = 0xC0);

// What a long request header of the client states; empty strings for what it leaves out.
struct TRequestHeader {
    std::uint16_t MethodId = 0;
    std::string TypeName;
    std::string OID;
    std::string TID;
    TBytes Body;  // the bytes after the header
};
TRequestHeader ParseRequest(const TBytes& block);
// Splits bytes the client sent into blocks.
std::vector<TBytes> SplitBlocks(const TBytes& bytes);

// The server's first message: requestChange with the given number.
TBytes ServerRequestChange(std::int32_t number);
// The server's commitChange with one void property "CurrentContext".
TBytes ServerCommitChange();
// The whole handshake and bootstrap, as LibreOffice plays it, up to a ready bridge.
std::vector<TFakeServer::TStep> HandshakeScript(const TBytes& commitChange = ServerCommitChange());
// The server's side of a bridge's teardown: the four bootstrap references released.
std::vector<TFakeServer::TStep> TeardownScript();
// A script made of several.
std::vector<TFakeServer::TStep> Script(std::initializer_list<std::vector<TFakeServer::TStep>> parts);

}  // namespace kestrovane::test
