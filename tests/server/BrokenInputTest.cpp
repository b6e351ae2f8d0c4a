// Inputs the server cannot read fail with a clear error, never hang, and leave the server,
// and the same bridge, converting the next document.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

std::string LoadError(TKestrovane& bridge, const std::string& file, bool upload) {
    try {
        if (upload) {
            TFileStream stream(CorpusFile(file), TFileStream::TMode::OpenRead);
            bridge.LoadFromUpload(stream);
        } else {
            bridge.LoadFromFile(CorpusFile(file));
        }
    } catch (const EKestrovane& e) {
        return e.what();
    }
    return {};
}

TEST(BrokenInput, FailsClearlyAndTheBridgeGoesOn) {
    const std::pair<const char*, const char*> cases[] = {
        {"truncated.docx", "Impossible de lire le document"},
        // Without the server's source location and thread name.
        {"encrypted.docx", "com.sun.star.lang.IllegalArgumentException: Unsupported URL <private:stream>: \"type detection aborted\""},
        {"encrypted.xlsx", "com.sun.star.lang.IllegalArgumentException: Unsupported URL <private:stream>: \"type detection aborted\""},
    };
    for (const bool upload : {false, true}) {
        TKestrovane bridge(Office().Host(), Office().Port());
        for (const auto& [file, error] : cases) {
            EXPECT_EQ(LoadError(bridge, file, upload), error) << file << (upload ? " uploaded" : "");
            bridge.LoadFromFile(CorpusFile("tables.docx"));
            const std::string pdf = ScratchDirectory() + "/after-" + file + ".pdf";
            {
                TFileStream out(pdf, TFileStream::TMode::Create);
                bridge.ExportPDFThroughClientStream(out);
            }
            EXPECT_NE(PdfText(pdf).find("INNER TABLE"), std::string::npos) << file;
        }
    }
}

// The server gives no document for a Word file with a broken header; the text fallback then
// takes its bytes for text, as it does for any stream the server does not recognise.
TEST(BrokenInput, AnUnrecognisedStreamEndsAsText) {
    TKestrovane bridge(Office().Host(), Office().Port());
    bridge.LoadFromFile(CorpusFile("bad-header.doc"));
    const std::string pdf = ScratchDirectory() + "/bad-header.pdf";
    {
        TFileStream out(pdf, TFileStream::TMode::Create);
        bridge.ExportPDFThroughClientStream(out);
    }
    EXPECT_GE(PdfPages(pdf), 1);
}

TEST(BrokenInput, AnExportWithoutADocumentFailsBeforeAnyCall) {
    TKestrovane bridge(Office().Host(), Office().Port());
    TMemoryStream pdf;
    EXPECT_THROW(bridge.ExportPDFThroughClientStream(pdf), EKestrovane);
    EXPECT_EQ(pdf.GetSize(), 0);
}

}  // namespace
