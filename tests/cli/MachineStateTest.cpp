// What the office servers of the tool and the library leave on the machine for its other users.
// The first office to start on a machine makes the machine's shared caches (LibreOffice's shared
// extension cache, fontconfig's cache) with the modes that its umask gives; each case plays a
// machine in a mount namespace of its own, so that the real machine's caches stay as they are.
#include "Background.h"
#include "Files.h"
#include "Pdf.h"
#include "RefusingSandbox.h"
#include "Skip.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

using namespace kestrovane::test;
using namespace kestrovane::harness;
namespace fs = std::filesystem;

namespace {

// The folder that the installation's link leads to (on Debian, under /var/spool/libreoffice).
std::string SharedExtensionCache() {
    return fs::canonical("/usr/lib/libreoffice/share/uno_packages/cache").string();
}

// The command run in a mount namespace of its own, after the shell commands prepare.
TProcessResult InMachineOfItsOwn(const std::string& prepare, const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                          "set -e\n" + prepare + "\nexec \"$@\"", "sh"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProcess(arguments);
}

// As a fresh install leaves them: the package's empty extension cache folder, no font cache.
const std::string KFreshCaches = "mount -t tmpfs -o mode=755 tmpfs " + SharedExtensionCache() +
                                 "\nmount -t tmpfs -o mode=755 tmpfs /var/cache/fontconfig";

class MachineState : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) KESTROVANE_SKIP("not-root", "only root can make a mount namespace and become other users");
    }
};

// Started by root under the strictest umask, the first office of the machine leaves every
// cache it made readable by all, and the machine's own office converts for other users after it.
TEST_F(MachineState, TheFirstOfficeLeavesTheSharedCachesReadableByEveryUser) {
    const TProcessResult result = InMachineOfItsOwn(
        KFreshCaches, {"sh", "-c",
                       "(umask 077 && \"$0\") && find \"$1\" /var/cache/fontconfig -mindepth 1 -printf '%y %m %p\\n' "
                       "&& \"$2\"",
                       KESTROVANE_UNCONFINED_OFFICE, SharedExtensionCache(), KESTROVANE_SOURCE_DIR "/scripts/office-for-others.sh"});
    ASSERT_EQ(result.ExitCode, 0) << result.Output << result.Errors;
    std::istringstream lines(result.Output);
    int made = 0, fontCaches = 0;
    bool extensions = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch entry;
        if (!std::regex_match(line, entry, std::regex("([df]) ([0-7]+) (.*)"))) continue;
        ++made;
        const unsigned mode = std::stoul(entry[2], nullptr, 8);
        const unsigned everyone = entry[1] == "d" ? 05 : 04;
        EXPECT_EQ(mode & everyone, everyone) << line;
        extensions = extensions || entry[3] == SharedExtensionCache() + "/uno_packages";
        fontCaches += entry[3].str().rfind("/var/cache/fontconfig/", 0) == 0;
    }
    // Else the check saw nothing to check.
    EXPECT_TRUE(extensions) << result.Output;
    EXPECT_GT(fontCaches, 0) << result.Output;
    EXPECT_NE(result.Output.find("the machine's office converts as nobody"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("the machine's office converts as kestrovane-office"), std::string::npos) << result.Output;
}

// A cache that an older version left unreadable, where the office's user would see it (no
// sandbox): the tool says so in one line that names the folder and its mend, for a server of
// the run and for a warm one, instead of the office's abort.
TEST_F(MachineState, AnUnreadableSharedCacheIsNamedInOneLineWithItsMend) {
    const std::string cache = SharedExtensionCache();
    const std::string refusing = RefusingSandboxPrograms();
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--keep-server", "0"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(options.empty() ? "warm" : "for the run");
        const std::string runtime = FreshDirectory();
        fs::permissions(runtime, fs::perms::owner_all);
        // Root's servers outside a sandbox run only as the shared account, and only when asked to.
        std::vector<std::string> command = {"env", "PATH=" + refusing + ":" + std::getenv("PATH"), "XDG_RUNTIME_DIR=" + runtime,
                                            "KESTROVANE_SHARED_OFFICE_ACCOUNT=1",
                                            "XDG_CACHE_HOME=" + FreshDirectory(), "TMPDIR=" + FreshDirectory(), KESTROVANE_TOOL,
                                            "convert", CorpusFile("tables.docx"), "-o", FreshDirectory() + "/tables.pdf"};
        command.insert(command.end(), options.begin(), options.end());
        const TProcessResult result = InMachineOfItsOwn(
            "mount -t tmpfs -o mode=755 tmpfs " + cache + "\nmkdir -m 700 " + cache + "/uno_packages", command);
        EXPECT_EQ(result.ExitCode, 1) << result.Errors;
        const std::string said = std::regex_replace(
            result.Errors, std::regex("kestrovane: (the office server runs with the network reachable|not using 127\\.0\\.0\\.1:8100)[^\n]*\n"), "");
        EXPECT_TRUE(std::regex_match(said, std::regex("kestrovane: [^\n]*the machine's shared extension cache " + cache +
                                                      "/uno_packages is not readable by it [^\n]*; mend it as root: chmod -R a\\+rX " +
                                                      cache + "\n")))
            << result.Errors;
    }
    fs::remove_all(refusing);
}

}  // namespace
