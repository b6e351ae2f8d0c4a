#include "ScriptedServer.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace kestrovane::fuzz {

namespace {

// Both writes and drains, without blocking on either: the client may answer requests before
// it has read them all. Returns when the client has closed its end.
void Play(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    bool writing = true;
    for (;;) {
        if (writing && sent == bytes.size()) {
            ::shutdown(fd, SHUT_WR);  // the client sees the end of the stream
            writing = false;
        }
        pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (writing && (entry.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR) sent = bytes.size();  // the client is gone
        }
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t discarded[4096];
            const ssize_t n = ::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        }
    }
}

// One thread plays every input of the run: under ASan, starting a thread per input costs
// more than the input itself. It lives until the process exits.
class TPlayer {
public:
    static TPlayer& Instance() {
        static TPlayer* const player = new TPlayer;
        return *player;
    }

    void Start(int fd, std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(FLock);
        FFd = fd;
        FBytes = bytes;
        FChanged.notify_all();
    }

    void Finish() {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [this] { return FFd < 0; });
    }

private:
    TPlayer() { std::thread(&TPlayer::Run, this).detach(); }

    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FFd >= 0; });
            const int fd = FFd;
            const std::span<const std::uint8_t> bytes = FBytes;
            lock.unlock();
            Play(fd, bytes);
            lock.lock();
            FFd = -1;
            FChanged.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    int FFd = -1;  // the session being played, if any
    std::span<const std::uint8_t> FBytes;
};

}  // namespace

TScriptedServer::TScriptedServer(std::span<const std::uint8_t> bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    FClient = TSocket(fds[0]);
    FPeer = TSocket(fds[1]);
    TPlayer::Instance().Start(FPeer.Handle(), bytes);
}

TScriptedServer::~TScriptedServer() {
    FClient = TSocket();  // in case it was never taken: the player waits for this end to close
    TPlayer::Instance().Finish();
}

}  // namespace kestrovane::fuzz
