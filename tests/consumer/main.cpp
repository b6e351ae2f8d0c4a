// Links the installed libraries and makes one call of each that fails as it must with nothing
// listening; says where the office library finds the warm servers' keeper, or why it does not.
#include <kestrovane/Kestrovane.h>
#include <kestrovane/Version.h>
#include <kestrovane/office/ServerAddress.h>
#include <kestrovane/office/WarmServer.h>

#include <iostream>
#include <string>

int main() {
    const kestrovane::office::TServerAddress address{"127.0.0.1", 1, ""};
    if (kestrovane::office::IsAccepting(address)) return 1;
    std::cout << "kestrovane office: nothing accepts at " << address.Describe() << '\n';
    try {
        const std::string keeper = kestrovane::office::FindKeeperProgram();
        std::cout << "kestrovane office: keeper " << keeper << '\n';
    } catch (const kestrovane::EKestrovane& e) {
        std::cout << "kestrovane office: " << e.what() << '\n';
    }
    try {
        kestrovane::TKestrovane bridge(address.Host, address.Port, std::chrono::seconds{5});
    } catch (const kestrovane::EKestrovane& e) {
        std::cout << "kestrovane " << KESTROVANE_VERSION << ": " << e.what() << '\n';
        return 0;
    }
    return 1;
}
