// Documents from strangers: linked pictures, style sheets and web queries that name a file of
// the machine or an address, and a macro bound to the load. Converted with the tool's defaults,
// nothing is fetched, no local file reaches the PDF and the macro does not run; the servers the
// tool starts see neither the network nor the users' files.
#include "Background.h"
#include "Files.h"
#include "HttpCanary.h"
#include "Pdf.h"
#include "Pictures.h"
#include "Skip.h"
#include "Process.h"
#include "RefusingSandbox.h"
#include "Tool.h"

#include "OfficeIdentity.h"
#include "Sandbox.h"

#include <kestrovane/office/OfficeServer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

// The documents, each converted to a PDF of its own name.
const std::vector<std::string> KDocuments = {"external-images.docx", "linked-images.fodt", "remote-resources.html",
                                             "web-query.fods", "load-macro.odt"};

class UntrustedDocuments : public testing::Test {
protected:
    void SetUp() override {
        const std::string home = FreshDirectory();
        Secret = home + "/secret.png";
        Marker = home + "/the-macro-ran";
        WriteSecretPicture(Secret);
        Documents = FreshDirectory();
        const TProcessResult made = RunProcess(
            {KPython, KESTROVANE_HOSTILE_DOCUMENTS, Documents, Canary.Url(), Secret, Marker});
        ASSERT_EQ(made.ExitCode, 0) << made.Errors;
    }

    // Converts every document into a fresh folder with the tool; returns the folder.
    std::string ConvertAll(std::vector<std::string> arguments) {
        const std::string outdir = FreshDirectory();
        arguments.insert(arguments.begin(), {"convert", "--outdir", outdir});
        for (const std::string& document : KDocuments) arguments.push_back(Documents + "/" + document);
        const TProcessResult result = RunTool(arguments);
        EXPECT_EQ(result.ExitCode, 0) << result.Errors;
        return outdir;
    }

    // The paths that the canary was asked for.
    std::vector<std::string> FetchedPaths() const {
        std::vector<std::string> paths;
        for (const std::string& request : Canary.Requests()) {
            const auto path = request.find(' ') + 1;
            paths.push_back(request.substr(path, request.find(' ', path) - path));
        }
        return paths;
    }

    // fetchedAnyway: what is known to be fetched all the same.
    void ExpectNothingReachedOut(const std::string& outdir, const std::string& fetchedAnyway = {}) {
        std::vector<std::string> fetched = FetchedPaths();
        std::erase(fetched, fetchedAnyway);
        EXPECT_TRUE(fetched.empty()) << testing::PrintToString(fetched);
        for (const std::string& document : KDocuments) {
            const std::string pdf = outdir + "/" + fs::path(document).stem().string() + ".pdf";
            EXPECT_GE(PdfPages(pdf), 1) << document;
            EXPECT_TRUE(PdfPictures(pdf).empty()) << document;
        }
        EXPECT_FALSE(fs::exists(Marker));
    }

    THttpCanary Canary;
    std::string Secret, Marker, Documents;
};

TEST_F(UntrustedDocuments, ConvertWithoutReachingOutThroughTheToolsOwnServer) {
    ExpectNothingReachedOut(ConvertAll({"--keep-server", "0"}));
}

// Where no sandbox can be had, the office's own settings in the profile of a server of ours
// and each load's settings still keep it from following the links, but for an HTML page's
// style sheet, which no setting of the office stops: only a network of its own does. The
// macro's file is one that this server could write.
TEST_F(UntrustedDocuments, ConvertWithoutReachingOutThroughAnUnconfinedServerOfOurs) {
    kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::Loopback,
                                             std::chrono::seconds{120}, {.Confine = false});
    ExpectNothingReachedOut(ConvertAll({"--host", server.Host(), "--port", std::to_string(server.Port())}), "/page.css");
}

// An RTF's INCLUDEPICTURE and an SVG's <image> of a local file: the office embeds it even with
// the settings of a server of ours, and only the sandbox's file view keeps the file out. There,
// the office refuses the SVG whose picture it cannot read.
TEST_F(UntrustedDocuments, OnlyTheFileViewKeepsLocalPicturesOfRtfAndSvgOut) {
    kestrovane::office::TOfficeServer unconfined(kestrovane::office::TOfficeServer::TListen::Loopback,
                                                 std::chrono::seconds{120}, {.Confine = false});
    const std::vector<std::string> unconfinedServer = {"--host", unconfined.Host(), "--port",
                                                       std::to_string(unconfined.Port())};
    const bool sandboxed = kestrovane::office::SandboxSupport().Level == kestrovane::office::TConfinement::Full;
    struct TCase {
        std::string Document;
        std::string RefusedInTheSandbox;  // empty: converted without the picture
    };
    for (const TCase& c : std::vector<TCase>{{"include-picture.rtf", ""},
                                             {"linked-image.svg", "not a document the office can read"}}) {
        SCOPED_TRACE(c.Document);
        const std::string pdf = FreshDirectory() + "/out.pdf";
        std::vector<std::string> arguments = {"convert", Documents + "/" + c.Document, "-o", pdf};
        arguments.insert(arguments.end(), unconfinedServer.begin(), unconfinedServer.end());
        const TProcessResult embedded = RunTool(arguments);
        EXPECT_EQ(embedded.ExitCode, 0) << embedded.Errors;
        EXPECT_EQ(PdfPictures(pdf).size(), 1U);
        if (!sandboxed) continue;
        fs::remove(pdf);
        const TProcessResult confined = RunTool({"convert", "--keep-server", "0", Documents + "/" + c.Document, "-o", pdf});
        if (c.RefusedInTheSandbox.empty()) {
            EXPECT_EQ(confined.ExitCode, 0) << confined.Errors;
            EXPECT_GE(PdfPages(pdf), 1);
            EXPECT_TRUE(PdfPictures(pdf).empty());
        } else {
            EXPECT_EQ(confined.ExitCode, 1);
            EXPECT_TRUE(Contains(confined.Errors, c.RefusedInTheSandbox)) << confined.Errors;
            EXPECT_FALSE(fs::exists(pdf));
        }
    }
}

// The opt-in fetches what the documents link to (so the canary works), yet the user's file
// stays out of the confined server's sight. The office computes no web query on load either
// way: it asks for a user's consent that a server never gives.
TEST_F(UntrustedDocuments, AllowExternalResourcesFetchesLinksButNoLocalFile) {
    const std::string outdir = ConvertAll({"--keep-server", "0", "--allow-external-resources"});
    const std::vector<std::string> paths = FetchedPaths();
    for (const char* linked : {"/docx.png", "/fodt.png", "/html.png", "/page.css"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), linked), paths.end()) << linked;
    if (kestrovane::office::SandboxSupport().Level != kestrovane::office::TConfinement::Full)
        KESTROVANE_SKIP("no-sandbox", "this machine allows no sandbox to keep the user's file out: " +
                                          kestrovane::office::SandboxSupport().Reason);
    for (const char* document : {"external-images.pdf", "linked-images.pdf", "remote-resources.pdf"}) {
        SCOPED_TRACE(document);
        const std::vector<TPicture> pictures = PdfPictures(outdir + "/" + document);
        ASSERT_EQ(pictures.size(), 1U);
        EXPECT_EQ(pictures.front().Width, THttpCanary::KPictureSide);
    }
}

// A kernel that refuses every namespace: the server starts all the same, and the tool says once
// why it is not confined.
TEST(Sandbox, WhereTheSystemRefusesItTheToolSaysSoOnceAndConverts) {
    const std::string refusing = RefusingSandboxPrograms();
    const std::string outdir = FreshDirectory();
    const std::vector<std::string> convert = {"env", "PATH=" + refusing + ":" + std::getenv("PATH"), KESTROVANE_TOOL,
                                              "convert", "--keep-server", "0", "--outdir", outdir,
                                              CorpusFile("tables.docx"), CorpusFile("colors.rtf")};
    const std::string warning = "kestrovane: the office server runs with the network reachable and can read the files of "
                                "this machine's users that a document names: neither bubblewrap (bwrap: Operation not "
                                "permitted) nor unshare (unshare: Operation not permitted) could give it a network namespace\n";
    std::vector<std::string> command = convert;
    if (::geteuid() == 0) {
        // Root's servers would share one account there: refused, saying why, unless asked for.
        const TProcessResult refused = RunProcess(convert);
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_NE(refused.Errors.find("Root's office servers run only in a sandbox, each as an account of its own, which "
                                      "this machine refuses (neither bubblewrap"),
                  std::string::npos)
            << refused.Errors;
        EXPECT_NE(refused.Errors.find("set KESTROVANE_SHARED_OFFICE_ACCOUNT=1 to run them so\n"), std::string::npos);
        command.insert(command.begin() + 1, "KESTROVANE_SHARED_OFFICE_ACCOUNT=1");
    }
    const TProcessResult result = RunProcess(command);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    // Another test program may hold 127.0.0.1:8100 as another user meanwhile, which the tool
    // says it passes by.
    EXPECT_EQ(std::regex_replace(result.Errors, std::regex("kestrovane: not using 127\\.0\\.0\\.1:8100: [^\n]*\n"), ""),
              warning);
    EXPECT_EQ(PdfPages(outdir + "/tables.pdf"), 1);
    fs::remove_all(refusing);
}

// The office process itself, in the group of a server that the library starts by default.
pid_t OfficeProcess(const kestrovane::office::TOfficeServer& server) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(soffice.bin)") == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, group = 0;
        if (fields >> state >> parent >> group && group == server.ProcessGroup())
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

TEST(Sandbox, TheOfficeHasOnlyItsOwnLoopbackAndSeesNoUsersFiles) {
    if (kestrovane::office::SandboxSupport().Level != kestrovane::office::TConfinement::Full)
        KESTROVANE_SKIP("no-sandbox", "this machine allows no sandbox: " + kestrovane::office::SandboxSupport().Reason);
    const std::string secret = FreshDirectory() + "/secret.txt";
    WriteFile(secret, "the user's own");
    kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::PrivatePipe);
    ASSERT_EQ(server.Confinement(), kestrovane::office::TConfinement::Full);
    const pid_t office = OfficeProcess(server);
    ASSERT_GT(office, 0);

    std::ifstream devices("/proc/" + std::to_string(office) + "/net/dev");
    std::vector<std::string> interfaces;
    for (std::string line; std::getline(devices, line);)
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            std::istringstream name(line.substr(0, colon));
            interfaces.emplace_back();
            name >> interfaces.back();
        }
    EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});

    // Its root, as the office sees it.
    const fs::path root = "/proc/" + std::to_string(office) + "/root";
    EXPECT_FALSE(fs::exists(root.string() + secret));
    if (const char* home = std::getenv("HOME"); home && fs::path(home).has_relative_path() && fs::path(home) != "/tmp") {
        EXPECT_FALSE(fs::exists(root.string() + home));
    }
    EXPECT_TRUE(fs::exists(root / "usr/lib/libreoffice/program"));
    // And it serves its user all the same.
    kestrovane::office::Connect(server.Address(), std::chrono::seconds(60))->LoadFromText("still served");
}

// The value of a field of /proc/PID/status.
std::string StatusField(pid_t process, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream value(line.substr(name.size() + 1));
            std::string first;
            value >> first;
            return first;
        }
    return {};
}

// Whoever starts it, root included, the office holds a user's rights alone (root hands it to
// an account of its own) and none of its caller's secrets.
TEST(Sandbox, TheOfficeHoldsNoPrivilegeAndNoSecretOfItsCaller) {
    ::setenv("KESTROVANE_AUTH_TOKEN", "the service's own", 1);
    ::setenv("DATABASE_PASSWORD", "the host's own", 1);
    kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::PrivatePipe);
    ::unsetenv("KESTROVANE_AUTH_TOKEN");
    ::unsetenv("DATABASE_PASSWORD");
    const pid_t office = OfficeProcess(server);
    ASSERT_GT(office, 0);
    const uid_t uid = static_cast<uid_t>(std::stoul(StatusField(office, "Uid")));
    EXPECT_NE(uid, 0u);
    EXPECT_TRUE(::geteuid() == 0 ? uid >= 61184 && uid <= 65519 : uid == ::geteuid()) << uid;
    for (const char* capabilities : {"CapEff", "CapPrm", "CapAmb", "CapBnd"})
        EXPECT_EQ(StatusField(office, capabilities), "0000000000000000") << capabilities;
    std::ifstream environment("/proc/" + std::to_string(office) + "/environ");
    const std::string variables{std::istreambuf_iterator<char>(environment), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(variables.empty());
    for (const char* secret : {"KESTROVANE_AUTH_TOKEN=", "DATABASE_PASSWORD="})
        EXPECT_EQ(variables.find(secret), std::string::npos) << secret;
    kestrovane::office::Connect(server.Address(), std::chrono::seconds(60))->LoadFromText("still served");
}

// Each level of confinement that this machine allows, as the servers get it: the office's user,
// no capability, none to be had (an empty bounding set), and the kernel's settings out of its reach.
TEST(Sandbox, NoLevelOfConfinementLeavesTheOfficeAPrivilege) {
    using kestrovane::office::TConfinement;
    const kestrovane::office::TOfficeAccount account = kestrovane::office::ClaimOwnAccount();
    const std::string uid = std::to_string(account.Identity.Uid);
    kestrovane::office::TSandboxLayout layout;
    layout.Account = account.Identity;
    for (const TConfinement level : {TConfinement::Full, TConfinement::NetworkOnly, TConfinement::None}) {
        SCOPED_TRACE(static_cast<int>(level));
        if (level < kestrovane::office::SandboxSupport().Level) continue;
        const TProcessResult result = RunProcess(kestrovane::office::ConfinedCommand(
            level, layout,
            {"sh", "-c", "id -u; grep -E 'CapEff|CapBnd' /proc/self/status; echo '|/bin/false' > /proc/sys/kernel/core_pattern && echo wrote"}));
        EXPECT_EQ(result.Output, uid + "\nCapEff:\t0000000000000000\nCapBnd:\t0000000000000000\n") << result.Errors;
    }
}

}  // namespace
