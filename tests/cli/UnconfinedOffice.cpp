// An office server of the library left unconfined on purpose, as the real-server tests start
// theirs (run by root, it runs as root): started, given a document, stopped. MachineStateTest
// runs it as the first office of a machine that it makes look freshly installed.
#include <kestrovane/office/OfficeServer.h>

#include <kestrovane/Kestrovane.h>

#include <iostream>

int main() {
    try {
        kestrovane::office::TOfficeServer server(kestrovane::office::TOfficeServer::TListen::PrivatePipe,
                                                 std::chrono::seconds{120}, {.Confine = false});
        kestrovane::office::Connect(server.Address(), std::chrono::seconds{60})->LoadFromText("the machine's first office");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "unconfined-office: " << e.what() << '\n';
        return 1;
    }
}
