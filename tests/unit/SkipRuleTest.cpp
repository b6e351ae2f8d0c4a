// The rule by which a test that cannot run its check may skip: always outside CI, under CI only
// for a reason that the run allows; every skip is in the run's list, with its verdict.
#include "Skip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace {

void Set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

// The run's own settings, back as they were after the test.
class TSavedVariable {
public:
    explicit TSavedVariable(const char* name) : FName(name) {
        if (const char* value = std::getenv(name)) FValue = value;
    }
    ~TSavedVariable() { Set(FName, FValue ? FValue->c_str() : nullptr); }

private:
    const char* FName;
    std::optional<std::string> FValue;
};

TEST(SkipRule, UnderCiOnlyAnAllowedReasonSkips) {
    const TSavedVariable ci("CI"), allowed("KESTROVANE_ALLOWED_SKIPS"), runLog("KESTROVANE_SKIP_LOG");
    const std::string log = (std::filesystem::temp_directory_path() / ("skip-rule-" + std::to_string(::getpid()))).string();
    Set("KESTROVANE_SKIP_LOG", log.c_str());
    struct TCase {
        const char* Ci;
        const char* Allowed;
        bool May;
    };
    for (const TCase& rule : {TCase{nullptr, nullptr, true}, TCase{"", "", true}, TCase{"true", nullptr, false},
                              TCase{"true", "no-sandbox", false}, TCase{"true", "not-root  port-taken", true},
                              TCase{"true", "port", false}}) {
        SCOPED_TRACE(std::string("CI=") + (rule.Ci ? rule.Ci : "(unset)") + " allowed=" + (rule.Allowed ? rule.Allowed : "(unset)"));
        Set("CI", rule.Ci);
        Set("KESTROVANE_ALLOWED_SKIPS", rule.Allowed);
        EXPECT_EQ(kestrovane::test::MaySkip("Suite.Test", "port-taken", "something listens on 8100"), rule.May);
    }
    std::ifstream in(log);
    std::ostringstream lines;
    lines << in.rdbuf();
    const std::string skipped = "Suite.Test: skipped (port-taken): something listens on 8100\n";
    const std::string failed = "Suite.Test: FAILED, a skip under CI (port-taken): something listens on 8100\n";
    EXPECT_EQ(lines.str(), skipped + skipped + failed + failed + skipped + failed);
    std::filesystem::remove(log);
}

}  // namespace
