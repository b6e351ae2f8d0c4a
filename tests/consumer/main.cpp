// Links the installed library and makes one call that fails as it must with nothing listening.
#include <kestrovane/Kestrovane.h>
#include <kestrovane/Version.h>

#include <iostream>

int main() {
    try {
        kestrovane::TKestrovane bridge("127.0.0.1", 1, std::chrono::seconds{5});
    } catch (const kestrovane::EKestrovane& e) {
        std::cout << "kestrovane " << KESTROVANE_VERSION << ": " << e.what() << '\n';
        return 0;
    }
    return 1;
}
