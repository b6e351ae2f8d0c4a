#include "UploadFolder.h"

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

std::string TemporaryRoot() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

// The owner's process id in "kestrovane-serve-PID-XXXXXX", or 0.
pid_t Owner(const std::string& name) {
    if (name.rfind(KPrefix, 0) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + KPrefix.size(), &end, 10);
    return pid > 0 && *end == '-' ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

TUploadFolder::TUploadFolder() {
    std::string pattern = TemporaryRoot() + "/" + KPrefix + std::to_string(::getpid()) + "-XXXXXX";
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
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryRoot(), failed)) {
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

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms and surrogates.
    if ((length == 2 && lead < 0xC2) || (length == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) ||
        (length == 3 && lead == 0xED && byte(i + 1) >= 0xA0) || (length == 4 && lead == 0xF0 && byte(i + 1) < 0x90) ||
        (length == 4 && lead > 0xF4) || (length == 4 && lead == 0xF4 && byte(i + 1) >= 0x90))
        return 0;
    return length;
}

constexpr std::size_t KLongestName = 120;

}  // namespace

std::string SafeClientName(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string safe;
    for (std::size_t i = 0; i < last.size();) {
        const std::size_t length = Utf8Length(last, i);
        const unsigned char c = static_cast<unsigned char>(last[i]);
        if (length == 0 || c < 0x20 || c == 0x7F || c == '"') {
            safe += '_';
            i += length == 0 ? 1 : length;
        } else {
            safe.append(last, i, length);
            i += length;
        }
    }
    safe.erase(0, safe.find_first_not_of(". "));
    if (safe.size() > KLongestName) {
        std::string extension = safe.substr(std::min(safe.rfind('.'), safe.size()));
        if (extension.size() > 16) extension.clear();
        std::size_t cut = KLongestName - extension.size();
        // Never in the middle of a character.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe = safe.substr(0, cut) + extension;
    }
    return safe.empty() || safe.front() == '.' ? "document" + safe : safe;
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
