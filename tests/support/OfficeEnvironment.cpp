#include "OfficeEnvironment.h"

#include <memory>

namespace kestrovane::test {

namespace {
// Static storage: the server stops at program exit, also after failed tests.
std::unique_ptr<TOfficeServer> GServer;
}  // namespace

TOfficeServer& Office() {
    if (!GServer) GServer = std::make_unique<TOfficeServer>();
    return *GServer;
}

}  // namespace kestrovane::test
