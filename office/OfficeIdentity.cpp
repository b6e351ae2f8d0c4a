#include "OfficeIdentity.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::office {

namespace {

constexpr const char* KOwnAccount = "kestrovane-office";
// Where systems leave user ids to services made up as they start; none of them an account.
constexpr uid_t KUnnamedIds[] = {61184, 65519};

TOfficeIdentity Choose() {
    const uid_t self = ::geteuid();
    if (self != 0) {
        const passwd* entry = ::getpwuid(self);
        return {self, ::getegid(), entry && entry->pw_name ? entry->pw_name : "office", false};
    }
    if (const passwd* entry = ::getpwnam(KOwnAccount); entry && entry->pw_uid != 0)
        return {entry->pw_uid, entry->pw_gid, KOwnAccount, true};
    // Not "nobody", which other services run as: they could reach the servers' files and pipes.
    for (uid_t id = KUnnamedIds[0]; id <= KUnnamedIds[1]; ++id)
        if (!::getpwuid(id) && !::getgrgid(static_cast<gid_t>(id))) return {id, static_cast<gid_t>(id), KOwnAccount, true};
    throw EKestrovane("No user id is free for the office servers: create the account " + std::string(KOwnAccount));
}

bool Allows(const struct stat& status, const TOfficeIdentity& identity, mode_t ownerBits) {
    if (status.st_uid == identity.Uid) return (status.st_mode & ownerBits) == ownerBits;
    if (status.st_gid == identity.Gid) return (status.st_mode & (ownerBits >> 3)) == (ownerBits >> 3);
    return (status.st_mode & (ownerBits >> 6)) == (ownerBits >> 6);
}

// Every folder on the way must let it pass, and the last one allow what is asked.
bool OfficeMay(const std::string& path, mode_t fileBits, mode_t folderBits) {
    const TOfficeIdentity& identity = OfficeIdentity();
    std::filesystem::path walked = "/";
    struct stat status {};
    for (const std::filesystem::path& part : std::filesystem::path(path).relative_path()) {
        if (::stat(walked.c_str(), &status) != 0 || !Allows(status, identity, S_IXUSR)) return false;
        walked /= part;
    }
    if (::stat(walked.c_str(), &status) != 0) return false;
    return Allows(status, identity, S_ISDIR(status.st_mode) ? folderBits : fileBits);
}

}  // namespace

bool OfficeMayRead(const std::string& path) {
    if (!OfficeIdentity().Dropped) return ::access(path.c_str(), R_OK) == 0;
    return OfficeMay(path, S_IRUSR, S_IRUSR | S_IXUSR);
}

bool OfficeMayEnter(const std::string& folder) {
    if (!OfficeIdentity().Dropped) return ::access(folder.c_str(), X_OK) == 0;
    return OfficeMay(folder, 0, S_IXUSR);
}

std::string TOfficeIdentity::Describe() const { return "user " + Name + " (uid " + std::to_string(Uid) + ")"; }

const TOfficeIdentity& OfficeIdentity() {
    static const TOfficeIdentity identity = Choose();
    return identity;
}

std::vector<std::string> RunAsOfficeIdentity() {
    const TOfficeIdentity& identity = OfficeIdentity();
    if (!identity.Dropped) return {};
    return {"setpriv", "--reuid=" + std::to_string(identity.Uid), "--regid=" + std::to_string(identity.Gid),
            "--clear-groups", "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all", "--"};
}

void HandToOffice(const std::string& path) {
    const TOfficeIdentity& identity = OfficeIdentity();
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
