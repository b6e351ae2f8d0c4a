#include "OfficeServer.h"

#include "Errors.h"
#include "TemporaryDirectory.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrovane {

namespace {

constexpr const char* KMissingOffice =
    "soffice not found: install LibreOffice (apt-get install libreoffice-writer libreoffice-calc "
    "libreoffice-impress libreoffice-draw)";

// A port that nothing uses now; the server binds it a moment later.
int FreeLoopbackPort() {
    TSocket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!probe.IsOpen() || ::bind(probe.Handle(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.Handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw EKestrovane(std::string("Cannot find a free port: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

std::string CreatePrivateDirectory() {
    std::string pattern = TemporaryDirectory() + "/kestrovane-office-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw EKestrovane(std::string("Cannot create a temporary directory: ") + std::strerror(errno));
    return pattern;
}

}  // namespace

bool IsListening(const std::string& host, int port) {
    try {
        TSocket::Connect(host, static_cast<std::uint16_t>(port), TDeadline::After(std::chrono::seconds(5)));
        return true;
    } catch (const EKestrovane&) {
        return false;
    }
}

TOfficeServer::TOfficeServer(std::chrono::seconds startupLimit) : FStartupLimit(startupLimit) { Start(); }

TOfficeServer::~TOfficeServer() { Stop(); }

void TOfficeServer::Restart() {
    Stop(std::chrono::seconds{0});
    Start();
}

void TOfficeServer::Start() {
    FDirectory = CreatePrivateDirectory();
    FPort = FreeLoopbackPort();
    const std::string profile = "-env:UserInstallation=file://" + FDirectory + "/profile";
    const std::string accept = "--accept=socket,host=" + FHost + ",port=" + std::to_string(FPort) + ";urp;";
    std::vector<std::string> arguments = {"soffice",  "--headless", "--invisible", "--nologo",
                                          "--norestore", "--nodefault", profile, accept};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The server's own temporary files go into the private directory too, which Stop removes:
    // a stopped server leaves them behind.
    std::string temporary = "TMPDIR=" + FDirectory;
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.push_back(*variable);
    environment.push_back(temporary.data());
    environment.push_back(nullptr);

    const std::string logName = FDirectory + "/server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: soffice starts helpers, and Stop must reach them all. The caller
    // may block or ignore the stop signals (to handle them in a thread of its own); the server
    // must not inherit that, or SIGTERM would not reach it.
    sigset_t noSignals, stopSignals;
    sigemptyset(&noSignals);
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &stopSignals);
    const int failed = ::posix_spawnp(&FProcessId, "soffice", &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        FProcessId = -1;
        std::filesystem::remove_all(FDirectory);
        throw EKestrovane(failed == ENOENT ? KMissingOffice : std::string("Cannot start soffice: ") + std::strerror(failed));
    }

    const auto deadline = TClock::now() + FStartupLimit;
    while (!IsListening(FHost, FPort)) {
        int status = 0;
        const bool exited = ::waitpid(FProcessId, &status, WNOHANG) == FProcessId;
        if (exited) FProcessId = -1;
        if (exited || TClock::now() > deadline) {
            const std::string output = Output();
            Stop();
            throw EKestrovane(std::string(exited ? "The office server ended before accepting connections"
                                                 : "The office server did not accept connections in time") +
                              (output.empty() ? "" : ":\n" + output));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void TOfficeServer::Stop(std::chrono::seconds grace) {
    if (FProcessId > 0) {
        ::killpg(FProcessId, SIGTERM);
        int status = 0;
        const auto deadline = TClock::now() + grace;
        bool reaped = false;
        while (!(reaped = ::waitpid(FProcessId, &status, WNOHANG) == FProcessId) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Helpers of the server may outlive it; the group takes them along, and the directory
        // goes only once none of them can still write into it.
        ::killpg(FProcessId, SIGKILL);
        if (!reaped) ::waitpid(FProcessId, &status, 0);
        const auto groupDeadline = TClock::now() + std::chrono::seconds(5);
        while (::killpg(FProcessId, 0) == 0 && TClock::now() < groupDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FProcessId = -1;
    }
    if (!FDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(FDirectory, ignored);
        FDirectory.clear();
    }
}

std::string TOfficeServer::Output() const {
    std::ifstream log(FDirectory + "/server.log");
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
}

}  // namespace kestrovane
