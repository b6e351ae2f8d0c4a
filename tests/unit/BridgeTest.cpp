// The bridge against scripted peers: handshake, bootstrap, the reply loop and teardown.
#include "FakePeer.h"
#include "OpenBridge.h"
#include "platform/Loopback.h"

#include "platform/Socket.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrovane;
using namespace kestrovane::test;
using S = TFakeServer;

namespace {

const TBytes KVoid;

// Builds a bridge and tears it down; returns the error text, empty on success.
std::string ConstructionError(const std::string& host, int port, std::chrono::seconds limit = {}) {
    try {
        TOpenBridge bridge(host, port, limit);
        bridge.ReleaseAll();
        return {};
    } catch (const EAssertionFailed&) {
        return "assertion failure";
    } catch (const EKestrovane& e) {
        return e.what();
    }
}

std::string ConstructionError(TFakeServer& server) { return ConstructionError("127.0.0.1", server.Port()); }

TBytes Body(const TBytes& block) { return ParseRequest(block).Body; }

TEST(Handshake, BootstrapsTheDesktopAndReleasesEverythingAtTheEnd) {
    TFakeServer server(Script({HandshakeScript(), TeardownScript()}));
    std::string threadId;
    {
        TOpenBridge bridge("127.0.0.1", server.Port());
        threadId = bridge.FThreadId;
        EXPECT_EQ(bridge.FInitialObject.OID, "ctx-oid");
        EXPECT_EQ(bridge.FComponentContext.TypeName, "com.sun.star.uno.XComponentContext");
        EXPECT_EQ(bridge.FComponentContext.OID, "ctx-oid");
        EXPECT_EQ(bridge.FServiceManager.OID, "smgr-oid");
        EXPECT_EQ(bridge.FDesktop.OID, "desktop-oid");
    }
    const std::vector<TBytes> blocks = server.Received();
    ASSERT_EQ(blocks.size(), 11u);
    EXPECT_EQ(threadId.rfind("Kestrovane-", 0), 0u);
    EXPECT_EQ(Hex(blocks[0]), Hex(TWire()
                                      .Bytes({0xF8, 0x04, 0x96, 0x00, 0x00})
                                      .String("com.sun.star.bridge.XProtocolProperties")
                                      .String("UrpProtocolProperties")
                                      .Short(0)
                                      .String(threadId)
                                      .Short(0)
                                      .Long(999)
                                      .Block()));
    EXPECT_EQ(Hex(blocks[1]), Hex(TWire().Bytes({0x88}).String(".UrpProtocolPropertiesTid").Short(1).Long(1).Block()));
    EXPECT_EQ(Hex(blocks[2]), Hex(TWire().Bytes({0x80}).Block()));
    const std::pair<std::uint16_t, const char*> calls[] = {
        {0, "com.sun.star.uno.XInterface"}, {0, "com.sun.star.uno.XComponentContext"},
        {4, "com.sun.star.uno.XComponentContext"}, {3, "com.sun.star.lang.XMultiComponentFactory"}};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ParseRequest(blocks[3 + i]).MethodId, calls[i].first) << i;
    EXPECT_EQ(Hex(Body(blocks[6])), Hex(TWire().Bytes({0x00, 0xFF, 0xFF}).String("com.sun.star.frame.Desktop").Bytes({0x00, 0x00, 0x02}).Data()));
    // Teardown: desktop, service manager, context, initial object; each a forced-reply release.
    for (std::size_t i = 7; i < 11; ++i) {
        EXPECT_EQ(blocks[i][8] & 0x01, 0x01) << i;
        EXPECT_EQ(blocks[i][9], 0xC0) << i;
        EXPECT_EQ(ParseRequest(blocks[i]).MethodId, 2) << i;
        EXPECT_TRUE(Body(blocks[i]).empty()) << i;
    }
}

// The public bridge over a connection that the caller opened: the same handshake, bootstrap and
// teardown as over one of its own.
TEST(Handshake, ThePublicBridgeSpeaksThroughTheCallersTransport) {
    TFakeServer server(Script({HandshakeScript(), TeardownScript()}));
    { TKestrovane bridge(std::make_unique<TSocket>(TSocket::Connect("127.0.0.1", server.Port(), TDeadline{}))); }
    const std::vector<TBytes> blocks = server.Received();
    ASSERT_EQ(blocks.size(), 11u);
    EXPECT_EQ(ParseRequest(blocks[0]).OID, "UrpProtocolProperties");
    EXPECT_EQ(Hex(Body(blocks[6])), Hex(TWire().Bytes({0x00, 0xFF, 0xFF}).String("com.sun.star.frame.Desktop").Bytes({0x00, 0x00, 0x02}).Data()));
    for (std::size_t i = 7; i < 11; ++i) EXPECT_EQ(ParseRequest(blocks[i]).MethodId, 2) << i;
}

TEST(Handshake, AnswersTheServersNumber) {
    const std::tuple<std::int32_t, std::uint32_t, std::uint32_t> cases[] = {
        {1000, 999, 1}, {INT_MIN, INT_MAX, 0}, {0, 0xFFFFFFFF, 1}};
    for (const auto& [number, ours, answer] : cases) {
        TFakeServer server({S::Send(ServerRequestChange(number)), S::ReceiveBlock(), S::ReceiveBlock(), S::Close()});
        ConstructionError(server);
        const std::vector<TBytes> blocks = server.Received();
        ASSERT_GE(blocks.size(), 2u);
        const TBytes& request = blocks[0];
        EXPECT_EQ(Hex(TBytes(request.end() - 4, request.end())), Hex(TWire().Long(ours).Data())) << number;
        const TBytes& reply = blocks[1];
        EXPECT_EQ(Hex(TBytes(reply.end() - 4, reply.end())), Hex(TWire().Long(answer).Data())) << number;
    }
}

TEST(Handshake, FailuresReachTheCaller) {
    const TBytes otherRequest = TWire().Bytes({0xF8, 0x03, 0x96, 0x00, 0x00}).String("com.sun.star.bridge.XProtocolProperties")
                                    .String("UrpProtocolProperties").Short(0).String("t").Short(0).Long(1).Block();
    const auto tillCommit = [](const TBytes& reply) {
        return std::vector<S::TStep>{S::Send(ServerRequestChange(5)), S::ReceiveBlock(), S::ReceiveBlock(),
                                     S::ReplyToClient(reply)};
    };
    // The teardown of the half-built bridge releases the preset initial object.
    const std::vector<S::TStep> releaseAnswered = {S::ReceiveBlock(), S::ReplyToClient(KVoid), S::Close()};
    struct TCase {
        const char* What;
        std::vector<S::TStep> Script;
        const char* Error;
    };
    const TCase cases[] = {
        {"first message", {S::Send(otherRequest)}, "Unexpected server inital message"},
        {"refused properties", Script({tillCommit(TWire().Long(1).Data()), releaseAnswered}), "assertion failure"},
        {"second message", Script({tillCommit(TWire().Long(0).Data()), {S::Send(ServerRequestChange(5))}, releaseAnswered}),
         "Unexpected server request"},
        {"server gone", {S::Send(ServerRequestChange(5)), S::Close()}, "Write error"},
    };
    for (const TCase& c : cases) {
        TFakeServer server(c.Script);
        const std::string error = ConstructionError(server);
        const std::string endpoint = "127.0.0.1:" + std::to_string(server.Port());
        if (std::string(c.What) == "server gone")
            EXPECT_TRUE(error.rfind("Write error (" + endpoint + ": ", 0) == 0 ||
                        error == "recv error 0 (" + endpoint + " closed the connection)")
                << error;
        else
            EXPECT_EQ(error, c.Error) << c.What;
    }
}

// Something other than an office server on the port: told apart by its first bytes, or by its
// silence within the greeting's own limit, even when the caller set none.
TEST(Handshake, APeerThatIsNoOfficeServerIsNamedSoon) {
    struct TCase {
        const char* What;
        std::vector<TFakeServer::TStep> Script;
        std::string Error;
    };
    const TCase cases[] = {
        {"another protocol's banner", {S::Send(TWire().Raw({'S', 'S', 'H', '-', '2', '.', '0', '-', 'x', '\r', '\n'}).Data())},
         ": it sent \"SSH-2.0-x\\r\\n\""},
        {"a huge block", {S::Send(TWire().Long(0xFFFFFFF0).Long(1).Bytes({0x00}).Data())}, ": it sent \"\\xFF\\xFF\\xFF\\xF0\\x00\\x00\\x00\\x01\\x00\""},
        {"silence", {S::Silence()}, " within 5 s: a stalled office server, or no office server (URP) there?"},
        {"a greeting's header, then silence", {S::Send(TWire().Long(16).Long(1).Data()), S::Silence()},
         " within 5 s: a stalled office server, or no office server (URP) there?"},
    };
    for (const TCase& c : cases) {
        TFakeServer server(c.Script);
        const auto start = TClock::now();
        const std::string error = ConstructionError("127.0.0.1", server.Port(), std::chrono::seconds(0));
        EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server.Port()) + c.Error), std::string::npos) << c.What << ": " << error;
        EXPECT_LT(TClock::now() - start, std::chrono::seconds(9)) << c.What;
    }
}

TEST(Handshake, AFailureBeforeTheThreadIdSendsNoRelease) {
    TFakeServer server({S::Send(TWire().Bytes({0x80}).Block())});
    EXPECT_EQ(ConstructionError(server), "Unexpected server inital message");
    EXPECT_TRUE(server.Received().empty());
}

TEST(Handshake, ProtocolPropertiesOfEveryKindAreSkipped) {
    const TBytes commits[] = {
        TWire().Bytes({0xC8, 0x05, 0x00, 0x00, 0x00, 0x00}).Block(),
        TWire().Bytes({0xC8, 0x05, 0x00, 0x00, 0x00, 0x03}).String("A").Bytes({0x02, 0x01}).String("B")
            .Bytes({0x0C}).String("text").String("C").Bytes({0x08}).Hyper(-5).Block(),
    };
    for (const TBytes& commit : commits) {
        TFakeServer server(Script({HandshakeScript(commit), TeardownScript()}));
        EXPECT_EQ(ConstructionError(server), "") << Hex(commit);
    }
}

TEST(Handshake, TwoBridgesInTheSameSecondHaveTheirOwnThreadId) {
    TFakeServer first(Script({HandshakeScript(), TeardownScript()}));
    TFakeServer second(Script({HandshakeScript(), TeardownScript()}));
    std::string firstId, secondId;
    {
        TOpenBridge a("127.0.0.1", first.Port());
        TOpenBridge b("127.0.0.1", second.Port());
        firstId = a.FThreadId;
        secondId = b.FThreadId;
    }
    EXPECT_NE(firstId, secondId);
}

TEST(Connect, NoServerGivesConnexionErrorWithTheEndpointAndTheReason) {
    const int port = FreeLoopbackPort();  // nothing listens there
    const std::string closed = std::to_string(port);
    struct TCase {
        std::string Host;
        int Port;
        std::string Error;
    };
    const TCase cases[] = {
        {"127.0.0.1", port, "Connexion error: 127.0.0.1:" + closed + ": Connection refused"},
        // An IPv6 address is tried like any other (and refused when nothing listens there either).
        {"::1", port, "Connexion error: [::1]:" + closed + ": "},
        {"no-such-host.invalid", 8100, "Connexion error: no-such-host.invalid:8100: "},
        {"", 8100, "Connexion error: :8100: no host name"},
    };
    for (const TCase& c : cases) EXPECT_EQ(ConstructionError(c.Host, c.Port).rfind(c.Error, 0), 0u) << c.Host;
}

TEST(Timeout, ASilentServerFailsTheCallInTime) {
    TFakeServer server({S::Silence()});
    EXPECT_EQ(ConstructionError("127.0.0.1", server.Port(), std::chrono::seconds(1)), "Timeout after 1 s");
}

// A listener whose queue is full lets new connections hang in the middle of the TCP handshake.
TEST(Timeout, AConnectThatDoesNotCompleteFailsInTime) {
    const TDescriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
    const int port = BindLoopback(listener.Handle());
    ASSERT_EQ(::listen(listener.Handle(), 0), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::vector<TDescriptor> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(waiting.back().Handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    const auto start = TClock::now();
    EXPECT_EQ(ConstructionError("127.0.0.1", port, std::chrono::seconds(1)), "Timeout after 1 s");
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(5));
}

// --- The reply loop -----------------------------------------------------------------------------

TBytes ReplyOnProbe(const TBytes& body) {
    return TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF).Raw(body).Block();
}

TBytes Request(std::uint8_t flags2, std::uint8_t method, const std::string& type, const std::string& oid) {
    return TWire().Bytes({0xF9, flags2, method, 0x96, 0x00, 0x00}).String(type).String(oid).Short(0xFFFF)
        .String("srv").Short(0xFFFF).Block();
}

TEST(WaitReply, ServesRequestsBeforeTakingTheReply) {
    TWireProbe probe;
    // Releases of objects that are gone are dropped silently, even when they ask for a reply.
    probe.PeerSend(Concat({Request(0xC0, 2, "com.sun.star.io.XInputStream", "gone"),
                           Request(0x00, 2, "com.sun.star.io.XInputStream", "gone"),
                           ReplyOnProbe(TWire().Long(5).Data())}));
    probe.WaitReply();
    EXPECT_EQ(probe.ReadLong(), 5u);
    EXPECT_TRUE(probe.PeerReceived().empty());
}

TEST(WaitReply, ARequestForAnUnknownObjectFails) {
    TWireProbe probe;
    probe.PeerSend(Request(0xC0, 3, "com.sun.star.io.XInputStream", "gone"));
    try {
        probe.WaitReply();
        FAIL() << "no error";
    } catch (const EKestrovane& e) {
        EXPECT_STREQ(e.what(), "Unknow object com.sun.star.io.XInputStream:gone");
    }
}

TEST(WaitReply, AReplyOnAnotherThreadIsAnAssertionFailure) {
    TWireProbe probe;
    probe.PeerSend(TWire().Bytes({0x88}).String("other").Short(0xFFFF).Block());
    EXPECT_THROW(probe.WaitReply(), EAssertionFailed);
}

TEST(ReleaseAll, ReleasesEachReferenceOnceAndThenNothing) {
    TWireProbe probe;
    probe.FDesktop = {"com.sun.star.uno.XInterface", "d"};
    probe.FServiceManager = {"com.sun.star.lang.XMultiComponentFactory", "s"};
    probe.FComponentContext = {"com.sun.star.uno.XComponentContext", "c"};
    probe.FInitialObject = {"com.sun.star.uno.XInterface", "c"};
    for (int i = 0; i < 4; ++i) probe.PeerSend(ReplyOnProbe(KVoid));
    probe.ReleaseAll();
    const std::vector<TBytes> blocks = SplitBlocks(probe.PeerReceived());
    ASSERT_EQ(blocks.size(), 4u);
    const char* oids[] = {"d", "s", "c", ""};  // the last one restates no OID
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ParseRequest(blocks[i]).OID, oids[i]) << i;
    EXPECT_TRUE(probe.FDesktop.OID.empty() && probe.FServiceManager.OID.empty() && probe.FComponentContext.OID.empty() &&
                probe.FInitialObject.OID.empty());
    probe.ReleaseAll();
    EXPECT_TRUE(probe.PeerReceived().empty());
}

}  // namespace
