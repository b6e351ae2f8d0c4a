#include "FakePeer.h"
#include "platform/Loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrovane::test {

// --- TWire ------------------------------------------------------------------------------------

TWire& TWire::Bytes(std::initializer_list<int> bytes) {
    for (const int b : bytes) FData.push_back(static_cast<std::uint8_t>(b));
    return *this;
}

TWire& TWire::Raw(const TBytes& bytes) {
    FData.insert(FData.end(), bytes.begin(), bytes.end());
    return *this;
}

TWire& TWire::Short(std::uint16_t value) { return Bytes({value >> 8, value & 0xFF}); }

TWire& TWire::Long(std::uint32_t value) {
    return Bytes({int(value >> 24), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)});
}

TWire& TWire::Hyper(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    Long(static_cast<std::uint32_t>(bits >> 32));
    return Long(static_cast<std::uint32_t>(bits));
}

TWire& TWire::Compressed(std::uint32_t value) {
    if (value < 0xFF) return Bytes({int(value)});
    Bytes({0xFF});
    return Long(value);
}

TWire& TWire::String(const std::string& value) {
    Compressed(static_cast<std::uint32_t>(value.size()));
    FData.insert(FData.end(), value.begin(), value.end());
    return *this;
}

TBytes TWire::Block(std::uint32_t count) const {
    TWire block;
    block.Long(static_cast<std::uint32_t>(FData.size())).Long(count).Raw(FData);
    return block.FData;
}

TBytes ServerRequest(const std::string& type, const std::string& oid, std::uint8_t method, const TBytes& arguments,
                     std::uint8_t flags2) {
    return TWire().Bytes({0xF9, flags2, method, 0x96, 0x00, 0x00}).String(type).String(oid).Short(0xFFFF)
        .String("srv").Short(0xFFFF).Bytes({0x00, 0xFF, 0xFF}).Raw(arguments).Block();
}

TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes all;
    for (const TBytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string Hex(const TBytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

namespace {

void SendAll(int fd, const TBytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads exactly count bytes; false when the connection ended first or timeout passed.
bool ReceiveExactly(int fd, std::uint8_t* out, std::size_t count, int timeoutMs) {
    while (count > 0) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0) return false;
        const ssize_t n = ::recv(fd, out, count, 0);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveBlockFrom(int fd, TBytes& block, int timeoutMs) {
    block.assign(8, 0);
    if (!ReceiveExactly(fd, block.data(), 8, timeoutMs)) return false;
    const std::uint32_t size = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                               std::uint32_t{block[2]} << 8 | block[3];
    block.resize(8 + size);
    return ReceiveExactly(fd, block.data() + 8, size, timeoutMs);
}

constexpr int KPeerTimeoutMs = 10000;

}  // namespace

// --- TWireProbe ---------------------------------------------------------------------------------

TWireProbe::TWireProbe() : TWireProbe(std::make_shared<TMemoryTransport::TState>()) {}

TWireProbe::TWireProbe(std::shared_ptr<TMemoryTransport::TState> peer)
    : TBridge(std::make_unique<TMemoryTransport>(peer), KThreadId, TAdoptConnection{}), FPeer(std::move(peer)) {}

void TWireProbe::PeerSend(const TBytes& bytes) { FPeer->Incoming.insert(FPeer->Incoming.end(), bytes.begin(), bytes.end()); }

TBytes TWireProbe::PeerReceived() {
    TBytes sent(FPeer->Sent.begin() + static_cast<std::ptrdiff_t>(FLooked), FPeer->Sent.end());
    FLooked = FPeer->Sent.size();
    return sent;
}

TBytes TWireProbe::PeerReceiveBlock() {
    const TBytes& sent = FPeer->Sent;
    if (sent.size() - FLooked < 8) throw std::runtime_error("no block from the client");
    const std::uint8_t* header = sent.data() + FLooked;
    const std::size_t size = 8 + (std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                  std::uint32_t{header[2]} << 8 | header[3]);
    if (sent.size() - FLooked < size) throw std::runtime_error("half a block from the client");
    TBytes block(header, header + size);
    FLooked += size;
    return block;
}

// --- TFakeServer --------------------------------------------------------------------------------

TFakeServer::TFakeServer(std::vector<TStep> script) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FPort = BindLoopback(FListener);
    if (::listen(FListener, 4) != 0) throw std::runtime_error("cannot listen on loopback");
    FThread = std::thread([this, script = std::move(script)]() mutable { Run(std::move(script)); });
}

TFakeServer::~TFakeServer() {
    ::shutdown(FListener, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    ::close(FListener);
}

bool TFakeServer::Accepted() const {
    std::lock_guard lock(FLock);
    return FAccepted;
}

std::vector<TBytes> TFakeServer::Received() {
    if (FThread.joinable()) FThread.join();
    std::lock_guard lock(FLock);
    return FReceived;
}

void TFakeServer::Run(std::vector<TStep> script) {
    pollfd waiting{FListener, POLLIN, 0};
    if (::poll(&waiting, 1, KPeerTimeoutMs) <= 0) return;
    const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    {
        std::lock_guard lock(FLock);
        FAccepted = true;
    }
    int timeoutMs = KPeerTimeoutMs;
    for (const TStep& step : script) {
        if (step.Kind == TStep::Send) {
            SendAll(connection, step.Bytes);
        } else if (step.Kind == TStep::ReplyToClient) {
            SendAll(connection, TWire().Bytes({0x88}).String(FClientTid).Short(0xFFFF).Raw(step.Bytes).Block());
        } else if (step.Kind == TStep::Silence) {
            timeoutMs = -1;
            break;
        } else if (step.Kind == TStep::Close) {
            timeoutMs = 0;
            break;
        } else {
            TBytes block;
            if (!ReceiveBlockFrom(connection, block, KPeerTimeoutMs)) break;
            if (std::string tid = ParseRequest(block).TID; !tid.empty()) FClientTid = std::move(tid);
            std::lock_guard lock(FLock);
            FReceived.push_back(std::move(block));
        }
    }
    // Whatever else comes is recorded block by block until the client closes.
    for (TBytes block; timeoutMs != 0 && ReceiveBlockFrom(connection, block, timeoutMs);) {
        std::lock_guard lock(FLock);
        FReceived.push_back(block);
    }
    ::close(connection);
}

// --- The server's side of a handshake -----------------------------------------------------------

TRequestHeader ParseRequest(const TBytes& block) {
    std::size_t at = 8;
    const auto byte = [&]() -> std::uint8_t { return at < block.size() ? block[at++] : 0; };
    const auto string = [&]() -> std::string {
        std::uint32_t length = byte();
        if (length == 0xFF)
            length = std::uint32_t{byte()} << 24 | std::uint32_t{byte()} << 16 | std::uint32_t{byte()} << 8 | byte();
        const std::size_t begin = std::min(at, block.size());
        at = std::min(block.size(), at + length);
        return std::string(block.begin() + static_cast<long>(begin), block.begin() + static_cast<long>(at));
    };
    TRequestHeader header;
    const std::uint8_t flags = byte();
    if ((flags & 0xC0) == 0xC0) {
        if (flags & 0x01) byte();
        header.MethodId = byte();
        if (flags & 0x04) header.MethodId = static_cast<std::uint16_t>(header.MethodId << 8 | byte());
        if (flags & 0x20) {
            const std::uint8_t type = byte();
            byte(), byte();
            if (type & 0x80) header.TypeName = string();
        }
        if (flags & 0x10) header.OID = string(), byte(), byte();
        if (flags & 0x08) header.TID = string(), byte(), byte();
    } else if ((flags & 0x80) == 0) {
        header.MethodId = flags & 0x40 ? static_cast<std::uint16_t>((flags & 0x3F) << 8 | byte()) : flags & 0x3F;
    }
    header.Body.assign(block.begin() + static_cast<long>(std::min(at, block.size())), block.end());
    return header;
}

std::vector<TBytes> SplitBlocks(const TBytes& bytes) {
    std::vector<TBytes> blocks;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::size_t size = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                 std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        const std::size_t end = std::min(bytes.size(), at + 8 + size);
        blocks.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end));
        at = end;
    }
    return blocks;
}

TBytes ServerRequestChange(std::int32_t number) {
    // As LibreOffice opens: on its own thread ".UrpProtocolPropertiesTid" (slot 0), no context.
    return TWire()
        .Bytes({0xF8, 0x04, 0x96, 0x00, 0x00})
        .String("com.sun.star.bridge.XProtocolProperties")
        .String("UrpProtocolProperties")
        .Short(0)
        .String(".UrpProtocolPropertiesTid")
        .Short(0)
        .Long(static_cast<std::uint32_t>(number))
        .Block();
}

TBytes ServerCommitChange() {
    return TWire().Bytes({0xC8, 0x05, 0x00, 0x00, 0x00, 0x01}).String("CurrentContext").Bytes({0x00}).Block();
}

std::vector<TFakeServer::TStep> HandshakeScript(const TBytes& commitChange) {
    using S = TFakeServer;
    const auto interfaceAny = [](const std::string& type, int index, const std::string& oid, int oidIndex) {
        return TWire().Bytes({0x96}).Short(static_cast<std::uint16_t>(index)).String(type).String(oid).Short(static_cast<std::uint16_t>(oidIndex)).Data();
    };
    return {
        S::Send(ServerRequestChange(1000)),
        S::ReceiveBlock(),  // our requestChange
        S::ReceiveBlock(),  // our answer to theirs
        S::ReplyToClient(TWire().Long(0).Data()),
        S::Send(commitChange),
        S::ReceiveBlock(),  // void reply
        S::ReceiveBlock(),  // queryInterface XInterface
        S::ReplyToClient(interfaceAny("com.sun.star.uno.XInterface", 1, "ctx-oid", 0)),
        S::ReceiveBlock(),  // queryInterface XComponentContext
        S::ReplyToClient(interfaceAny("com.sun.star.uno.XComponentContext", 2, "ctx-oid", 0)),
        S::ReceiveBlock(),  // getServiceManager
        S::ReplyToClient(TWire().String("smgr-oid").Short(1).Data()),
        S::ReceiveBlock(),  // createInstanceWithContext Desktop
        S::ReplyToClient(TWire().String("desktop-oid").Short(2).Data()),
    };
}

std::vector<TFakeServer::TStep> TeardownScript() {
    std::vector<TFakeServer::TStep> steps;
    for (int i = 0; i < 4; ++i) {
        steps.push_back(TFakeServer::ReceiveBlock());
        steps.push_back(TFakeServer::ReplyToClient({}));
    }
    return steps;
}

std::vector<TFakeServer::TStep> Script(std::initializer_list<std::vector<TFakeServer::TStep>> parts) {
    std::vector<TFakeServer::TStep> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace kestrovane::test
