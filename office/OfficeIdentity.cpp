#include "OfficeIdentity.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace kestrovane {

namespace {

constexpr const char* KOwnAccount = "kestrovane-office";
constexpr const char* KFallbackAccount = "nobody";

TOfficeIdentity Choose() {
    const uid_t self = ::geteuid();
    if (self != 0) {
        const passwd* entry = ::getpwuid(self);
        return {self, ::getegid(), entry && entry->pw_name ? entry->pw_name : "office", false};
    }
    for (const char* name : {KOwnAccount, KFallbackAccount})
        if (const passwd* entry = ::getpwnam(name); entry && entry->pw_uid != 0)
            return {entry->pw_uid, entry->pw_gid, name, true};
    // Debian's and most systems' "nobody", when the account database names none.
    return {65534, 65534, KFallbackAccount, true};
}

}  // namespace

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

}  // namespace kestrovane
