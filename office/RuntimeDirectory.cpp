#include "RuntimeDirectory.h"

#include "platform/TemporaryFolder.h"

#include <kestrovane/Errors.h>

#include <cerrno>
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
    std::string cache = Variable("XDG_CACHE_HOME");
    if (cache.empty() && !Variable("HOME").empty()) cache = Variable("HOME") + "/.cache";
    if (cache.empty()) return TemporaryDirectory() + "/kestrovane-" + std::to_string(::geteuid());
    std::error_code ignored;
    std::filesystem::create_directories(cache + "/kestrovane", ignored);
    return cache + "/kestrovane/run-" + HostName();
}

}  // namespace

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
