// The service's systemd unit: systemd takes it as it is, and under its namespace restriction
// the office servers still get the whole sandbox, so that a document names no local file.
#include "Background.h"
#include "Pdf.h"
#include "Pictures.h"
#include "Process.h"
#include "Tool.h"

#include <kestrovane/office/OfficeServer.h>

#include <gtest/gtest.h>

#include <regex>

using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

const std::string KUnit = KESTROVANE_SOURCE_DIR "/scripts/systemd/kestrovane-serve.service";

TEST(ServiceUnit, SystemdFindsNothingToSayAboutIt) {
    if (RunProcess({"sh", "-c", "command -v systemd-analyze"}).ExitCode != 0) GTEST_SKIP() << "no systemd-analyze here";
    // With the tool of this build in place of the installed one, which it checks for.
    const std::string unit = FreshDirectory() + "/kestrovane-serve.service";
    WriteFile(unit, std::regex_replace(ReadFile(KUnit), std::regex("/usr/bin/kestrovane"), KESTROVANE_TOOL));
    const TProcessResult verified = RunProcess({"systemd-analyze", "verify", unit});
    EXPECT_EQ(verified.ExitCode, 0);
    EXPECT_EQ(verified.Errors, "");
}

TEST(ServiceUnit, ItsNamespaceRestrictionLeavesTheSandboxWhole) {
    if (kestrovane::SandboxSupport().Level != kestrovane::TConfinement::Full)
        GTEST_SKIP() << "this machine allows no sandbox: " << kestrovane::SandboxSupport().Reason;
    const std::string home = FreshDirectory();
    WriteSecretPicture(home + "/secret.png");
    const std::string documents = FreshDirectory();
    const TProcessResult made = RunProcess({KPython, KESTROVANE_HOSTILE_DOCUMENTS, documents, "http://127.0.0.1:9",
                                            home + "/secret.png", home + "/the-macro-ran"});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    const std::string outdir = FreshDirectory();
    const TProcessResult converted =
        RunProcess({KESTROVANE_RESTRICT_NAMESPACES, KUnit, KESTROVANE_TOOL, "convert", "-v", "--keep-server", "0",
                    "--outdir", outdir, documents + "/include-picture.rtf"});
    EXPECT_EQ(converted.ExitCode, 0) << converted.Errors;
    // The tool says when its server is less than fully confined.
    EXPECT_EQ(converted.Errors.find("can read the files"), std::string::npos) << converted.Errors;
    EXPECT_EQ(PdfPages(outdir + "/include-picture.pdf"), 1);
    EXPECT_TRUE(PdfPictures(outdir + "/include-picture.pdf").empty());
}

}  // namespace
