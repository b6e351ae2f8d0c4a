#include "ServerTurn.h"

#include "Errors.h"
#include "TemporaryDirectory.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace kestrovane {

namespace {

std::string LockFileName(const TServerAddress& address) {
    std::string name = "server-" + address.Describe() + ".lock";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return UserRuntimeDirectory() + "/" + name;
}

}  // namespace

TServerTurn::TServerTurn(const TServerAddress& address, const std::function<void(const std::string&)>& onWait) {
    const std::string fileName = LockFileName(address);
    FLock = TDescriptor(::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (FLock.Handle() < 0) throw EKestrovane("Cannot open the lock file " + fileName + ": " + std::strerror(errno));
    if (::flock(FLock.Handle(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) throw EKestrovane("Cannot lock " + fileName + ": " + std::strerror(errno));
    onWait(fileName);
    while (::flock(FLock.Handle(), LOCK_EX) != 0)
        if (errno != EINTR) throw EKestrovane("Cannot lock " + fileName + ": " + std::strerror(errno));
}

}  // namespace kestrovane
