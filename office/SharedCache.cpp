#include "SharedCache.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::office {

namespace fs = std::filesystem;

std::string OfficeInstallation() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::error_code error;
        const fs::path office = fs::canonical(fs::path(folder) / "soffice", error);
        if (!error) return office.parent_path().parent_path().string();
    }
    return {};
}

void RequireReadableSharedCache(const TOfficeIdentity& office) {
    if (!office.Dropped && ::geteuid() == 0) return;
    const std::string installation = OfficeInstallation();
    if (installation.empty()) return;
    // Through the link that distributions make to a folder under /var.
    std::error_code error;
    const fs::path cache = fs::canonical(fs::path(installation) / "share/uno_packages/cache", error);
    if (error) return;
    const auto unreadable = [](const fs::path& path, bool folder) {
        struct stat status {};
        // Missing, the office makes it; one that this process may not even look at is unreadable.
        if (::stat(path.c_str(), &status) != 0) return errno != ENOENT;
        return !OfficeMayRead(path.string()) || (folder && !OfficeMayEnter(path.string()));
    };
    for (const auto& [path, folder] : {std::pair{cache, true}, {cache / "uno_packages", true},
                                       {cache / "uno_packages" / "stamp.sys", false}})
        if (unreadable(path, folder))
            throw EKestrovane("The office cannot start as " + (office.Dropped ? office.Describe() : "this user") +
                              ": the machine's shared extension cache " + path.string() +
                              " is not readable by it (an office started as root under a private umask made it so); "
                              "mend it as root: chmod -R a+rX " + cache.string());
}

}  // namespace kestrovane::office
