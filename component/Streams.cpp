/*
 * Implements byte streams over memory and over files, each with a position of its own that reads
 * and writes move forward. Read may return fewer bytes than asked for, which marks the end of the
 * data; ReadBuffer turns such a short read into an error. File failures are raised as EKestrovane
 * with the file name and the system's error text.
 */
#include <kestrovane/Streams.h>

#include <kestrovane/Errors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovane {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (const std::size_t got = Read(buffer, count); got != count)
        throw EKestrovane("Stream read error: the stream ended " + std::to_string(count - got) +
                          " bytes early (did it shrink while it was read?)");
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // Negative when the position was set beyond the end, which SetPosition allows; that reads as
    // the end of the data.
    const std::int64_t left = static_cast<std::int64_t>(FBytes.size()) - FPosition;
    if (left <= 0 || count == 0) return 0;
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(left));
    std::memcpy(buffer, FBytes.data() + FPosition, n);
    FPosition += static_cast<std::int64_t>(n);
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count != 0) std::memcpy(Extend(count), buffer, count);
}

// Makes room for count bytes at the position, moves past them and returns where they start, for
// the caller to fill. With 10 bytes held, position 2 and count 3, the size stays 10; at position 9
// it grows to 12. The pointer holds only until the buffer next grows.
std::uint8_t* TMemoryStream::Extend(std::size_t count) {
    const std::size_t end = static_cast<std::size_t>(FPosition) + count;
    if (end > FBytes.size()) FBytes.resize(end);
    std::uint8_t* place = FBytes.data() + FPosition;
    FPosition = static_cast<std::int64_t>(end);
    return place;
}

void TMemoryStream::SetPosition(std::int64_t position) {
    if (position < 0) throw EKestrovane("Stream seek error");
    FPosition = position;
}

void TMemoryStream::Clear() {
    FBytes.clear();
    FPosition = 0;
}

namespace {
// Reads errno, so it has to be called straight after the system call that failed, with nothing
// between that could change it.
[[noreturn]] void RaiseFileError(TErrorCode code, const char* what, const std::string& fileName) {
    throw EKestrovane(code, std::string(what) + " \"" + fileName + "\": " + std::strerror(errno));
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TMode mode) : FFileName(fileName) {
    const int flags = mode == TMode::OpenRead ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    // Writing empties an existing file at once. O_CLOEXEC keeps the handle from programs that this
    // process starts.
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    if (FHandle < 0 && mode == TMode::OpenRead) RaiseFileError(TErrorCode::InputError, "Cannot open file", fileName);
    if (FHandle < 0) RaiseFileError(TErrorCode::OutputError, "Cannot create file", fileName);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // pread takes the offset from FPosition and leaves the handle's own offset alone, so the
        // file must be seekable: a pipe fails here.
        const ssize_t n = ::pread(FHandle, static_cast<char*>(buffer) + done, count - done, FPosition);
        // A signal came before any byte was read; the same request is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseFileError(TErrorCode::InputError, "Cannot read file", FFileName);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        FPosition += n;
    }
    return done;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(FHandle, static_cast<const char*>(buffer) + done, count - done, FPosition);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since a write that makes no progress would repeat this
        // loop forever.
        if (n <= 0) RaiseFileError(TErrorCode::OutputError, "Cannot write file", FFileName);
        done += static_cast<std::size_t>(n);
        // Moved on after each partial write, so that the next round continues behind the bytes
        // already stored.
        FPosition += n;
    }
}

void TFileStream::SetPosition(std::int64_t position) {
    if (position < 0) throw EKestrovane("Stream seek error");
    FPosition = position;
}

std::int64_t TFileStream::GetSize() const {
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) RaiseFileError(TErrorCode::InputError, "Cannot read file", FFileName);
    return info.st_size;
}

}  // namespace kestrovane
