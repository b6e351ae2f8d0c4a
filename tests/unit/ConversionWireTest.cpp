// The load, store and close calls as they go on the wire, against a scripted peer whose
// replies are queued before each call.
#include "FakePeer.h"
#include "LocalObjects.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrovane;
using namespace kestrovane::test;

namespace {

TBytes Reply(const TBytes& body = {}) {
    return TWire().Bytes({0x88}).String(TWireProbe::KThreadId).Short(0xFFFF).Raw(body).Block();
}

TBytes InterfaceReply(const std::string& type, const std::string& oid) {
    return Reply(TWire().Bytes({0x96, 0x00, 0x00}).String(type).String(oid).Short(0xFFFF).Data());
}

TBytes ReferenceReply(const std::string& oid) { return Reply(TWire().String(oid).Short(0xFFFF).Data()); }

const TBytes KNullReference = Reply({0x00, 0xFF, 0xFF});

TBytes Property(const std::string& name, const TBytes& value) {
    return TWire().String(name).Long(0).Raw(value).Long(0).Data();
}

TBytes StringAny(const std::string& text) { return TWire().Bytes({0x0C}).String(text).Data(); }

// What every load asks: hidden, no macro run (MacroExecutionMode NEVER_EXECUTE, a short 0),
// no link updated (UpdateDocMode NO_UPDATE, a short 0).
const TBytes KLoadPolicy = Concat({Property("Hidden", {0x02, 0x01}), Property("MacroExecutionMode", {0x04, 0x00, 0x00}),
                                   Property("UpdateDocMode", {0x04, 0x00, 0x00})});

// The references a real bridge has from its bootstrap, which the calls start from.
void GiveBootstrapReferences(TWireProbe& probe) {
    probe.FDesktop = {"com.sun.star.uno.XInterface", "desktop"};
    probe.FServiceManager = {"com.sun.star.lang.XMultiComponentFactory", "smgr"};
    probe.FComponentContext = {"com.sun.star.uno.XComponentContext", "ctx"};
}

class Conversion : public ::testing::Test {
protected:
    Conversion() { GiveBootstrapReferences(FProbe); }

    // The requests the client sent, each as (method, target OID or "" when unchanged, body).
    std::vector<TRequestHeader> Sent() {
        std::vector<TRequestHeader> requests;
        for (const TBytes& block : SplitBlocks(FProbe.PeerReceived())) requests.push_back(ParseRequest(block));
        return requests;
    }

    TWireProbe FProbe;
};

TEST_F(Conversion, LoadFromStreamHandsTheServerAnInputStreamServant) {
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"), ReferenceReply("doc"), Reply()}));
    TMemoryStream source("document bytes");
    FProbe.Document.LoadFromStream(source);
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc");
    const std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].MethodId, 0);
    EXPECT_EQ(sent[1].MethodId, 3);
    EXPECT_EQ(sent[1].OID, "loader");
    const TBytes servant = TWire().Bytes({0x96, 0x00, 0x02}).String("com.sun.star.io.XInputStream")
                               .String("probe-tid.XInputStream[0]").Short(2).Data();
    EXPECT_EQ(Hex(sent[1].Body), Hex(Concat({TWire().Bytes({0x00, 0xFF, 0xFF}).String("private:stream").String("_blank")
                                                 .Long(0).Bytes({0x04}).Data(),
                                             Property("InputStream", servant), KLoadPolicy})));
    EXPECT_EQ(sent[2].MethodId, 2);
    // The servant lives on by the server's hold, but no longer reaches the stream.
    const auto input = FProbe.FindObject("com.sun.star.io.XInputStream:probe-tid.XInputStream[0]");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->RefCount(), 0);
}

bool EndsWith(const TBytes& bytes, const TBytes& tail) {
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

TEST_F(Conversion, AStreamTheServerDoesNotTakeIsLoadedAsText) {
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"), KNullReference, Reply(),
                            ReferenceReply("seq"), InterfaceReply("com.sun.star.lang.XInitialization", "seq"), Reply(),
                            Reply(), InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"),
                            ReferenceReply("doc"), Reply(), Reply()}));
    TMemoryStream source("caf\xC3\xA9");
    source.SetPosition(2);
    FProbe.Document.LoadFromStream(source);
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc");
    const std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 11u);
    const int methods[] = {0, 3, 2, 3, 0, 3, 2, 0, 3, 2, 2};
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].MethodId, methods[i]) << i;
    // The whole stream, read again from its start, as the text.
    EXPECT_TRUE(EndsWith(sent[5].Body, {0x05, 'c', 'a', 'f', 0xC3, 0xA9})) << Hex(sent[5].Body);
    const TBytes start = TWire().Bytes({0x00, 0xFF, 0xFF}).String("private:stream").String("_blank").Long(0).Bytes({0x06}).Data();
    EXPECT_EQ(Hex(TBytes(sent[8].Body.begin(), sent[8].Body.begin() + static_cast<long>(start.size()))), Hex(start));
    EXPECT_TRUE(EndsWith(sent[8].Body, Concat({Property("FilterName", StringAny("Text (encoded)")),
                                               Property("FilterOptions", StringAny("utf8")), KLoadPolicy})));
}

TEST_F(Conversion, TextIsSentAsUtf8FromItsCodePage) {
    const std::string longText(300, 'a');
    struct TCase {
        std::string Text;
        const char* CodePage;
        TBytes Expected;
    };
    const TCase cases[] = {
        {"caf\xE9 \x80\r\n", "WINDOWS-1252", TWire().String("caf\xC3\xA9 \xE2\x82\xAC\r\n").Data()},
        {"", "UTF-8", {0x00}},
        {"ok\xFF", "UTF-8", TWire().String("ok\xEF\xBF\xBD").Data()},
        {longText, "UTF-8", TWire().String(longText).Data()},
    };
    bool first = true;
    for (const TCase& c : cases) {
        FProbe.PeerSend(Concat({ReferenceReply("seq"), InterfaceReply("com.sun.star.lang.XInitialization", "seq"), Reply(),
                                Reply(), InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"),
                                ReferenceReply("doc" + c.Text.substr(0, 3)), Reply(), Reply(),
                                // the next load first closes this document
                                InterfaceReply("com.sun.star.util.XCloseable", "closer"), Reply(), Reply(), Reply()}));
        FProbe.Document.LoadFromText(c.Text, c.CodePage);
        std::vector<TRequestHeader> sent = Sent();
        if (!first) sent.erase(sent.begin(), sent.begin() + 4);
        ASSERT_EQ(sent.size(), 8u);
        // "[]byte" is named the first time, by its cache index afterwards.
        const TBytes type = first ? TWire().Bytes({0x94, 0x00, 0x03}).String("[]byte").Data() : TBytes{0x14, 0x00, 0x03};
        EXPECT_EQ(Hex(sent[2].Body), Hex(Concat({{0x00, 0xFF, 0xFF, 0x01}, type, c.Expected}))) << c.CodePage;
        first = false;
    }
}

TEST_F(Conversion, ExportStoresThroughAnOutputStreamServant) {
    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XStorable", "storable"), Reply(), Reply()}));
    TMemoryStream pdf;
    FProbe.Document.ExportPDF(pdf);
    const std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].MethodId, 8);
    const TBytes servant = TWire().Bytes({0x96, 0x00, 0x02}).String("com.sun.star.io.XOutputStream")
                               .String("probe-tid.XOutputStream[0]").Short(2).Data();
    EXPECT_EQ(Hex(sent[1].Body), Hex(Concat({TWire().Bytes({0x00, 0xFF, 0xFF}).String("private:stream").Bytes({0x02}).Data(),
                                             Property("FilterName", StringAny("writer_pdf_Export")),
                                             Property("OutputStream", servant)})));
    EXPECT_EQ(sent[2].MethodId, 2);
}

TBytes Refusal() {
    return TWire().Bytes({0xA8}).String(TWireProbe::KThreadId).Short(0xFFFF)
        .Bytes({0x93, 0x00, 0x00}).String("com.sun.star.lang.IllegalArgumentException").String("refused")
        .Bytes({0x00, 0xFF, 0xFF, 0x00, 0x00}).Block();
}

// A call the server refuses: every reference the client took for it is given back all the same.
TEST_F(Conversion, EveryReferenceTakenForAFailedCallIsReleased) {
    struct TCase {
        std::string Name;
        TBytes Replies;
        std::function<void(TWireProbe&)> Call;
        std::vector<std::string> Released;  // the targets of the release calls, in order
    };
    const std::vector<TCase> cases = {
        {"load",
         Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"), Refusal(), Reply()}),
         [](TWireProbe& probe) { probe.Document.LoadFromURL("file:///x.docx"); },
         {"loader"}},
        {"store",
         Concat({InterfaceReply("com.sun.star.frame.XStorable", "storable"), Refusal(), Reply()}),
         [](TWireProbe& probe) {
             probe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
             TMemoryStream pdf;
             probe.Document.ExportPDF(pdf);
         },
         {"storable"}},
        {"initialize",
         Concat({ReferenceReply("seq"), InterfaceReply("com.sun.star.lang.XInitialization", "seq"), Refusal(), Reply(),
                 Reply()}),
         [](TWireProbe& probe) { probe.Document.LoadFromText("text", "UTF-8"); },
         {"seq", "seq"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TWireProbe probe;
        GiveBootstrapReferences(probe);
        probe.PeerSend(c.Replies);
        EXPECT_THROW(c.Call(probe), EKestrovane);
        std::vector<std::string> released;
        std::string oid;
        for (const TBytes& block : SplitBlocks(probe.PeerReceived())) {
            const TRequestHeader request = ParseRequest(block);
            // A header that leaves out its target addresses the previous one's.
            if (!request.OID.empty()) oid = request.OID;
            if (request.MethodId == 2) released.push_back(oid);
        }
        EXPECT_EQ(released, c.Released);
    }
}

TEST_F(Conversion, NullReferencesFailBeforeTheCallIsWritten) {
    TMemoryStream pdf;
    try {
        FProbe.Document.ExportPDF(pdf);
        FAIL() << "no error";
    } catch (const EKestrovane& e) {
        EXPECT_STREQ(e.what(), "No document loaded");
    }
    EXPECT_TRUE(FProbe.PeerReceived().empty());
    EXPECT_TRUE(FProbe.FObjects.empty());

    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    FProbe.PeerSend(Reply({0x00}));  // no XStorable
    try {
        FProbe.Document.ExportPDF(pdf);
        FAIL() << "no error";
    } catch (const EKestrovane& e) {
        EXPECT_STREQ(e.what(), "The server offers no com.sun.star.frame.XStorable");
    }
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Conversion, CloseDocumentIsFourCallsThenNothing) {
    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.util.XCloseable", "closer"), Reply(), Reply(), Reply()}));
    FProbe.Document.Close();
    const std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    const int methods[] = {0, 5, 2, 2};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sent[i].MethodId, methods[i]) << i;
    EXPECT_EQ(Hex(sent[1].Body), "00 FF FF 01");
    EXPECT_TRUE(sent[2].Body.empty() && sent[3].Body.empty());
    EXPECT_TRUE(FProbe.Document.FComponent.OID.empty());
    EXPECT_TRUE(FProbe.FObjects.empty());
    FProbe.Document.Close();
    EXPECT_TRUE(FProbe.PeerReceived().empty());
}

TEST_F(Conversion, AMissingFileFailsBeforeAnythingIsSent) {
    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    EXPECT_THROW(FProbe.Document.LoadFromFile("no-such-file.docx"), EKestrovane);
    EXPECT_TRUE(FProbe.PeerReceived().empty());
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc");
    FProbe.Document.FComponent.OID.clear();
}

// Empty, or read to its end already: refused as the service refuses an empty upload, before the
// server is asked anything, and the document loaded before stays.
TEST_F(Conversion, AnEmptyDocumentFailsBeforeAnythingIsSent) {
    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    TMemoryStream empty;
    TMemoryStream read(std::vector<std::uint8_t>{'a', 'b'});
    read.SetPosition(2);
    for (TMemoryStream* stream : {&empty, &read}) {
        try {
            FProbe.Document.LoadAsFile(*stream, "report.docx");
            ADD_FAILURE() << "an empty document loaded";
        } catch (const EEmptyDocument& e) {
            EXPECT_EQ(e.Code(), TErrorCode::UnreadableDocument);
            EXPECT_STREQ(e.what(), "the file \"report.docx\" is empty");
        }
    }
    EXPECT_TRUE(FProbe.PeerReceived().empty());
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc");
    FProbe.Document.FComponent.OID.clear();
}

// A file that shrank after its size was taken: it promises 100 bytes more than it gives.
// A file that loses its last 100 bytes once its size has been taken.
class TShrunkStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    std::int64_t GetSize() const override { return TMemoryStream::GetSize() + (FSizeTaken++ == 0 ? 100 : 0); }

private:
    mutable int FSizeTaken = 0;
};

// Once the server waits for bytes the client cannot give (the rest of an uploaded block, or the
// reply to its readBytes), the client drops the connection instead of waiting with it.
TEST_F(Conversion, ALocalReadFailureDropsTheConnection) {
    struct TCase {
        const char* Route;
        std::function<void(TWireProbe&, TStream&)> Load;
        TBytes ServerSide;
    };
    const TCase cases[] = {
        {"upload", [](TWireProbe& probe, TStream& source) { probe.Document.LoadFromUpload(source); },
         Concat({ReferenceReply("seq"), InterfaceReply("com.sun.star.lang.XInitialization", "seq")})},
        {"served stream", [](TWireProbe& probe, TStream& source) { probe.Document.LoadFromStream(source); },
         Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"),
                 ServerRequest("com.sun.star.io.XInputStream", "probe-tid.XInputStream[0]", 3, TWire().Long(1000).Data())})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Route);
        TWireProbe probe;
        GiveBootstrapReferences(probe);
        probe.PeerSend(c.ServerSide);
        TShrunkStream source("ten bytes!");
        try {
            c.Load(probe, source);
            FAIL() << "no error";
        } catch (const EKestrovane& e) {
            EXPECT_STREQ(e.what(), "Stream read error: the stream ended 100 bytes early (did it shrink while it was read?)");
        }
        EXPECT_FALSE(probe.Connected());
    }
}

// --- Progress -------------------------------------------------------------------------------

const std::string KIndicator = "probe-tid.XStatusIndicator[0]";

TBytes IndicatorCall(std::uint8_t method, const TBytes& arguments, const std::string& oid = KIndicator) {
    return ServerRequest("com.sun.star.task.XStatusIndicator", oid, method, arguments);
}

TEST_F(Conversion, TheIndicatorIsInTheLoadsAndTheStoresDescriptorsOnlyWithACallback) {
    const TBytes indicator = Property("StatusIndicator", TWire().Bytes({0x96, 0x00, 0x03}).String("com.sun.star.task.XStatusIndicator")
                                                             .String(KIndicator).Short(3).Data());
    FProbe.SetProgressCallback([](const TProgress&) {});
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"), ReferenceReply("doc"), Reply()}));
    TMemoryStream source("document bytes");
    FProbe.Document.LoadFromStream(source);
    std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(EndsWith(sent[1].Body, Concat({KLoadPolicy, indicator}))) << Hex(sent[1].Body);

    const std::string name = Hex(TWire().String("StatusIndicator").Data());
    TMemoryStream pdf;
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        if (!on) FProbe.SetProgressCallback({});
        FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XStorable", "storable"), Reply(), Reply()}));
        FProbe.Document.ExportPDF(pdf);
        sent = Sent();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(Hex(sent[1].Body).find(name) != std::string::npos, on);
    }
}

// The callback fails at the load's first report: the server still has its answers and the
// load its end, then the document is closed and the load raises the callback's error. The
// callback hears nothing more during that load, and everything again afterwards.
TEST_F(Conversion, ACallbackThatThrowsFailsItsLoadOnceTheServerIsDone) {
    int heard = 0;
    FProbe.SetProgressCallback([&](const TProgress&) {
        if (++heard == 1) throw std::runtime_error("stop");
    });
    const TBytes startArguments = TWire().String("Loading document...").Long(67).Data();
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"), IndicatorCall(3, startArguments),
                            IndicatorCall(6, TWire().Long(1).Data()), ReferenceReply("doc"),
                            InterfaceReply("com.sun.star.util.XCloseable", "closer"), Reply(), Reply(), Reply(), Reply()}));
    TMemoryStream source("document bytes");
    try {
        FProbe.Document.LoadFromStream(source);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stop");
    }
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(FProbe.Document.FComponent.OID.empty());
    const std::vector<TRequestHeader> sent = Sent();
    ASSERT_EQ(sent.size(), 9u);  // the load with two answers, the close, the loader's release
    const int methods[] = {0, 3, 0, 0, 0, 5, 2, 2, 2};
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].MethodId, methods[i]) << i;

    // The server still holds the first indicator: the second is a new one.
    FProbe.PeerSend(Concat({InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"),
                            IndicatorCall(3, startArguments, "probe-tid.XStatusIndicator[1]"), ReferenceReply("doc2"),
                            Reply()}));
    FProbe.Document.LoadFromStream(source);
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc2");
}

// The upload reports the bytes as they leave, piece by piece, and the end once the server has them.
TEST_F(Conversion, AnUploadReportsItsBytes) {
    std::vector<std::pair<TProgress::TStep, std::int64_t>> uploaded;
    FProbe.SetProgressCallback([&](const TProgress& progress) {
        ASSERT_EQ(progress.Phase, TProgress::TPhase::Uploading);
        EXPECT_EQ(progress.Range, 150'000);
        uploaded.emplace_back(progress.Step, progress.Value);
    });
    FProbe.PeerSend(Concat({ReferenceReply("seq"), InterfaceReply("com.sun.star.lang.XInitialization", "seq"), Reply(),
                            Reply(), InterfaceReply("com.sun.star.frame.XComponentLoader", "loader"),
                            ReferenceReply("doc"), Reply(), Reply()}));
    TMemoryStream source(std::string(150'000, 'x'));
    FProbe.Document.LoadFromUpload(source);
    using enum TProgress::TStep;
    EXPECT_EQ(uploaded, (std::vector<std::pair<TProgress::TStep, std::int64_t>>{
                            {Started, 0}, {Advanced, 65536}, {Advanced, 131072}, {Advanced, 150'000}, {Ended, 150'000}}));
    EXPECT_EQ(FProbe.Document.FComponent.OID, "doc");
}

}  // namespace

TBytes InterfaceAny(const std::string& type, const std::string& oid) {
    return TWire().Bytes({0x96, 0x00, 0x01}).String(type).String(oid).Short(0xFFFF).Data();
}

TBytes LongAny(std::int32_t value) { return TWire().Bytes({0x06}).Long(static_cast<std::uint32_t>(value)).Data(); }

// Letter across on a text document: each page style's size comes from the office, and what goes
// back is the new size and the orientation flag; every reference taken is given back.
TEST_F(Conversion, APageLayoutSetsEveryPageStyle) {
    FProbe.Document.FComponent = {"com.sun.star.lang.XComponent", "doc"};
    FProbe.PeerSend(Concat({
        ReferenceReply("modules"), InterfaceReply("com.sun.star.frame.XModuleManager", "modules"),
        Reply(TWire().String("com.sun.star.text.TextDocument").Data()), Reply(), Reply(),
        InterfaceReply("com.sun.star.style.XStyleFamiliesSupplier", "doc"), ReferenceReply("families"),
        Reply(InterfaceAny("com.sun.star.container.XNameContainer", "styles")),
        InterfaceReply("com.sun.star.container.XNameAccess", "styles"),
        Reply(TWire().Compressed(1).String("Standard").Data()),
        Reply(InterfaceAny("com.sun.star.style.XStyle", "standard")),
        InterfaceReply("com.sun.star.beans.XPropertySet", "standard"),
        Reply(LongAny(21'000)), Reply(LongAny(29'700)), Reply(), Reply(), Reply(),
        Reply(), Reply(), Reply(), Reply(), Reply(), Reply(),
    }));
    FProbe.Document.SetPageLayout({.Paper = ParsePaperSize("letter"), .Landscape = true});

    std::vector<TRequestHeader> sets;
    std::string oid;
    int releases = 0;
    for (const TBytes& block : SplitBlocks(FProbe.PeerReceived())) {
        TRequestHeader request = ParseRequest(block);
        if (!request.OID.empty()) oid = request.OID;
        if (request.MethodId == 2) ++releases;
        if (request.MethodId == 4 && oid == "standard") sets.push_back(std::move(request));
    }
    ASSERT_EQ(sets.size(), 3u);
    // After the null current context: the name, then the value as an any.
    EXPECT_EQ(Hex(sets[0].Body), Hex(Concat({TWire().Bytes({0x00, 0xFF, 0xFF}).String("Width").Data(), LongAny(27'940)})));
    EXPECT_EQ(Hex(sets[1].Body), Hex(Concat({TWire().Bytes({0x00, 0xFF, 0xFF}).String("Height").Data(), LongAny(21'590)})));
    EXPECT_EQ(Hex(sets[2].Body),
              Hex(Concat({TWire().Bytes({0x00, 0xFF, 0xFF}).String("IsLandscape").Data(), TBytes{0x02, 0x01}})));
    EXPECT_EQ(releases, 8);

    // Nothing asked, nothing sent.
    FProbe.Document.SetPageLayout({});
    EXPECT_TRUE(FProbe.PeerReceived().empty());
}
