#include "RuntimeDirectory.h"

#include "platform/TemporaryFolder.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::office {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

// Process ids and locks mean nothing on another machine that shares the home folder.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 && *name ? name : "localhost";
}

// Under the user's own folders, where nobody else can create a name first; a shared
// temporary folder only for a user without any.
std::string ChooseFolder() {
    if (const std::string runtime = Variable("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/kestrovane";
    const std::string cache = UserCacheFolder();
    if (cache.empty()) return TemporaryDirectory() + "/kestrovane-" + std::to_string(::geteuid());
    return cache + "/run-" + HostName();
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Made with mode 700 when missing, whatever the umask.
void MakePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKestrovane("Cannot create the folder " + path + ": " + std::strerror(errno));
}

// This user's, and no other user may write into it; a link is followed for the cache's root
// alone, which the user may keep elsewhere.
void RequireOwnFolder(const std::string& path, bool followLink) {
    struct stat status {};
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0 || !S_ISDIR(status.st_mode))
        throw EKestrovane("The folder " + path + " is missing or not a folder");
    if (status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
        throw EKestrovane("The folder " + path + " (owner uid " + std::to_string(status.st_uid) + ", mode " +
                          Octal(status.st_mode) + ") is not this user's alone: another user could put his own files "
                          "in its place, so nothing in it is used; make it this user's with mode 700, or remove it");
}

}  // namespace

std::string UserCacheFolder() {
    std::string cache = Variable("XDG_CACHE_HOME");
    if (cache.empty() && !Variable("HOME").empty()) cache = Variable("HOME") + "/.cache";
    if (cache.empty()) return {};
    std::error_code error;
    if (!std::filesystem::exists(cache, error)) {
        std::filesystem::create_directories(std::filesystem::path(cache).parent_path(), error);
        MakePrivateFolder(cache);
    }
    RequireOwnFolder(cache, true);
    const std::string folder = cache + "/kestrovane";
    MakePrivateFolder(folder);
    RequireOwnFolder(folder, false);
    // Made with the umask by earlier versions; in a folder that only this user writes to, it is
    // this user's own.
    ::chmod(folder.c_str(), 0700);
    return folder;
}

void RequireOwnTree(const std::string& folder, const std::string& what) {
    RequireOwnFolder(folder, false);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || status.st_uid != ::geteuid())
            throw EKestrovane(entry.path().string() + " in " + what + " " + folder +
                              " is not this user's: another user put it there, so " + what + " is not used; remove it");
    }
}

std::string UserRuntimeDirectory() {
    const std::string path = ChooseFolder();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKestrovane("Cannot create the folder " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0)
        throw EKestrovane("The folder " + path + " is not this user's own private folder; remove it or set XDG_RUNTIME_DIR");
    return path;
}

}  // namespace kestrovane::office
