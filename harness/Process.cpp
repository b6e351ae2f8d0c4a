#include "Process.h"

#include "platform/Descriptor.h"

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

// A pipe's two ends, each closed with its owner.
bool OpenPipe(TDescriptor (&ends)[2]) {
    int handles[2];
    if (::pipe2(handles, O_CLOEXEC) != 0) return false;
    ends[0] = TDescriptor(handles[0]);
    ends[1] = TDescriptor(handles[1]);
    return true;
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input) {
    // [0] the end that reads, [1] the end that writes.
    TDescriptor toChild[2], fromChild[2], errChild[2];
    if (!OpenPipe(toChild) || !OpenPipe(fromChild) || !OpenPipe(errChild)) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0].Handle(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1].Handle(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errChild[1].Handle(), STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are the child's now.
    toChild[0] = TDescriptor();
    fromChild[1] = TDescriptor();
    errChild[1] = TDescriptor();

    TProcessResult result;
    if (failed != 0) return result;
    std::size_t written = 0;
    if (input.empty()) toChild[1] = TDescriptor();
    TDescriptor* const ends[3] = {&toChild[1], &fromChild[0], &errChild[0]};
    while (fromChild[0].Handle() >= 0 || errChild[0].Handle() >= 0) {
        pollfd fds[3] = {{ends[0]->Handle(), POLLOUT, 0}, {ends[1]->Handle(), POLLIN, 0}, {ends[2]->Handle(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[0].fd >= 0 && fds[0].revents) {
            const ssize_t n = ::write(fds[0].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) toChild[1] = TDescriptor();
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 1 ? result.Output : result.Errors).append(buffer, static_cast<std::size_t>(n));
            else
                *ends[i] = TDescriptor();
        }
    }
    toChild[1] = TDescriptor();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.CpuTime = CpuTime(usage);
    return result;
}

std::chrono::duration<double> OwnCpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuTime(usage);
}

}  // namespace kestrovane::harness
