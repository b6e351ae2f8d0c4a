// A test that cannot run its check says why, and does not pass for it: where the variable CI is
// set, the skip is a failure unless the run allows its reason. KESTROVANE_ALLOWED_SKIPS lists
// the keys of the reasons allowed, separated by blanks (.ci/run names them, with why); every
// skip is added to the file KESTROVANE_SKIP_LOG when that is set, so that the run lists them.
#pragma once

#include <string>

namespace kestrovane::test {

// Adds the skip to the run's list; false when it is to fail instead.
bool MaySkip(const std::string& test, const std::string& key, const std::string& reason);

}  // namespace kestrovane::test

// In a GoogleTest test, its fixture's SetUp, or a function that they call.
#define KESTROVANE_SKIP(key, reason)                                                                     \
    do {                                                                                                 \
        const std::string skipReason = (reason);                                                         \
        const ::testing::TestInfo* skipped = ::testing::UnitTest::GetInstance()->current_test_info();    \
        if (::kestrovane::test::MaySkip(std::string(skipped->test_suite_name()) + "." + skipped->name(), \
                                        key, skipReason))                                                \
            GTEST_SKIP() << skipReason;                                                                  \
        FAIL() << "cannot run its check: " << skipReason << " (under CI, and '" << key                   \
               << "' is not among KESTROVANE_ALLOWED_SKIPS)";                                            \
    } while (false)
