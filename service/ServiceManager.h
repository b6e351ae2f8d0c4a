// The service's state told to the service manager that started it (systemd's Type=notify):
// READY=1 once it listens with a server up, STOPPING=1 when it drains, STATUS= for a person.
#pragma once

#include <string>

namespace kestrovane::service {

class TServiceManager {
public:
    // Takes NOTIFY_SOCKET from the environment, so that the office servers never inherit it:
    // call it before any thread starts. Without it, Notify does nothing.
    TServiceManager();

    // "READY=1", "STOPPING=1", "STATUS=...": one datagram, lines of NAME=VALUE.
    void Notify(const std::string& state) const;

private:
    std::string FSocket;
};

}  // namespace kestrovane::service
