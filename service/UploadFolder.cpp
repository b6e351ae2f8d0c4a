#include "UploadFolder.h"

#include "platform/SafeName.h"
#include "platform/TemporaryFolder.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrovane::service {

namespace {

const std::string KPrefix = "kestrovane-serve-";

// The owner's process id in "kestrovane-serve-PID-XXXXXX", or 0.
pid_t Owner(const std::string& name) {
    if (name.rfind(KPrefix, 0) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + KPrefix.size(), &end, 10);
    return pid > 0 && *end == '-' ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

TUploadFolder::TUploadFolder() {
    std::string pattern = TemporaryDirectory() + "/" + KPrefix + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes it mode 0700.
    if (!::mkdtemp(buffer.data()))
        throw EKestrovane("Cannot create a folder for the uploads in \"" + pattern + "\": " + std::strerror(errno));
    FPath = buffer.data();
}

TUploadFolder::~TUploadFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

// A process id may be taken again by another process: its folders then wait for that one's end.
int SweepAbandonedUploads(pid_t owner) {
    int removed = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryDirectory(), failed)) {
        const pid_t found = Owner(entry.path().filename().string());
        struct stat status {};
        if (found <= 0 || ::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        if (owner ? found != owner : ::kill(found, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(entry.path(), ignored) > 0) ++removed;
    }
    return removed;
}

// The office folder's rule, and no quote: the name goes into a Content-Disposition header.
std::string SafeClientName(const std::string& name) {
    std::string safe = SafeFileName(name);
    std::replace(safe.begin(), safe.end(), '"', '_');
    safe.erase(0, safe.find_first_not_of(' '));
    return safe.empty() ? "document" : safe;
}

std::string Stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

}  // namespace kestrovane::service
