#include "PreparedProfile.h"

#include "LayoutInputs.h"
#include "RuntimeDirectory.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// Checked from the cache's root down each time: whatever a server starts from must be this
// user's alone.
fs::path PreparedProfileFolder() {
    const std::string folder = UserCacheFolder();
    return folder.empty() ? fs::path() : fs::path(folder) / "office-profile";
}

// What the machine's layout settings were when the profile was made: the office keeps some of
// them (the locale it found) in the profile, so a profile of other settings is made anew.
constexpr const char* KLayoutStampFile = "kestrovane-layout";

bool MadeUnderCurrentLayout(const fs::path& prepared) {
    std::ifstream in(prepared / KLayoutStampFile);
    if (!in) return false;
    const std::string stamp{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return stamp == LayoutStamp();
}

// Everything but the office's lock, which names the process that made the profile: a copy
// with it looks like a profile in use.
void CopyProfile(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive);
    std::error_code ignored;
    fs::remove(to / ".lock", ignored);
}

}  // namespace

bool CopyPreparedProfile(const std::string& profile) {
    const fs::path prepared = PreparedProfileFolder();
    std::error_code error;
    if (prepared.empty() || !fs::exists(fs::symlink_status(prepared, error))) return false;
    RequireOwnTree(prepared, "the prepared office profile");
    if (!fs::is_directory(prepared / "user", error)) return false;
    if (!MadeUnderCurrentLayout(prepared)) {
        DiscardPreparedProfile();
        return false;
    }
    try {
        CopyProfile(prepared, profile);
        return true;
    } catch (const fs::filesystem_error&) {
        // Removed by another run while copied: a fresh profile will do.
        fs::remove_all(profile, error);
        return false;
    }
}

// Built beside its place and renamed into it, so that a run never copies half a profile; of
// two runs that keep one at once, the first rename wins.
void KeepAsPreparedProfile(const std::string& profile) {
    const fs::path prepared = PreparedProfileFolder();
    std::error_code error;
    if (prepared.empty() || fs::exists(prepared, error)) return;
    const fs::path building = prepared.string() + ".new-" + std::to_string(std::random_device()());
    try {
        CopyProfile(profile, building);
        std::ofstream(building / KLayoutStampFile) << LayoutStamp();
        fs::rename(building, prepared);
    } catch (const fs::filesystem_error&) {
    }
    fs::remove_all(building, error);
}

void DiscardPreparedProfile() {
    const fs::path prepared = PreparedProfileFolder();
    std::error_code ignored;
    if (!prepared.empty()) fs::remove_all(prepared, ignored);
}

}  // namespace kestrovane::office
