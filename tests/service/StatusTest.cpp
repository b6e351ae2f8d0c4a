// The status of a document that failed: what its client can act on.
#include "Routes.h"

#include <gtest/gtest.h>

namespace kestrovane::service {
namespace {

TEST(FailureStatusTest, SaysWhetherToSendTheDocumentAgain) {
    struct TCase {
        std::string Code;
        int Attempts;
        bool NoServer;
        int Status;
    };
    const TCase cases[] = {
        {"password-required", 1, false, 400},  {"page-range", 1, false, 400},
        {"timeout", 1, false, 503},            {"server-unreachable", 1, false, 503},
        {"error", 1, true, 503},               {"timeout", 2, false, 422},
        // It broke the server it was tried on again.
        {"server-unreachable", 2, false, 422}, {"error", 2, false, 422},
        {"error", 2, true, 503},               {"error", 1, false, 500},
    };
    for (const TCase& c : cases) {
        office::TPoolResult outcome;
        outcome.Attempts = c.Attempts;
        outcome.NoServer = c.NoServer;
        EXPECT_EQ(FailureStatus(c.Code, outcome), c.Status) << c.Code << " after " << c.Attempts;
    }
}

}  // namespace
}  // namespace kestrovane::service
