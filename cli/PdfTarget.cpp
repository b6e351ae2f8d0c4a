#include "PdfTarget.h"

#include "TemporaryFiles.h"

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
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

// The PDF is written into a file of the target's folder that has no name until it is complete,
// so that nothing is left of it however the tool ends, and put in place at once. Where the file
// system cannot make such a file, a temporary name beside the target is removed by the cleanup.
class TFileTarget : public TPdfTarget {
public:
    TFileTarget(const std::string& target, bool replace, TInterruptCleanup& cleanup)
        : FTarget(target), FReplace(replace), FCleanup(cleanup) {
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        FUnnamed = TDescriptor(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, DefaultFileMode()));
        if (FUnnamed.Handle() >= 0) {
            FStream = std::make_unique<TFileStream>(::fcntl(FUnnamed.Handle(), F_DUPFD_CLOEXEC, 0), FTarget);
            return;
        }
        FTemporary = TemporaryName("XXXXXX");
        {
            const auto hold = FCleanup.Hold();
            const TDescriptor created(::mkostemp(FTemporary.data(), O_CLOEXEC));
            if (created.Handle() < 0) throw EKestrovane(TErrorCode::OutputError, "Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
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
        if (FUnnamed.Handle() >= 0) {
            const std::string unnamed = "/proc/self/fd/" + std::to_string(FUnnamed.Handle());
            const auto link = [&](const std::string& name) {
                return ::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            };
            if (!FReplace) {
                if (!link(FTarget)) throw EKestrovane(TErrorCode::OutputError, "Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
                return;
            }
            // A link cannot replace a file: the PDF gets a free name beside the target first.
            std::random_device random;
            for (;;) {
                FTemporary = TemporaryName(std::to_string(random()));
                if (link(FTemporary)) break;
                if (errno != EEXIST) throw EKestrovane(TErrorCode::OutputError, "Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
            }
            FCleanup.Track(FTemporary);
        }
        if (::renameat2(AT_FDCWD, FTemporary.c_str(), AT_FDCWD, FTarget.c_str(), FReplace ? 0 : RENAME_NOREPLACE) != 0)
            throw EKestrovane(TErrorCode::OutputError, "Cannot create file \"" + FTarget + "\": " + std::strerror(errno));
        FCleanup.Forget(FTemporary);
        FTemporary.clear();
    }

private:
    std::string TemporaryName(const std::string& suffix) const {
        const std::filesystem::path path(FTarget);
        return (path.parent_path() / ("." + path.filename().string() + "." + suffix)).string();
    }

    void Discard() {
        const auto hold = FCleanup.Hold();
        ::unlink(FTemporary.c_str());
        FCleanup.Forget(FTemporary);
    }

    std::string FTarget;
    bool FReplace;
    TInterruptCleanup& FCleanup;
    TDescriptor FUnnamed;
    std::string FTemporary;
    std::unique_ptr<TFileStream> FStream;
};

// The output's own fault, never the server's: a failure of a local wait is no time limit of
// the conversion.
[[noreturn]] void RaiseNoReader(const std::string& output, const TDeadline& deadline, const char* what) {
    throw EKestrovane(TErrorCode::OutputError, "Cannot write \"" + output + "\": " + what + " within " + std::to_string(deadline.Limit.count()) + " s");
}

// Opens an existing device or FIFO for writing into it, without blocking: a FIFO without a
// reader is retried until the deadline instead of blocking in open, and a reader that does not
// read is waited for until then too.
TDescriptor OpenForWriting(const std::string& output, const TDeadline& deadline) {
    for (;;) {
        TDescriptor opened(::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (opened.Handle() >= 0) return opened;
        if (errno != ENXIO) throw EKestrovane(TErrorCode::OutputError, "Cannot write \"" + output + "\": " + std::strerror(errno));
        if (deadline.Passed()) RaiseNoReader(output, deadline, "nothing opened it for reading");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Standard output, a device or a FIFO cannot take back what a failed export wrote, and must
// not be replaced by a file: the PDF waits in an anonymous file until it is complete, and is
// then copied into them.
class TCopyTarget : public TPdfTarget {
public:
    TCopyTarget(const std::string& output, const TDeadline& deadline, TInterruptCleanup& cleanup)
        : FOutput(output), FDeadline(deadline), FFile(CreateAnonymousFile(TFileStream::TMode::Create, cleanup)) {}

    TStream& Stream() override { return *FFile.Stream; }

    void Commit() override {
        if (FOutput == "-") {
            CopyAll(FFile.Descriptor.Handle(), "a temporary file", STDOUT_FILENO, "standard output");
            return;
        }
        const TDescriptor destination = OpenForWriting(FOutput, FDeadline);
        try {
            CopyAll(FFile.Descriptor.Handle(), "a temporary file", destination.Handle(), "\"" + FOutput + "\"", FDeadline);
        } catch (const ETimeout&) {
            RaiseNoReader(FOutput, FDeadline, "its reader did not take the output");
        }
    }

private:
    std::string FOutput;
    TDeadline FDeadline;
    TAnonymousFile FFile;
};

bool IsSpecialFile(const std::string& output) {
    struct stat info {};
    return ::stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

}  // namespace

std::unique_ptr<TPdfTarget> OpenTarget(const std::string& output, bool replace, const TDeadline& deadline,
                                       TInterruptCleanup& cleanup) {
    if (output == "-" || IsSpecialFile(output)) return std::make_unique<TCopyTarget>(output, deadline, cleanup);
    return std::make_unique<TFileTarget>(output, replace, cleanup);
}

}  // namespace kestrovane::cli
