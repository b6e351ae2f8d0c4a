#include "OfficeEnvironment.h"

#include <memory>

namespace kestrovane::test {

namespace {
// Static storage: the server stops at program exit, also after failed tests.
std::unique_ptr<office::TOfficeServer> GServer;
}  // namespace

office::TOfficeServer& Office() {
    // Unconfined: the tests compare with the server opening the corpus's files itself.
    if (!GServer)
        GServer =
            std::make_unique<office::TOfficeServer>(office::TOfficeServer::TListen::Loopback, std::chrono::seconds{120},
                                                    office::TServerPolicy{.Confine = false});
    return *GServer;
}

}  // namespace kestrovane::test
