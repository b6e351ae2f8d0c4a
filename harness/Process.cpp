#include "Process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrovane::harness {

namespace {

std::chrono::duration<double> CpuTime(const rusage& usage) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
    int toChild[2], fromChild[2], errChild[2];
    if (::pipe2(toChild, O_CLOEXEC) || ::pipe2(fromChild, O_CLOEXEC) || ::pipe2(errChild, O_CLOEXEC)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errChild[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ::close(errChild[1]);

    TProcessResult result;
    if (failed == 0) {
        std::size_t written = 0;
        pollfd fds[3] = {{toChild[1], POLLOUT, 0}, {fromChild[0], POLLIN, 0}, {errChild[0], POLLIN, 0}};
        if (input.empty()) {
            ::close(toChild[1]);
            fds[0].fd = -1;
        }
        while (fds[1].fd >= 0 || fds[2].fd >= 0) {
            if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
            if (fds[0].fd >= 0 && fds[0].revents) {
                const ssize_t n = ::write(toChild[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n <= 0 || written == input.size()) {
                    ::close(toChild[1]);
                    fds[0].fd = -1;
                }
            }
            for (int i = 1; i < 3; ++i) {
                if (fds[i].fd < 0 || !fds[i].revents) continue;
                char buffer[65536];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 1 ? result.Output : result.Errors).append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                }
            }
        }
        if (fds[0].fd >= 0) ::close(toChild[1]);
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.CpuTime = CpuTime(usage);
    } else {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::close(errChild[0]);
    }
    return result;
}

std::chrono::duration<double> OwnCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuTime(usage);
}

}  // namespace kestrovane::harness
