#include "ServerCommands.h"

#include <kestrovane/office/WarmServer.h>

#include <iostream>

namespace kestrovane::cli {

namespace {

void PrintStatus() {
    const std::optional<TWarmServerState> warm = FindWarmServer();
    if (!warm) {
        std::cout << "no warm server\n";
        return;
    }
    const auto left = warm->IdleLimit > warm->Idle ? warm->IdleLimit - warm->Idle : std::chrono::seconds{0};
    std::cout << "warm server running: pid " << warm->Server << ", " << warm->Address.Describe() << "\n"
              << "documents converted: " << warm->Conversions << "\n"
              << "idle: " << warm->Idle.count() << " s; stops after " << left.count() << " s more without a document\n";
}

}  // namespace

int RunServerCommand(const TOptions& options) {
    switch (options.Command) {
        case TCommand::ServerStatus:
            PrintStatus();
            return 0;
        case TCommand::ServerStop:
            std::cout << (StopWarmServer() ? "warm server stopped\n" : "no warm server\n");
            return 0;
        case TCommand::ServerKeeper:
            return RunWarmServerKeeper(options.KeepServer, [](const std::string& note) { std::cerr << note << std::endl; });
        default:
            return 2;
    }
}

}  // namespace kestrovane::cli
