#include "TemporaryFiles.h"

#include "platform/TemporaryFolder.h"
#include "platform/Wait.h"

#include <kestrovane/Errors.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrovane::cli {

void CopyAll(int from, const std::string& fromName, int to, const std::string& toName, const TDeadline& deadline) {
    std::array<char, 1 << 16> buffer;
    for (;;) {
        WaitReady(from, POLLIN, deadline);
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) throw EKestrovane("Cannot read " + fromName + ": " + std::strerror(errno));
        if (count == 0) return;
        for (ssize_t done = 0; done < count;) {
            const ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) {
                WaitReady(to, POLLOUT, deadline);
                continue;
            }
            if (written < 0) throw EKestrovane(TErrorCode::OutputError, "Cannot write " + toName + ": " + std::strerror(errno));
            done += written;
        }
    }
}

TAnonymousFile CreateAnonymousFile(TFileStream::TMode mode, TInterruptCleanup& cleanup) {
    const auto hold = cleanup.Hold();
    std::string name = TemporaryDirectory() + "/kestrovane-XXXXXX";
    TAnonymousFile file;
    file.Descriptor = TDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (file.Descriptor.Handle() < 0)
        throw EKestrovane("Cannot create a temporary file in \"" + TemporaryDirectory() + "\": " + std::strerror(errno));
    // The name is needed only until the component's stream has opened the file.
    try {
        file.Stream = std::make_unique<TFileStream>(name, mode);
    } catch (...) {
        ::unlink(name.c_str());
        throw;
    }
    ::unlink(name.c_str());
    return file;
}

std::unique_ptr<TFileStream> Spool(int from, const std::string& name, const TDeadline& deadline,
                                   TInterruptCleanup& cleanup) {
    TAnonymousFile file = CreateAnonymousFile(TFileStream::TMode::OpenRead, cleanup);
    try {
        CopyAll(from, name, file.Descriptor.Handle(), "a temporary file", deadline);
    } catch (const ETimeout& e) {
        // A local wait: not the server's time limit.
        throw EKestrovane(std::string(e.what()) + " waiting for " + name);
    }
    return std::move(file.Stream);
}

}  // namespace kestrovane::cli
