#include "ServiceManager.h"

#include "JsonLog.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The notification is one datagram on a Unix socket, a protocol that systemd documents as
// stable for other implementations; written here rather than linking libsystemd for it.
namespace kestrovane::service {

TServiceManager::TServiceManager() {
    if (const char* socket = std::getenv("NOTIFY_SOCKET")) FSocket = socket;
    ::unsetenv("NOTIFY_SOCKET");
}

void TServiceManager::Notify(const std::string& state) const {
    if (FSocket.empty()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // "@name" is in the abstract namespace, whose names begin with a zero byte.
    if ((FSocket[0] != '/' && FSocket[0] != '@') || FSocket.size() >= sizeof address.sun_path) {
        WriteLogLine({{"event", "notify"}, {"message", "NOTIFY_SOCKET is no socket path: " + FSocket}}, TLogLevel::Warning);
        return;
    }
    std::memcpy(address.sun_path, FSocket.data(), FSocket.size());
    if (FSocket[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FSocket.size());
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent = socket >= 0 && ::sendto(socket, state.data(), state.size(), MSG_NOSIGNAL,
                                              reinterpret_cast<const sockaddr*>(&address), length) >= 0;
    const int error = errno;
    if (socket >= 0) ::close(socket);
    if (!sent)
        WriteLogLine({{"event", "notify"}, {"message", "cannot notify the service manager at " + FSocket + ": " + std::strerror(error)}},
                     TLogLevel::Warning);
}

}  // namespace kestrovane::service
