#include "platform/TemporaryFolder.h"

#include <cstdlib>

namespace kestrovane {

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace kestrovane
