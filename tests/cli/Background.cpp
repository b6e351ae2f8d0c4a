#include "Background.h"

#include "Tool.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrovane::test {

namespace {

// The command lines of the running processes, arguments joined by blanks, by process id.
std::vector<std::pair<pid_t, std::string>> CommandLines() {
    std::vector<std::pair<pid_t, std::string>> commandLines;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string commandLine = ReadFile(entry.path().string() + "/cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        commandLines.emplace_back(std::stoi(name), commandLine);
    }
    return commandLines;
}

}  // namespace

int ProcessesMentioning(const std::string& text) {
    const auto commandLines = CommandLines();
    return static_cast<int>(std::count_if(commandLines.begin(), commandLines.end(),
                                          [&](const auto& process) { return Contains(process.second, text); }));
}

std::vector<pid_t> OfficeProcessesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& [pid, commandLine] : CommandLines())
        if (Contains(commandLine, "soffice.bin ") && Contains(commandLine, text))
            found.push_back(pid);
    return found;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> ToolCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{KESTROVANE_TOOL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> AsSecondUser(std::vector<std::string> command) {
    command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
}

bool CanRunAsSecondUser() { return ::geteuid() == 0; }

const std::string& ToolForSecondUser() {
    struct TCopy {
        std::string Folder, Program;
        TCopy() {
            Folder = "/tmp/kestrovane-second-user-XXXXXX";
            if (::mkdtemp(Folder.data()) == nullptr) throw std::runtime_error("cannot make a folder for the second user");
            std::filesystem::permissions(Folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
            Program = Folder + "/kestrovane";
            std::filesystem::copy_file(KESTROVANE_TOOL, Program);
        }
        ~TCopy() {
            std::error_code ignored;
            std::filesystem::remove_all(Folder, ignored);
        }
    };
    static const TCopy copy;
    return copy.Program;
}

TBackgroundProcess::TBackgroundProcess(std::vector<std::string> command, const std::string& temporary,
                                       const std::string& errors) {
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string temporaryVariable = "TMPDIR=" + temporary;
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (temporary.empty() || std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.push_back(*variable);
    if (!temporary.empty()) environment.push_back(temporaryVariable.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawnp(&FProcess, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) FProcess = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TBackgroundProcess::~TBackgroundProcess() {
    if (Running()) {
        ::kill(FProcess, SIGKILL);
        Wait();
    }
}

bool TBackgroundProcess::Running() {
    if (FProcess > 0 && ::waitpid(FProcess, &FStatus, WNOHANG) == FProcess) FProcess = -1;
    return FProcess > 0;
}

void TBackgroundProcess::Signal(int signal) { ::kill(FProcess, signal); }

int TBackgroundProcess::Wait() {
    if (FProcess > 0 && ::waitpid(FProcess, &FStatus, 0) == FProcess) FProcess = -1;
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
}

}  // namespace kestrovane::test
