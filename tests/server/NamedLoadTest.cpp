// A document loaded under its name lands in the bridge's own folder on the server, under
// the name made safe, whatever the name tried, and goes with the document.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "ServerDirect.h"

#include "ServerFolder.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

TEST(NamedLoad, NamesThatTryToLeaveTheFolderStayInIt) {
    TKestrovane bridge(Office().Host(), Office().Port());
    const std::vector<std::string> names = {"../../x.docx", "a/b.docx", std::string(300, 'n') + ".docx"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TFileStream document(CorpusFile("tables.docx"), TFileStream::TMode::OpenRead);
        bridge.LoadAsFile(document, name);
        const std::vector<std::string> entries = ServerFolderEntries();
        ASSERT_FALSE(entries.empty());
        // The folder, the document and the office's lock file beside it.
        const std::string folder = entries.front();
        EXPECT_EQ(entries, (std::vector<std::string>{folder, folder + "/.~lock." + SafeFileName(name) + "#",
                                                     folder + "/" + SafeFileName(name)}));
        const std::string pdf = ScratchDirectory() + "/named.pdf";
        {
            TFileStream out(pdf, TFileStream::TMode::Create);
            bridge.ExportPDFThroughClientStream(out);
        }
        EXPECT_NE(PdfText(pdf).find("INNER TABLE"), std::string::npos);
        bridge.CloseDocument();
        EXPECT_EQ(ServerFolderEntries(), std::vector<std::string>{folder});
    }
    bridge.ReleaseAll();
    EXPECT_EQ(ServerFolderEntries(), std::vector<std::string>{});
}

}  // namespace
