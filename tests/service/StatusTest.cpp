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
        bool LeftServerBusy = false;
    };
    const TCase cases[] = {
        {"password-required", 1, false, 400}, {"page-range", 1, false, 400},
        {"server-unreachable", 1, false, 503}, {"error", 1, true, 503},
        // Our own limit, which the pool does not try twice; a server of someone else's that may
        // still be busy with it is that server's limit.
        {"timeout", 1, false, 422},           {"timeout", 1, false, 503, true},
        // It broke the server it was tried on again.
        {"server-unreachable", 2, false, 422}, {"error", 2, false, 422},
        // Killed from outside, on either attempt: not the document's doing.
        {"server-crashed", 1, false, 503},    {"server-crashed", 2, false, 503},
        {"error", 2, true, 503},              {"error", 1, false, 500},
    };
    for (const TCase& c : cases) {
        office::TPoolResult outcome;
        outcome.Attempts = c.Attempts;
        outcome.NoServer = c.NoServer;
        outcome.LeftServerBusy = c.LeftServerBusy;
        EXPECT_EQ(FailureStatus(c.Code, outcome), c.Status) << c.Code << " after " << c.Attempts;
    }
}

}  // namespace
}  // namespace kestrovane::service
