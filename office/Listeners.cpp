#include "Listeners.h"

#include <kestrovane/Errors.h>
#include <kestrovane/Socket.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kestrovane::office {

bool IsListening(const std::string& host, int port) {
    try {
        TSocket::Connect(host, static_cast<std::uint16_t>(port), TDeadline::After(std::chrono::seconds(5)));
        return true;
    } catch (const EKestrovane&) {
        return false;
    }
}

std::vector<unsigned> ListenerUserIds(int port) {
    constexpr std::string_view KListening = "0A";
    std::vector<unsigned> users;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            const auto colon = local.rfind(':');
            if (state != KListening || colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) users.push_back(uid);
        }
    }
    return users;
}

}  // namespace kestrovane::office
