// Bridges to the real office server: bootstrap, teardown, many in a row and side by side.
#include "Files.h"
#include "OfficeEnvironment.h"
#include "OpenBridge.h"
#include "Pdf.h"

#include <kestrovane/Kestrovane.h>

#include <gtest/gtest.h>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

std::string ConvertText(TKestrovane& bridge, const std::string& text, const std::string& name) {
    bridge.LoadFromText(text, "UTF-8");
    const std::string pdf = ScratchDirectory() + "/" + name + ".pdf";
    TFileStream out(pdf, TFileStream::TMode::Create);
    bridge.ExportPDFThroughClientStream(out);
    return pdf;
}

TEST(ServerBridge, BootstrapsTheDesktopAndReleasesEverything) {
    TOpenBridge bridge(Office().Host(), Office().Port());
    for (const TUNOTuple* reference : {&bridge.FInitialObject, &bridge.FComponentContext, &bridge.FServiceManager, &bridge.FDesktop})
        EXPECT_FALSE(reference->OID.empty()) << reference->TypeName;
    bridge.ReleaseAll();
    for (const TUNOTuple* reference : {&bridge.FInitialObject, &bridge.FComponentContext, &bridge.FServiceManager, &bridge.FDesktop})
        EXPECT_TRUE(reference->OID.empty()) << reference->TypeName;
}

TEST(ServerBridge, TwentyBridgesInARowLeaveTheServerServing) {
    for (int i = 0; i < 20; ++i) TKestrovane bridge(Office().Host(), Office().Port());
    TKestrovane bridge(Office().Host(), Office().Port());
    EXPECT_EQ(PdfText(ConvertText(bridge, "after twenty", "after-twenty")), "after twenty ");
}

TEST(ServerBridge, TwoBridgesOpenAtTheSameTime) {
    TKestrovane first(Office().Host(), Office().Port());
    TKestrovane second(Office().Host(), Office().Port());
    const std::string a = ConvertText(first, "first bridge", "first");
    const std::string b = ConvertText(second, "second bridge", "second");
    EXPECT_EQ(PdfText(a), "first bridge ");
    EXPECT_EQ(PdfText(b), "second bridge ");
}

}  // namespace
