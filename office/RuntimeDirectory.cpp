#include "RuntimeDirectory.h"

#include "platform/TemporaryFolder.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane {

std::string UserRuntimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string path = runtime && *runtime ? std::string(runtime) + "/kestrovane"
                                                 : detail::TemporaryDirectory() + "/kestrovane-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKestrovane("Cannot create the folder " + path + ": " + std::strerror(errno));
    // In a shared temporary folder the name may have been taken first by someone else.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0)
        throw EKestrovane("The folder " + path + " is not this user's own private folder; remove it or set XDG_RUNTIME_DIR");
    return path;
}

}  // namespace kestrovane
