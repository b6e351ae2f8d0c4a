#include "Skip.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrovane::test {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool Allowed(const std::string& key) {
    std::istringstream keys(Variable("KESTROVANE_ALLOWED_SKIPS"));
    for (std::string allowed; keys >> allowed;)
        if (allowed == key) return true;
    return false;
}

}  // namespace

bool MaySkip(const std::string& test, const std::string& key, const std::string& reason) {
    const bool may = Variable("CI").empty() || Allowed(key);
    // One line each, appended: test programs that run side by side share the file.
    if (const std::string log = Variable("KESTROVANE_SKIP_LOG"); !log.empty()) {
        std::ofstream out(log, std::ios::app);
        out << test << ": " << (may ? "skipped" : "FAILED, a skip under CI") << " (" << key << "): " << reason << '\n';
    }
    return may;
}

}  // namespace kestrovane::test
