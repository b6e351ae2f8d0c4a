#include <kestrovane/office/WarmServer.h>

#include <kestrovane/Errors.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace kestrovane::office {

namespace {

namespace fs = std::filesystem;

// Where the keeper is installed relative to the library and to the tool: lib/ and bin/ alike
// sit beside libexec/, and so do the tool's and the libraries' folders in the build tree.
constexpr const char* KBesideBinaries = "../libexec/kestrovane/kestrovane-keeper";

// An object of this library, whose address tells the dynamic linker's map which file holds it.
const char KInThisLibrary = 0;

// The folder of the file that holds this library: the shared library, or the program itself
// when it is linked in statically. Empty when it is not known.
fs::path LibraryFolder() {
    Dl_info info{};
    if (::dladdr(&KInThisLibrary, &info) == 0 || info.dli_fname == nullptr) return {};
    const fs::path file(info.dli_fname);
    return file.is_absolute() ? file.parent_path() : fs::path();
}

fs::path ProgramFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

}  // namespace

// Defined in a program linked with the static library through the CMake package: where the
// package lay when the program was built (KestrovaneConfig.cmake compiles it in), as a shared
// library's run path records it. A static library cannot tell where it was installed.
extern "C" {
[[gnu::weak]] extern const char* const kestrovane_package_keeper;
}

std::string FindKeeperProgram() {
    if (const char* given = std::getenv("KESTROVANE_KEEPER"); given && *given) return given;
    std::vector<fs::path> places;
    for (const fs::path& folder : {LibraryFolder(), ProgramFolder()})
        if (!folder.empty()) places.push_back((folder / KBesideBinaries).lexically_normal());
    if (&kestrovane_package_keeper != nullptr && kestrovane_package_keeper) places.emplace_back(kestrovane_package_keeper);
    places.emplace_back(KESTROVANE_INSTALLED_KEEPER);
    std::string looked;
    for (const fs::path& place : places) {
        if (::access(place.c_str(), X_OK) == 0) return place.string();
        if (looked.find(place.string()) == std::string::npos) looked += (looked.empty() ? "" : ", ") + place.string();
    }
    throw EKestrovane("Cannot find the warm server's keeper: KESTROVANE_KEEPER is not set, and none is at " + looked);
}

}  // namespace kestrovane::office
