#include <kestrovane/office/ServerTurn.h>

#include "RuntimeDirectory.h"
#include "platform/Descriptor.h"

#include <kestrovane/Errors.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrovane::office {

namespace {

std::string TurnFileName(const TServerAddress& address) {
    std::string name = "server-" + address.Describe() + ".lock";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return UserRuntimeDirectory() + "/" + name;
}

TDescriptor OpenTurnFile(const std::string& fileName) {
    TDescriptor file(::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Handle() < 0) throw EKestrovane("Cannot open the lock file " + fileName + ": " + std::strerror(errno));
    return file;
}

}  // namespace

TServerTurn& TServerTurn::operator=(TServerTurn&& other) noexcept {
    if (this != &other) {
        if (FLock >= 0) ::close(FLock);
        FLock = std::exchange(other.FLock, -1);
    }
    return *this;
}

TServerTurn::~TServerTurn() {
    if (FLock >= 0) ::close(FLock);
}

TServerTurn TServerTurn::Take(const TServerAddress& address, const std::function<void(const std::string&)>& onWait,
                              const TDeadline& deadline) {
    const std::string fileName = TurnFileName(address);
    TDescriptor lock = OpenTurnFile(fileName);
    if (::flock(lock.Handle(), LOCK_EX | LOCK_NB) == 0) return TServerTurn(lock.Release());
    if (errno != EWOULDBLOCK) throw EKestrovane("Cannot lock " + fileName + ": " + std::strerror(errno));
    onWait(fileName);
    // flock has no time limit of its own.
    while (::flock(lock.Handle(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) throw EKestrovane("Cannot lock " + fileName + ": " + std::strerror(errno));
        if (deadline.Passed())
            throw EServerWait("waited " + std::to_string(deadline.Limit.count()) + " s for a server: " + address.Describe() +
                              " was converting another run's document all that time");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return TServerTurn(lock.Release());
}

std::optional<TServerTurn> TServerTurn::TryTake(const TServerAddress& address) {
    TDescriptor lock = OpenTurnFile(TurnFileName(address));
    if (::flock(lock.Handle(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return TServerTurn(lock.Release());
}

void TServerTurn::RecordConversion() {
    char text[32] = {};
    const ssize_t length = ::pread(FLock, text, sizeof text - 1, 0);
    const long long count = (length > 0 ? std::atoll(text) : 0) + 1;
    const std::string updated = std::to_string(count) + "\n";
    if (::pwrite(FLock, updated.data(), updated.size(), 0) == static_cast<ssize_t>(updated.size()))
        ::ftruncate(FLock, static_cast<off_t>(updated.size()));
}

TTurnRecord ReadTurnRecord(const TServerAddress& address) {
    TTurnRecord record;
    const TDescriptor file(::open(TurnFileName(address).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status {};
    if (file.Handle() < 0 || ::fstat(file.Handle(), &status) != 0 || status.st_size == 0) return record;
    char text[32] = {};
    if (::pread(file.Handle(), text, sizeof text - 1, 0) > 0) record.Conversions = std::atoll(text);
    record.LastConversion = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return record;
}

void RemoveTurnFile(const TServerAddress& address) { ::unlink(TurnFileName(address).c_str()); }

void RemoveUnusedTurnFiles(const std::vector<TServerAddress>& live) {
    std::set<std::string> kept;
    for (const TServerAddress& address : live) kept.insert(TurnFileName(address));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(UserRuntimeDirectory(), error)) {
        const std::string name = entry.path().string();
        const std::string file = entry.path().filename().string();
        if (file.rfind("server-", 0) != 0 || !file.ends_with(".lock") || kept.count(name)) continue;
        // Removed while held, so that no run takes a turn on a file that is gone.
        const TDescriptor lock(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (lock.Handle() >= 0 && ::flock(lock.Handle(), LOCK_EX | LOCK_NB) == 0) ::unlink(name.c_str());
    }
}

}  // namespace kestrovane::office
