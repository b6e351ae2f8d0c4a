#include "ServerCommands.h"

#include <kestrovane/Kestrovane.h>
#include <kestrovane/office/ServerAddress.h>
#include <kestrovane/office/WarmServer.h>

#include <iostream>
#include <map>

namespace kestrovane::cli {

namespace {

void PrintStatus() {
    const std::vector<office::TWarmServerState> warm = office::FindWarmServers();
    if (warm.empty()) {
        std::cout << "no warm server\n";
        return;
    }
    for (const office::TWarmServerState& server : warm) {
        const auto left = server.IdleLimit > server.Idle ? server.IdleLimit - server.Idle : std::chrono::seconds{0};
        std::cout << "warm server " << server.Slot << ": pid " << server.Server << ", " << server.Address.Describe()
                  << "; documents converted: " << server.Conversions << "; memory: " << server.ResidentMiB
                  << " MB; idle: " << server.Idle.count() << " s, stops after " << left.count()
                  << " s more without a document\n";
    }
}

// Each format that the warm server writes, with the kinds of document that can go to it. Asks
// only a server that runs, and for a short while: shells call it to complete --to.
int PrintFormats() {
    const std::vector<office::TWarmServerState> warm = office::FindWarmServers();
    if (warm.empty()) {
        std::cerr << "kestrovane: no warm server to ask\n";
        return 1;
    }
    static const std::pair<const char*, const char*> KKinds[] = {
        {"text", "com.sun.star.text.TextDocument"},
        {"spreadsheet", "com.sun.star.sheet.SpreadsheetDocument"},
        {"presentation", "com.sun.star.presentation.PresentationDocument"},
        {"drawing", "com.sun.star.drawing.DrawingDocument"},
    };
    constexpr std::chrono::seconds KLimit{10};
    const std::unique_ptr<TKestrovane> server = Connect(warm.front().Address, KLimit);
    std::map<std::string, std::string> kindsOf;
    for (const auto& [kind, service] : KKinds)
        for (const std::string& format : server->ExportFormats(service)) {
            std::string& kinds = kindsOf[format];
            kinds += (kinds.empty() ? "" : " ") + std::string(kind);
        }
    for (const auto& [format, kinds] : kindsOf) std::cout << format << '\t' << kinds << '\n';
    return 0;
}

}  // namespace

int RunServerCommand(const TOptions& options) {
    switch (options.Command) {
        case TCommand::ServerStatus:
            PrintStatus();
            return 0;
        case TCommand::ServerStop: {
            const int stopped = office::StopWarmServers();
            std::cout << (stopped == 0 ? "no warm server\n"
                          : stopped == 1 ? "warm server stopped\n"
                                         : std::to_string(stopped) + " warm servers stopped\n");
            return 0;
        }
        case TCommand::ServerFormats:
            return PrintFormats();
        default:
            return 2;
    }
}

}  // namespace kestrovane::cli
