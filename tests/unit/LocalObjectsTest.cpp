// The objects the server calls back, served through the bridge against a scripted peer.
#include "FakePeer.h"
#include "LocalObjects.h"
#include "StatusIndicator.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrovane;
using namespace kestrovane::test;

namespace {

const std::string KInput = "probe-tid.XInputStream[0]";
const std::string KSeekable = "probe-tid.XSeekable[0]";
const std::string KOutput = "probe-tid.XOutputStream[0]";
const std::string KIndicator = "probe-tid.XStatusIndicator[0]";

// A release comes without a body, with or without MUSTREPLY.
TBytes Release(const std::string& type, const std::string& oid, bool mustReply) {
    return TWire().Bytes({0xF9, mustReply ? 0xC0 : 0x40, 0x02, 0x96, 0x00, 0x00}).String(type).String(oid)
        .Short(0xFFFF).String("releasehack").Short(0xFFFF).Block();
}

TBytes TypeArgument(const std::string& name) { return TWire().Bytes({0x96, 0x00, 0x01}).String(name).Data(); }

// Hands the request to the bridge and returns the body of the reply it sent, or what it
// sent when that is no plain reply.
TBytes Serve(TWireProbe& probe, const TBytes& request) {
    probe.PeerSend(request);
    probe.ReadMessage();
    probe.DispatchRequest();
    const TBytes sent = probe.PeerReceived();
    if (sent.size() < 9) return sent;
    std::size_t at = 9;
    if (sent[8] == 0x88) at += 1 + sent[9] + 2;
    else if (sent[8] != 0x80) return sent;
    return TBytes(sent.begin() + static_cast<long>(at), sent.end());
}

std::string Error(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

class Servants : public ::testing::Test {
protected:
    void Lend(const std::string& bytes) {
        FSource = std::make_unique<TMemoryStream>(bytes);
        FLoan = std::make_unique<TStreamLoan>(*FSource, TStreamLoan::TSize::FixedWhenLent);
        FInput = XInputStream::Create(FProbe, FLoan->Ref());
    }
    TBytes Call(std::uint8_t method, const TBytes& arguments = {}, const std::string& type = XInputStream::KTypeName,
                const std::string& oid = KInput) {
        return Serve(FProbe, ServerRequest(type, oid, method, arguments));
    }

    TWireProbe FProbe;
    std::unique_ptr<TMemoryStream> FSource;
    std::unique_ptr<TStreamLoan> FLoan;
    std::shared_ptr<XInputStream> FInput;
};

TEST_F(Servants, OidsTakeTheSmallestFreeNumberPerClass) {
    Lend("abc");
    const auto second = XInputStream::Create(FProbe, FLoan->Ref());
    EXPECT_EQ(FInput->Tuple().OID, KInput);
    EXPECT_EQ(second->Tuple().OID, "probe-tid.XInputStream[1]");
    EXPECT_TRUE(FInput->Release());
    EXPECT_EQ(XInputStream::Create(FProbe, FLoan->Ref())->Tuple().OID, KInput);
    EXPECT_EQ(XSeekable::Create(FProbe, FLoan->Ref())->Tuple().OID, KSeekable);
    // Lookup ignores letter case.
    EXPECT_EQ(FProbe.FindObject("COM.SUN.STAR.IO.XINPUTSTREAM:PROBE-TID.XINPUTSTREAM[1]"), second);
}

TEST_F(Servants, ReleaseRepliesOnlyWhenAskedAndFreesBelowZero) {
    Lend("abc");
    FInput->AddRef();
    EXPECT_EQ(Hex(Serve(FProbe, Release(XInputStream::KTypeName, KInput, true))), "");  // void reply
    EXPECT_NE(FProbe.FindObject(XInputStream::KTypeName + std::string(":") + KInput), nullptr);
    EXPECT_EQ(Hex(Serve(FProbe, Release(XInputStream::KTypeName, KInput, false))), "");
    EXPECT_EQ(FProbe.FindObject(XInputStream::KTypeName + std::string(":") + KInput), nullptr);
    EXPECT_TRUE(FProbe.FObjects.empty());
}

TEST_F(Servants, ReadBytesDeliversWhatIsLeft) {
    Lend(std::string(1000, 'x'));
    const TBytes first = Call(3, TWire().Long(300).Data());
    EXPECT_EQ(Hex(TBytes(first.begin(), first.begin() + 9)), "00 00 01 2C FF 00 00 01 2C");
    EXPECT_EQ(first.size(), 9u + 300u);
    const TBytes rest = Call(4, TWire().Long(5000).Data());
    EXPECT_EQ(Hex(TBytes(rest.begin(), rest.begin() + 9)), "00 00 02 BC FF 00 00 02 BC");
    EXPECT_EQ(Hex(Call(3, TWire().Long(10).Data())), "00 00 00 00 00");
    EXPECT_EQ(Hex(Call(3, TWire().Long(0xFFFFFFFF).Data())), "00 00 00 00 00");  // a negative count
}

// A stream of any size that holds nothing in memory: byte i is i modulo 251.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(std::int64_t size) : FSize(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(FSize - FPosition, 0, count));
        for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(buffer)[i] = (FPosition + i) % 251;
        FPosition += n;
        return n;
    }
    void Write(const void*, std::size_t) override {}
    std::int64_t GetPosition() const override { return FPosition; }
    void SetPosition(std::int64_t position) override { FPosition = position; }
    std::int64_t GetSize() const override { return FSize; }

private:
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};

// The bytes go out in pieces: the outgoing buffer never grows to the count asked for.
TEST(InputStream, ReadBytesOfManyBytesIsAnsweredInPieces) {
    TWireProbe probe;
    TCountingStream source(std::int64_t{1} << 40);
    TStreamLoan loan(source, TStreamLoan::TSize::FixedWhenLent);
    const auto input = XInputStream::Create(probe, loan.Ref());
    constexpr std::uint32_t count = 8 << 20;
    probe.PeerSend(ServerRequest(XInputStream::KTypeName, KInput, 3, TWire().Long(count).Data()));
    probe.ReadMessage();
    probe.DispatchRequest();
    const TBytes block = probe.PeerReceiveBlock();
    const TBytes head = TWire().Bytes({0x88}).String("srv").Short(0).Long(count).Bytes({0xFF}).Long(count).Data();
    ASSERT_EQ(block.size(), 8 + head.size() + count);
    EXPECT_EQ(Hex(TBytes(block.begin() + 8, block.begin() + 8 + static_cast<long>(head.size()))), Hex(head));
    const std::size_t last = block.size() - 1;
    EXPECT_EQ(block[last], (count - 1) % 251);
    EXPECT_LT(probe.FOutput.Bytes().capacity(), 1u << 20);
    EXPECT_EQ(source.GetPosition(), count);
}

TEST_F(Servants, SkipAvailableAndCloseInput) {
    Lend("0123456789");
    EXPECT_EQ(Hex(Call(5, TWire().Long(4).Data())), "");
    EXPECT_EQ(Hex(Call(6)), "00 00 00 06");
    EXPECT_EQ(Hex(Call(7)), "");
    EXPECT_EQ(Hex(Call(3, TWire().Long(2).Data())), "00 00 00 02 02 34 35");  // still readable
}

TEST_F(Servants, SeekableIsOneCompanionCountedPerReply) {
    Lend("0123456789");
    const TBytes answer = TWire().Bytes({0x96, 0x00, 0x00}).String(XSeekable::KTypeName).String(KSeekable).Short(0).Data();
    EXPECT_EQ(Hex(Call(0, TypeArgument(XSeekable::KTypeName))), Hex(answer));
    EXPECT_EQ(Call(0, TypeArgument(XSeekable::KTypeName)).size(), 6u);  // the same, by cache index
    ASSERT_NE(FInput->Seekable(), nullptr);
    EXPECT_EQ(FInput->Seekable()->RefCount(), 2);
    for (const char* other : {"com.sun.star.io.XStream", "com.sun.star.lang.XUnoTunnel", "com.sun.star.io.XInputStream"})
        EXPECT_EQ(Hex(Call(0, TypeArgument(other))), "00") << other;
    EXPECT_EQ(Error([&] { Call(0, {0x0C}); }), "Interface expected");
}

TEST_F(Servants, SeekAcceptsZeroToTheSizeAndRefusesTheRest) {
    Lend("0123456789");
    Call(0, TypeArgument(XSeekable::KTypeName));
    const auto seek = [&](std::int64_t location) {
        return Hex(Call(3, TWire().Hyper(location).Data(), XSeekable::KTypeName, KSeekable));
    };
    EXPECT_EQ(seek(10), "");
    EXPECT_EQ(seek(0), "");
    EXPECT_EQ(seek(3), "");
    EXPECT_EQ(Hex(Call(4, {}, XSeekable::KTypeName, KSeekable)), "00 00 00 00 00 00 00 03");
    EXPECT_EQ(Hex(Call(5, {}, XSeekable::KTypeName, KSeekable)), "00 00 00 00 00 00 00 0A");
    // A refusal is a whole IllegalArgumentException: Message, Context and ArgumentPosition.
    const TBytes tail = TWire().String("IOException").Bytes({0x00, 0xFF, 0xFF, 0x00, 0x00}).Data();
    EXPECT_EQ(seek(11), Hex(Concat({{0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0xA0, 0x93, 0x00, 0x01},
                                    TWire().String("com.sun.star.lang.IllegalArgumentException").Data(), tail})));
    EXPECT_EQ(seek(-1), Hex(Concat({{0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x01, 0xA0, 0x13, 0x00, 0x01}, tail})));
    EXPECT_EQ(Hex(Call(4, {}, XSeekable::KTypeName, KSeekable)), "00 00 00 00 00 00 00 03");
}

TEST_F(Servants, AWithdrawnStreamIsNeverReached) {
    Lend("0123456789");
    Call(0, TypeArgument(XSeekable::KTypeName));
    FInput->ReleaseSeekable();
    FLoan.reset();
    FSource.reset();
    EXPECT_EQ(Hex(Call(3, TWire().Long(4).Data())), "00 00 00 00 00");
    EXPECT_EQ(Hex(Call(6)), "00 00 00 00");
    EXPECT_EQ(Hex(Call(5, TWire().Long(4).Data())), "");
    EXPECT_EQ(Hex(Call(4, {}, XSeekable::KTypeName, KSeekable)), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Hex(Call(5, {}, XSeekable::KTypeName, KSeekable)), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(Call(3, TWire().Hyper(0).Data(), XSeekable::KTypeName, KSeekable).size(), 0u);
    EXPECT_GT(Call(3, TWire().Hyper(1).Data(), XSeekable::KTypeName, KSeekable).size(), 0u);
}

TEST_F(Servants, ACompanionAskedForAfterTheLoadLivesByTheServersHoldAlone) {
    Lend("abc");
    FInput->ReleaseSeekable();
    Call(0, TypeArgument(XSeekable::KTypeName));
    Serve(FProbe, Release(XSeekable::KTypeName, KSeekable, false));
    EXPECT_EQ(FProbe.FindObject(XSeekable::KTypeName + std::string(":") + KSeekable), nullptr);
}

TEST_F(Servants, UnknownMethodsFailInTheClient) {
    Lend("abc");
    EXPECT_EQ(Error([&] { Call(1); }), "unknow function 1");
}

TEST(OutputStream, FlushIsNotServed) {
    TWireProbe probe;
    TMemoryStream sink;
    TStreamLoan loan(sink, TStreamLoan::TSize::AsItGrows);
    XOutputStream::Create(probe, loan.Ref());
    EXPECT_EQ(Error([&] { Serve(probe, ServerRequest(XOutputStream::KTypeName, KOutput, 4, {})); }), "unknow function 4");
}

TEST(OutputStream, WritesAppendUntilCloseOutputThenAreDropped) {
    TWireProbe probe;
    TMemoryStream sink("head");
    sink.SetPosition(4);
    TStreamLoan loan(sink, TStreamLoan::TSize::AsItGrows);
    XOutputStream::Create(probe, loan.Ref());
    const auto call = [&](std::uint8_t method, const TBytes& arguments) {
        return Hex(Serve(probe, ServerRequest(XOutputStream::KTypeName, KOutput, method, arguments)));
    };
    EXPECT_EQ(call(3, TWire().String("PDF").Data()), "");
    EXPECT_EQ(call(3, {0x00}), "");
    EXPECT_EQ(call(5, {}), "");
    EXPECT_EQ(call(3, TWire().String("late").Data()), "");
    EXPECT_EQ(std::string(sink.Bytes().begin(), sink.Bytes().end()), "headPDF");
    EXPECT_EQ(probe.FInput.BlockSize(), 0u);
}

TEST(Proxy, NeedsTwoReleasesAndIsFreedByTheSecond) {
    TWireProbe probe;
    probe.PeerSend(TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF).Bytes({0x96, 0x00, 0x00})
                       .String(XCloseable::KTypeName).String("doc").Short(0xFFFF).Block());
    const auto proxy = XCloseable::CreateRemote(probe, {"com.sun.star.lang.XComponent", "doc"}, XCloseable::KTypeName);
    EXPECT_EQ(proxy->Tuple().OID, "doc");
    EXPECT_EQ(probe.FindObject("com.sun.star.util.XCloseable:doc"), proxy);
    EXPECT_FALSE(proxy->Release());
    EXPECT_TRUE(proxy->Release());
    EXPECT_TRUE(probe.FObjects.empty());
    probe.PeerReceived();
    EXPECT_EQ(Error([&] {
                  probe.PeerSend(ServerRequest(XCloseable::KTypeName, "doc", 0, {}));
                  probe.ReadMessage();
                  probe.DispatchRequest();
              }),
              "Unknow object com.sun.star.util.XCloseable:doc");
}

// What the bridge sent for one request of the server, whole.
std::string Answer(TWireProbe& probe, const TBytes& request) {
    probe.PeerSend(request);
    probe.ReadMessage();
    probe.DispatchRequest();
    return Hex(probe.PeerReceived());
}

const std::string KFirstVoidReply = "00 00 00 07 00 00 00 01 88 03 73 72 76 00 00";
const std::string KVoidReply = "00 00 00 01 00 00 00 01 80";

class Indicator : public ::testing::Test {
protected:
    std::vector<TProgress> FReports;
    std::shared_ptr<TProgressReporter> FReporter =
        std::make_shared<TProgressReporter>([this](const TProgress& progress) { FReports.push_back(progress); });
    TWireProbe FProbe;
};

// The server's calls are synchronous: each is answered, the first in full, the others (on the
// same thread) with the short reply; after the first, the server addresses it by short headers.
TEST_F(Indicator, AnswersEachCallAndReportsItsState) {
    using enum TProgress::TStep;
    constexpr auto phase = TProgress::TPhase::Exporting;
    TIndicatorServant indicator(FProbe, FReporter, phase);
    std::vector<TPropertyValue> properties;
    indicator.AddTo(properties);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].Name, "StatusIndicator");
    const auto* tuple = std::get_if<TUNOTuple>(&properties[0].Value);
    ASSERT_NE(tuple, nullptr);
    EXPECT_EQ(tuple->TypeName, XStatusIndicator::KTypeName);
    EXPECT_EQ(tuple->OID, KIndicator);

    const auto shortCall = [](std::uint8_t method, const TBytes& arguments) {
        return TWire().Bytes({method, 0x00, 0xFF, 0xFF}).Raw(arguments).Block();
    };
    EXPECT_EQ(Answer(FProbe, ServerRequest(XStatusIndicator::KTypeName, KIndicator, 3,
                                           TWire().String("Export as PDF").Long(16).Data())),
              KFirstVoidReply);
    EXPECT_EQ(Answer(FProbe, shortCall(6, TWire().Long(5).Data())), KVoidReply);
    EXPECT_EQ(Answer(FProbe, shortCall(5, TWire().String("Page 6").Data())), KVoidReply);
    EXPECT_EQ(Answer(FProbe, shortCall(7, {})), KVoidReply);
    EXPECT_EQ(Answer(FProbe, shortCall(4, {})), KVoidReply);
    const std::vector<TProgress> expected = {
        {phase, Started, "Export as PDF", 0, 16}, {phase, Advanced, "Export as PDF", 5, 16},
        {phase, Advanced, "Page 6", 5, 16},       {phase, Advanced, "", 0, 16},
        {phase, Ended, "", 0, 16},
    };
    EXPECT_EQ(FReports, expected);
    EXPECT_EQ(FProbe.FInput.BlockSize(), 0u);
}

// The import asks it for the interfaces of its other arguments (XPropertySet,
// XGraphicStorageHandler...): only the indicator itself is offered, one hold per reply.
TEST_F(Indicator, OffersOnlyItself) {
    TIndicatorServant indicator(FProbe, FReporter, TProgress::TPhase::Loading);
    const auto query = [&](const std::string& type) {
        return Serve(FProbe, ServerRequest(XStatusIndicator::KTypeName, KIndicator, 0, TypeArgument(type)));
    };
    for (const char* other : {"com.sun.star.beans.XPropertySet", "com.sun.star.document.XGraphicStorageHandler"})
        EXPECT_EQ(Hex(query(other)), "00") << other;
    const auto object = FProbe.FindObject(XStatusIndicator::KTypeName + std::string(":") + KIndicator);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(Hex(query(XStatusIndicator::KTypeName)),
              Hex(TWire().Bytes({0x96, 0x00, 0x00}).String(XStatusIndicator::KTypeName).String(KIndicator).Short(0).Data()));
    EXPECT_EQ(object->RefCount(), 2);
    EXPECT_TRUE(FReports.empty());
}

// A document keeps its load's descriptor: the server holds the indicator until it closes it,
// and may call it after the load. It is answered, but the callback hears no more of it.
TEST_F(Indicator, OutlivesItsCallSilentlyUntilTheServerReleasesIt) {
    { TIndicatorServant indicator(FProbe, FReporter, TProgress::TPhase::Loading); }
    EXPECT_EQ(Answer(FProbe, ServerRequest(XStatusIndicator::KTypeName, KIndicator, 6, TWire().Long(3).Data())),
              KFirstVoidReply);
    EXPECT_TRUE(FReports.empty());
    Serve(FProbe, Release(XStatusIndicator::KTypeName, KIndicator, false));
    EXPECT_TRUE(FProbe.FObjects.empty());
}

TEST_F(Indicator, NoCallbackNoIndicator) {
    TIndicatorServant indicator(FProbe, nullptr, TProgress::TPhase::Loading);
    std::vector<TPropertyValue> properties;
    indicator.AddTo(properties);
    EXPECT_TRUE(properties.empty());
    EXPECT_TRUE(FProbe.FObjects.empty());
}

}  // namespace
