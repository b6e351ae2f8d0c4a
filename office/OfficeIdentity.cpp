#include "OfficeIdentity.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::office {

namespace {

constexpr const char* KAccountName = "kestrovane-office";
constexpr const char* KSharedAccountAllowed = "KESTROVANE_SHARED_OFFICE_ACCOUNT";
// Where systems leave user ids to services made up as they start; none of them an account.
// Not "nobody", which other services run as: they could reach the servers' files and pipes.
constexpr uid_t KFirstId = 61184, KLastId = 65519;
// Root's alone: an id is a server's while it holds the lock of the file named after it.
constexpr const char* KClaimsFolder = "/run/kestrovane-office";

TOfficeIdentity ProcessIdentity() {
    const uid_t self = ::geteuid();
    const passwd* entry = ::getpwuid(self);
    return {self, ::getegid(), entry && entry->pw_name ? entry->pw_name : "office", false};
}

TDescriptor OpenClaimsFolder() {
    if (::mkdir(KClaimsFolder, 0700) != 0 && errno != EEXIST)
        throw EKestrovane(std::string("Cannot create the folder ") + KClaimsFolder + ": " + std::strerror(errno));
    TDescriptor folder(::open(KClaimsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.Handle() < 0 || ::fstat(folder.Handle(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 022) != 0)
        throw EKestrovane(std::string("The folder ") + KClaimsFolder + " is not root's own; remove it");
    return folder;
}

// The ids of the range that a process runs as: a server whose claim ended before it did.
std::set<uid_t> IdsInUse() {
    std::set<uid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                for (uid_t id; fields >> id;)
                    if (id >= KFirstId && id <= KLastId) ids.insert(id);
                break;
            }
    }
    return ids;
}

// What any account of root's servers may do: the mode bits of others, as a user who owns none of
// the files along the path and is in none of their groups (its own folder is never on a path asked).
bool StrangerMay(const std::string& path, mode_t fileBits, mode_t folderBits) {
    const auto others = [](const struct stat& status, mode_t ownerBits) {
        return (status.st_mode & (ownerBits >> 6)) == (ownerBits >> 6);
    };
    std::filesystem::path walked = "/";
    struct stat status {};
    for (const std::filesystem::path& part : std::filesystem::path(path).relative_path()) {
        if (::stat(walked.c_str(), &status) != 0 || !others(status, S_IXUSR)) return false;
        walked /= part;
    }
    if (::stat(walked.c_str(), &status) != 0) return false;
    return others(status, S_ISDIR(status.st_mode) ? folderBits : fileBits);
}

bool SharedAccountAllowed() {
    const char* allowed = std::getenv(KSharedAccountAllowed);
    return allowed && std::string(allowed) == "1";
}

TOfficeIdentity SharedAccount() {
    const passwd* entry = ::getpwnam(KAccountName);
    if (!entry || entry->pw_uid == 0)
        throw EKestrovane(std::string("The account ") + KAccountName + " that " + KSharedAccountAllowed +
                          " asks for is missing: useradd --system --no-create-home " + KAccountName);
    return {entry->pw_uid, entry->pw_gid, KAccountName, true};
}

}  // namespace

TOfficeAccount ClaimOwnAccount() {
    if (::geteuid() != 0) return {ProcessIdentity(), TDescriptor()};
    const TDescriptor folder = OpenClaimsFolder();
    const std::set<uid_t> running = IdsInUse();
    for (uid_t id = KFirstId; id <= KLastId; ++id) {
        if (running.count(id)) continue;
        TDescriptor claim(::openat(folder.Handle(), std::to_string(id).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (claim.Handle() < 0 || ::flock(claim.Handle(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::getpwuid(id) || ::getgrgid(static_cast<gid_t>(id))) continue;
        return {{id, static_cast<gid_t>(id), KAccountName, true}, std::move(claim)};
    }
    throw EKestrovane("No user id from " + std::to_string(KFirstId) + " to " + std::to_string(KLastId) +
                      " is free for another office server");
}

TOfficeAccount ClaimOfficeAccount(TConfinement level) {
    if (::geteuid() != 0 || level == TConfinement::Full) return ClaimOwnAccount();
    if (!SharedAccountAllowed())
        throw EKestrovane("Root's office servers run only in a sandbox, each as an account of its own, which this "
                          "machine refuses (" + SandboxSupport().Reason + "); outside it they would share one account, "
                          "through which a document's server could reach the others' files and pipes: set " +
                          KSharedAccountAllowed + "=1 to run them so");
    return {SharedAccount(), TDescriptor()};
}

bool IsOfficeAccount(uid_t owner) {
    if (owner == ::geteuid()) return true;
    if (::geteuid() != 0) return false;
    const passwd* shared = ::getpwnam(KAccountName);
    return (owner >= KFirstId && owner <= KLastId) || (shared && shared->pw_uid == owner);
}

std::string DescribeOfficeAccounts(TConfinement level) {
    if (::geteuid() != 0) return ProcessIdentity().Describe();
    if (level == TConfinement::Full) return "accounts of their own (user ids from " + std::to_string(KFirstId) + ")";
    if (SharedAccountAllowed()) return SharedAccount().Describe();
    return {};
}

bool OfficeMayRead(const std::string& path) {
    if (::geteuid() != 0) return ::access(path.c_str(), R_OK) == 0;
    return StrangerMay(path, S_IRUSR, S_IRUSR | S_IXUSR);
}

bool OfficeMayEnter(const std::string& folder) {
    if (::geteuid() != 0) return ::access(folder.c_str(), X_OK) == 0;
    return StrangerMay(folder, 0, S_IXUSR);
}

std::string TOfficeIdentity::Describe() const { return "user " + Name + " (uid " + std::to_string(Uid) + ")"; }

std::vector<std::string> RunAs(const TOfficeIdentity& identity) {
    if (!identity.Dropped) return {};
    return {"setpriv", "--reuid=" + std::to_string(identity.Uid), "--regid=" + std::to_string(identity.Gid),
            "--clear-groups", "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all", "--"};
}

void HandToOffice(const std::string& path, const TOfficeIdentity& identity) {
    if (!identity.Dropped) return;
    const auto give = [&](const std::filesystem::path& file) {
        if (::lchown(file.c_str(), identity.Uid, identity.Gid) != 0)
            throw EKestrovane("Cannot give " + file.string() + " to the office's " + identity.Describe() + ": " +
                              std::strerror(errno));
    };
    give(path);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

}  // namespace kestrovane::office
