#include "PdfTarget.h"

#include "Errors.h"
#include "TemporaryFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane::cli {

namespace {

// Files are created with 0666 less the umask; read once, since reading it means setting it.
mode_t DefaultFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// A temporary file in the target's directory, so that the rename into place is atomic.
class TFileTarget : public TPdfTarget {
public:
    TFileTarget(const std::string& target, bool replace, TInterruptCleanup& cleanup)
        : FTarget(target), FReplace(replace), FCleanup(cleanup) {
        const std::filesystem::path path(target);
        FTemporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
        {
            const auto hold = FCleanup.Hold();
            const TDescriptor created(::mkostemp(FTemporary.data(), O_CLOEXEC));
            if (created.Handle() < 0) throw EKestrovane("Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
            FCleanup.Track(FTemporary);
            ::fchmod(created.Handle(), DefaultFileMode());
        }
        try {
            FStream = std::make_unique<TFileStream>(FTemporary, TFileStream::TMode::Create);
        } catch (...) {
            Discard();
            throw;
        }
    }

    ~TFileTarget() override {
        if (!FTemporary.empty()) Discard();
    }

    TStream& Stream() override { return *FStream; }

    void Commit() override {
        FStream.reset();
        const auto hold = FCleanup.Hold();
        if (::renameat2(AT_FDCWD, FTemporary.c_str(), AT_FDCWD, FTarget.c_str(), FReplace ? 0 : RENAME_NOREPLACE) != 0)
            throw EKestrovane("Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
        FCleanup.Forget(FTemporary);
        FTemporary.clear();
    }

private:
    void Discard() {
        const auto hold = FCleanup.Hold();
        ::unlink(FTemporary.c_str());
        FCleanup.Forget(FTemporary);
    }

    std::string FTarget;
    bool FReplace;
    TInterruptCleanup& FCleanup;
    std::string FTemporary;
    std::unique_ptr<TFileStream> FStream;
};

// Standard output cannot take back what a failed export wrote: the PDF waits in an
// anonymous file until it is complete.
class TStandardOutputTarget : public TPdfTarget {
public:
    explicit TStandardOutputTarget(TInterruptCleanup& cleanup)
        : FFile(CreateAnonymousFile(TFileStream::TMode::Create, cleanup)) {}

    TStream& Stream() override { return *FFile.Stream; }

    void Commit() override { CopyAll(FFile.Descriptor.Handle(), "a temporary file", STDOUT_FILENO, "standard output"); }

private:
    TAnonymousFile FFile;
};

}  // namespace

std::unique_ptr<TPdfTarget> OpenTarget(const std::string& output, bool replace, TInterruptCleanup& cleanup) {
    if (output == "-") return std::make_unique<TStandardOutputTarget>(cleanup);
    return std::make_unique<TFileTarget>(output, replace, cleanup);
}

}  // namespace kestrovane::cli
