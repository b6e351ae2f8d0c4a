// The service's systemd unit: systemd takes it as it is, and under its namespace restriction
// the office servers still get the whole sandbox, so that a document's link to a local file
// brings nothing.
#include "Background.h"
#include "Pdf.h"
#include "Pictures.h"
#include "Skip.h"
#include "Process.h"
#include "Tool.h"

#include <kestrovane/office/OfficeServer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

const std::string KUnit = KESTROVANE_SOURCE_DIR "/scripts/systemd/kestrovane-serve.service";

TEST(ServiceUnit, SystemdFindsNothingToSayAboutIt) {
    if (RunProcess({"sh", "-c", "command -v systemd-analyze"}).ExitCode != 0) 
        KESTROVANE_SKIP("no-systemd-analyze", "no systemd-analyze here (Debian's systemd package)");
    // With the tool of this build in place of the installed one, which it checks for.
    const std::string unit = FreshDirectory() + "/kestrovane-serve.service";
    WriteFile(unit, std::regex_replace(ReadFile(KUnit), std::regex("/usr/bin/kestrovane"), KESTROVANE_TOOL));
    const TProcessResult verified = RunProcess({"systemd-analyze", "verify", unit});
    EXPECT_EQ(verified.ExitCode, 0);
    EXPECT_EQ(verified.Errors, "");
}

// As the test's user and, where the test runs as root, as a second user too: the unit runs the
// service as a user made up for it, never as root. Every file of the run lies where the second
// user may read it, the picture too: only the sandbox keeps it out of the PDF.
TEST(ServiceUnit, ItsNamespaceRestrictionLeavesTheSandboxWhole) {
    if (kestrovane::office::SandboxSupport().Level != kestrovane::office::TConfinement::Full)
        KESTROVANE_SKIP("no-sandbox", "this machine allows no sandbox: " + kestrovane::office::SandboxSupport().Reason);
    const bool secondUser = CanRunAsSecondUser();
    const std::string shared = secondUser ? fs::path(ToolForSecondUser()).parent_path().string() : FreshDirectory();
    const std::string restrict = shared + "/restrict-namespaces", unit = shared + "/kestrovane-serve.service";
    fs::copy_file(KESTROVANE_RESTRICT_NAMESPACES, restrict, fs::copy_options::overwrite_existing);
    fs::copy_file(KUnit, unit, fs::copy_options::overwrite_existing);
    WriteSecretPicture(shared + "/secret.png");
    const TProcessResult made = RunProcess({KPython, KESTROVANE_HOSTILE_DOCUMENTS, shared + "/documents",
                                            "http://127.0.0.1:9", shared + "/secret.png", shared + "/the-macro-ran"});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    struct TCase {
        std::string User;
        bool Second;
    };
    std::vector<TCase> cases = {{"the test's user", false}};
    if (secondUser) cases.push_back({"a second user", true});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.User);
        // Its output and temporary folder: the second user's own.
        const std::string folder = shared + "/" + (c.Second ? "second" : "first");
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        std::vector<std::string> command = {"env", "HOME=" + folder, "TMPDIR=" + folder, restrict, unit,
                                            c.Second ? ToolForSecondUser() : KESTROVANE_TOOL, "convert", "-v",
                                            "--keep-server", "0", "--outdir", folder,
                                            shared + "/documents/include-picture.rtf"};
        const TProcessResult converted = RunProcess(c.Second ? AsSecondUser(command) : command);
        EXPECT_EQ(converted.ExitCode, 0) << converted.Errors;
        // The tool says when its server is less than fully confined.
        EXPECT_EQ(converted.Errors.find("can read the files"), std::string::npos) << converted.Errors;
        EXPECT_EQ(PdfPages(folder + "/include-picture.pdf"), 1);
        EXPECT_TRUE(PdfPictures(folder + "/include-picture.pdf").empty());
    }
}

}  // namespace
