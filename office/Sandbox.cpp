#include "Sandbox.h"

#include "Spawn.h"
#include "TemporaryDirectory.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrovane {

namespace {

namespace fs = std::filesystem;

// Read-only, where they exist: what the office and fontconfig read besides /usr. The rest of
// /etc (host keys, other services' configuration) stays out of sight.
constexpr const char* KSystemFiles[] = {
    "/etc/fonts", "/etc/libreoffice", "/etc/ld.so.cache", "/etc/localtime", "/var/cache/fontconfig",
};

// The top-level folders of the system's programs: links into /usr on most systems today.
constexpr const char* KProgramFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64"};

std::string AccountName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_name ? entry->pw_name : "office";
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw EKestrovane("Cannot write " + path.string());
}

// The office installation when it lies outside /usr (an installation into /opt).
std::string OfficeInstallationOutsideUsr() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::error_code error;
        const fs::path office = fs::canonical(fs::path(folder) / "soffice", error);
        if (error) continue;
        const fs::path installation = office.parent_path().parent_path();
        return installation.string().rfind("/usr/", 0) == 0 ? std::string() : installation.string();
    }
    return {};
}

std::string ReadAll(const std::string& fileName) {
    std::ifstream in(fileName);
    std::ostringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    return result;
}

// Runs the confined `true` in a folder of its own: the exit status, or why it did not start.
bool Succeeds(TConfinement level, const std::string& scratch, std::string& reason) {
    const std::string folder = scratch + "/" + (level == TConfinement::Full ? "full" : "network");
    fs::create_directories(folder + "/profile");
    PrepareSandboxFolder(folder);
    TSpawn spawn;
    spawn.Arguments = ConfinedCommand(level, {folder, folder + "/profile", true, -1}, {"true"});
    spawn.Log = folder + "/output";
    int failed = 0;
    const pid_t child = Spawn(spawn, failed);
    if (failed != 0) {
        reason = spawn.Arguments.front() + ": " + std::strerror(failed);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    const std::string output = ReadAll(spawn.Log);
    reason = output.empty() ? spawn.Arguments.front() + " failed" : output;
    return false;
}

TSandboxSupport Probe() {
    std::string scratch = TemporaryDirectory() + "/kestrovane-sandbox-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr)
        return {TConfinement::None, std::string("cannot create a temporary folder: ") + std::strerror(errno)};
    TSandboxSupport support;
    std::string fullRefused, networkRefused;
    if (Succeeds(TConfinement::Full, scratch, fullRefused)) {
        support.Level = TConfinement::Full;
    } else if (Succeeds(TConfinement::NetworkOnly, scratch, networkRefused)) {
        support = {TConfinement::NetworkOnly, "bubblewrap could not confine its files (" + fullRefused + ")"};
    } else {
        support = {TConfinement::None, "neither bubblewrap (" + fullRefused + ") nor unshare (" + networkRefused +
                                           ") could give it a network namespace"};
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return support;
}

}  // namespace

const TSandboxSupport& SandboxSupport() {
    static const TSandboxSupport support = Probe();
    return support;
}

std::string SandboxTemporaryFolder(const std::string& folder) { return folder + "/tmp"; }

void PrepareSandboxFolder(const std::string& folder) {
    const std::string temporary = SandboxTemporaryFolder(folder);
    if (::mkdir(temporary.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKestrovane("Cannot create the folder " + temporary + ": " + std::strerror(errno));
    // The office looks its user up, and names its pipe after the user id it finds.
    const std::string name = AccountName();
    const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
    WriteFile(fs::path(folder) / "passwd", name + ":x:" + uid + ":" + gid + "::/tmp:/usr/sbin/nologin\n");
    WriteFile(fs::path(folder) / "group", name + ":x:" + gid + ":\n");
}

std::vector<std::string> ConfinedCommand(TConfinement level, const TSandboxLayout& layout,
                                         const std::vector<std::string>& command) {
    std::vector<std::string> arguments;
    if (level == TConfinement::NetworkOnly) {
        arguments = {"unshare", "--net"};
        // A user of the same id inside, so that the office names its pipe as this user's.
        if (::geteuid() != 0) arguments.insert(arguments.begin() + 1, {"--user", "--map-current-user"});
        arguments.push_back("--");
    } else if (level == TConfinement::Full) {
        arguments = {"bwrap", "--unshare-all", "--new-session", "--die-with-parent"};
        if (!layout.IsolateNetwork) arguments.push_back("--share-net");
        if (layout.InfoDescriptor >= 0) arguments.insert(arguments.end(), {"--info-fd", std::to_string(layout.InfoDescriptor)});
        arguments.insert(arguments.end(), {"--ro-bind", "/usr", "/usr"});
        for (const char* folder : KProgramFolders) {
            std::error_code error;
            if (fs::is_symlink(folder, error))
                arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(folder).string(), folder});
            else if (fs::is_directory(folder, error))
                arguments.insert(arguments.end(), {"--ro-bind", folder, folder});
        }
        if (const std::string office = OfficeInstallationOutsideUsr(); !office.empty())
            arguments.insert(arguments.end(), {"--ro-bind", office, office});
        for (const char* path : KSystemFiles) arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
        arguments.insert(arguments.end(), {"--ro-bind", layout.Folder + "/passwd", "/etc/passwd",
                                           "--ro-bind", layout.Folder + "/group", "/etc/group",
                                           "--proc", "/proc", "--dev", "/dev",
                                           "--bind", SandboxTemporaryFolder(layout.Folder), "/tmp",
                                           "--bind", layout.Profile, layout.Profile,
                                           "--setenv", "HOME", "/tmp", "--setenv", "TMPDIR", "/tmp",
                                           "--chdir", "/tmp", "--"});
    }
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

}  // namespace kestrovane
