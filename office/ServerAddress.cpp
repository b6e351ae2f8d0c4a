#include <kestrovane/office/ServerAddress.h>

#include "platform/Listeners.h"

#include "platform/Socket.h"

namespace kestrovane::office {

std::string TServerAddress::Describe() const {
    return Pipe.empty() ? Host + ":" + std::to_string(Port) : "pipe " + Pipe;
}

std::unique_ptr<TKestrovane> Connect(const TServerAddress& address, std::chrono::seconds timeLimit) {
    if (!address.Pipe.empty()) return std::make_unique<TKestrovane>(TOfficePipe{address.Pipe, address.PipeFolder, address.PipeUser}, timeLimit);
    return std::make_unique<TKestrovane>(address.Host, address.Port, timeLimit);
}

bool IsAccepting(const TServerAddress& address) {
    if (address.Pipe.empty()) return IsListening(address.Host, address.Port);
    try {
        TSocket::ConnectLocal(TOfficePipe{address.Pipe, address.PipeFolder, address.PipeUser}.Path(), TDeadline{});
        return true;
    } catch (const EKestrovane&) {
        return false;
    }
}

}  // namespace kestrovane::office
