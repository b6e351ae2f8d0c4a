#include "PrivateLoopback.h"

#include "Skip.h"
#include "platform/Listeners.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrovane::test {

namespace {

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string Enter() {
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (user == 0) {
        if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    } else {
        // The same ids inside, so that files and the office's pipes keep their owner.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + std::strerror(errno);
        if (!Write("/proc/self/uid_map", std::to_string(user) + " " + std::to_string(user) + " 1\n") ||
            !Write("/proc/self/setgroups", "deny\n") ||
            !Write("/proc/self/gid_map", std::to_string(group) + " " + std::to_string(group) + " 1\n"))
            return "cannot map the user's ids into its user namespace";
    }
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback {};
    std::strcpy(loopback.ifr_name, "lo");
    loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = probe >= 0 && ::ioctl(probe, SIOCSIFFLAGS, &loopback) == 0;
    const int error = errno;
    if (probe >= 0) ::close(probe);
    return up ? "" : std::string("cannot bring its loopback up: ") + std::strerror(error);
}

}  // namespace

const std::string& PrivateLoopback() {
    static const std::string refused = Enter();
    return refused;
}

void RequireFreeDefaultPort() {
    if (PrivateLoopback().empty() || !kestrovane::IsListening("127.0.0.1", 8100)) return;
    KESTROVANE_SKIP("port-taken", "something listens on 127.0.0.1:8100, so the tool would use it, and no loopback of "
                                  "the test's own could be had: " + PrivateLoopback());
}

}  // namespace kestrovane::test
