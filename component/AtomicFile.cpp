#include "AtomicFile.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace kestrovane {

namespace {

[[noreturn]] void RaiseOutputError(const std::filesystem::path& target, int error) {
    throw EKestrovane(TErrorCode::OutputError, "Cannot create file \"" + target.string() + "\": " + std::strerror(error));
}

}  // namespace

// O_EXCL with a mode of 0666 rather than mkstemp: the file gets the user's umask, as any other
// file the program writes, without the process-wide umask call that finding it out takes.
TAtomicFile::TAtomicFile(const std::filesystem::path& target) : FTarget(target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    constexpr char KLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) suffix += KLetters[random() % (sizeof KLetters - 1)];
        const std::filesystem::path candidate = folder / ("." + target.filename().string() + "." + suffix);
        const int handle = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) {
            FTemporary = candidate;
            FHandle = handle;
            FStream = std::make_unique<TFileStream>(handle, target.string());
            return;
        }
        if (errno != EEXIST || attempt == 100) RaiseOutputError(target, errno);
    }
}

TAtomicFile::~TAtomicFile() {
    FStream.reset();
    if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
}

void TAtomicFile::Commit() {
    if (::fsync(FHandle) != 0) RaiseOutputError(FTarget, errno);
    FStream.reset();
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) RaiseOutputError(FTarget, errno);
    FTemporary.clear();
}

}  // namespace kestrovane
