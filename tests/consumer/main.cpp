// Links the installed libraries and makes one call of each that fails as it must with nothing
// listening.
#include <kestrovane/Kestrovane.h>
#include <kestrovane/Version.h>
#include <kestrovane/office/ServerAddress.h>

#include <iostream>

int main() {
    const kestrovane::TServerAddress address{"127.0.0.1", 1, ""};
    if (kestrovane::IsAccepting(address)) return 1;
    std::cout << "kestrovane office: nothing accepts at " << address.Describe() << '\n';
    try {
        kestrovane::TKestrovane bridge(address.Host, address.Port, std::chrono::seconds{5});
    } catch (const kestrovane::EKestrovane& e) {
        std::cout << "kestrovane " << KESTROVANE_VERSION << ": " << e.what() << '\n';
        return 0;
    }
    return 1;
}
