#include "Sandbox.h"

#include "LayoutInputs.h"
#include "OfficeIdentity.h"
#include "SharedCache.h"
#include "Spawn.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// Read-only, where they exist: what the office and fontconfig read besides /usr. The rest of
// /etc (host keys, other services' configuration) stays out of sight.
constexpr const char* KSystemFiles[] = {
    "/etc/fonts", "/etc/libreoffice", "/etc/ld.so.cache", "/etc/localtime", "/var/cache/fontconfig",
};

// Inside, where the server's fontconfig finds the user's fonts by their paths outside.
constexpr const char* KFontConfigInside = "/etc/kestrovane-fonts.conf";

constexpr const char* KDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};

// The top-level folders of the system's programs: links into /usr on most systems today.
constexpr const char* KProgramFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64"};

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw EKestrovane("Cannot write " + path.string());
}

// Runs the confined `true`: the namespaces and the system's folders, without a server's own.
bool Succeeds(TConfinement level, std::string& reason) {
    const TOfficeAccount account = ClaimOwnAccount();
    TSandboxLayout layout;
    layout.Account = account.Identity;
    TSpawn spawn;
    spawn.Arguments = ConfinedCommand(level, layout, {"true"});
    spawn.Log = "/dev/null";
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    spawn.Errors = output[1];
    int failed = 0;
    const pid_t child = Spawn(spawn, failed);
    ::close(output[1]);
    std::string said;
    char piece[512];
    for (ssize_t got; (got = ::read(output[0], piece, sizeof piece)) > 0;) said.append(piece, static_cast<std::size_t>(got));
    ::close(output[0]);
    if (failed != 0) {
        reason = spawn.Arguments.front() + ": " + std::strerror(failed);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    reason = said.empty() ? spawn.Arguments.front() + " failed" : said;
    return false;
}

TSandboxSupport Probe() {
    std::string fullRefused, networkRefused;
    if (Succeeds(TConfinement::Full, fullRefused)) return {TConfinement::Full, ""};
    if (Succeeds(TConfinement::NetworkOnly, networkRefused))
        return {TConfinement::NetworkOnly, "bubblewrap could not confine its files (" + fullRefused + ")"};
    return {TConfinement::None, "neither bubblewrap (" + fullRefused + ") nor unshare (" + networkRefused +
                                    ") could give it a network namespace"};
}

}  // namespace

const TSandboxSupport& SandboxSupport() {
    static const TSandboxSupport support = Probe();
    return support;
}

std::string SandboxTemporaryFolder(const std::string& folder) { return folder + "/tmp"; }

std::string ServerFontConfig(const std::string& folder) { return folder + "/fonts.conf"; }

void PrepareSandboxFolder(const std::string& folder, const TOfficeIdentity& identity) {
    const std::string temporary = SandboxTemporaryFolder(folder);
    if (::mkdir(temporary.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKestrovane("Cannot create the folder " + temporary + ": " + std::strerror(errno));
    // The office looks its user up, and names its pipe after the user id it finds.
    const std::string uid = std::to_string(identity.Uid), gid = std::to_string(identity.Gid);
    WriteFile(fs::path(folder) / "passwd", identity.Name + ":x:" + uid + ":" + gid + "::/tmp:/usr/sbin/nologin\n");
    WriteFile(fs::path(folder) / "group", identity.Name + ":x:" + gid + ":\n");
}

std::string DescribeSandbox(TConfinement level) {
    const std::string accounts = DescribeOfficeAccounts(level);
    if (accounts.empty()) return "office servers of root start only in a sandbox, which this machine refuses";
    std::string text = "office servers run as " + accounts + ", " +
                       (level == TConfinement::Full       ? "in a sandbox"
                        : level == TConfinement::NetworkOnly ? "with a network of their own only"
                                                             : "unconfined");
    for (const std::string& hidden : LayoutInputs().Hidden) text += "; hidden from them: " + hidden;
    return text;
}

std::vector<std::string> ConfinedCommand(TConfinement level, const TSandboxLayout& layout,
                                         const std::vector<std::string>& command) {
    // Never root inside, at any level: a root caller hands the server to an account of its own.
    std::vector<std::string> arguments = RunAs(layout.Account);
    if (level == TConfinement::NetworkOnly) {
        // A user of the same id inside, so that the office names its pipe as that user's. A new
        // user namespace fills the bounding set again: the capabilities kept across unshare's
        // exec let setpriv empty it, and they end with setpriv's own exec.
        arguments.insert(arguments.end(), {"unshare", "--user", "--map-current-user", "--net", "--keep-caps", "--",
                                           "setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all", "--"});
    } else if (level == TConfinement::Full) {
        arguments.insert(arguments.end(), {"bwrap", "--unshare-all", "--cap-drop", "ALL"});
        if (!layout.IsolateNetwork) arguments.push_back("--share-net");
        arguments.insert(arguments.end(), {"--ro-bind", "/usr", "/usr"});
        for (const char* folder : KProgramFolders) {
            std::error_code error;
            if (fs::is_symlink(folder, error))
                arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(folder).string(), folder});
            else if (fs::is_directory(folder, error))
                arguments.insert(arguments.end(), {"--ro-bind", folder, folder});
        }
        // An installation into /opt.
        if (const std::string office = OfficeInstallation(); !office.empty() && office.rfind("/usr/", 0) != 0)
            arguments.insert(arguments.end(), {"--ro-bind", office, office});
        for (const char* path : KSystemFiles) arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
        // No terminal device: the sandbox stays in the caller's process group (so that a stop
        // reaches every process of it), and so in its session, whose terminal the office must
        // not be able to open and type into.
        arguments.insert(arguments.end(), {"--proc", "/proc", "--tmpfs", "/dev/shm"});
        for (const char* device : KDevices) arguments.insert(arguments.end(), {"--dev-bind", device, device});
        if (!layout.Folder.empty())
            arguments.insert(arguments.end(), {"--ro-bind", layout.Folder + "/passwd", "/etc/passwd",
                                               "--ro-bind", layout.Folder + "/group", "/etc/group",
                                               "--bind", SandboxTemporaryFolder(layout.Folder), "/tmp",
                                               "--ro-bind", ServerFontConfig(layout.Folder), KFontConfigInside,
                                               "--bind", layout.Profile, layout.Profile,
                                               "--setenv", "FONTCONFIG_FILE", KFontConfigInside,
                                               "--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp",
                                               "--chdir", "/tmp"});
        // Last: a path of them may lie in a folder that the server's own /tmp would cover.
        const TLayoutInputs& inputs = LayoutInputs();
        for (const auto* paths : {&inputs.PaperFiles, &inputs.FontFolders, &inputs.FontConfigFiles, &inputs.FontCaches})
            for (const std::string& path : *paths) arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
        if (inputs.MainFontConfig.rfind("/etc/fonts/", 0) != 0)
            arguments.insert(arguments.end(), {"--ro-bind-try", inputs.MainFontConfig, inputs.MainFontConfig});
        arguments.push_back("--");
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

std::string UnconfinedServerWarning(const TServerAddress& address) {
    return address.Describe() +
           " is not confined by this tool: its operator should run it in a sandbox (no network, no users' files) "
           "with the office profile settings of \"Documents from strangers\" in docs/security.md";
}

}  // namespace kestrovane::office
