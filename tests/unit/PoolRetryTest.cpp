// The pool's decisions after a failure, against endpoints that play servers: an unreachable
// one is left out and its document goes to another, a document that broke its server is tried
// once more on a fresh one, and one that failed on its own is not; what a closed pool or a
// cancelled ticket drops, what a bounded queue refuses, and a server found again while idle.
#include "FakePeer.h"
#include "PoolNotes.h"

#include "platform/Loopback.h"
#include "platform/Socket.h"
#include <kestrovane/office/ServerPool.h>
#include <kestrovane/office/ServerTurn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

using namespace kestrovane;
using namespace kestrovane::test;

namespace {

// What a test learns of an endpoint that the pool owns.
struct TEndpointLog {
    std::atomic<int> Connects{0};
    std::atomic<int> Retired{0};
    std::atomic<bool> Running{true};
    std::atomic<bool> Reachable{true};
    std::atomic<int> EndStatus{-1};  // a wait status once it ended
};

// Each connection reaches a scripted peer of its own, which answers the handshake and the
// teardown; an unreachable endpoint refuses every connection (until its log says otherwise).
class TScriptedEndpoint : public office::TPoolEndpoint {
public:
    TScriptedEndpoint(std::string name, bool reachable, bool replaceable, std::shared_ptr<TEndpointLog> log)
        : FName(std::move(name)), FReplaceable(replaceable), FLog(std::move(log)) {
        FLog->Reachable = reachable;
    }

    std::string Describe() const override { return FName; }
    bool Replaceable() const override { return FReplaceable; }
    std::unique_ptr<TKestrovane> Connect(std::chrono::seconds) override {
        ++FLog->Connects;
        if (!FLog->Reachable) throw EKestrovane("Connexion error: " + FName + ": Connection refused");
        FPeers.push_back(std::make_unique<TFakeServer>(Script({HandshakeScript(), TeardownScript()})));
        return std::make_unique<TKestrovane>(
            std::make_unique<TSocket>(TSocket::Connect("127.0.0.1", FPeers.back()->Port(), TDeadline{})));
    }
    bool IsRunning() override { return FLog->Running; }
    std::optional<int> EndStatus() const override {
        return FLog->EndStatus >= 0 ? std::optional<int>(FLog->EndStatus) : std::nullopt;
    }
    void Retire() override {
        ++FLog->Retired;
        FLog->Running = true;
        FLog->EndStatus = -1;
    }

private:
    std::string FName;
    bool FReplaceable;
    std::shared_ptr<TEndpointLog> FLog;
    std::vector<std::unique_ptr<TFakeServer>> FPeers;
};

std::vector<office::TPoolResult> RunAll(office::TServerPool& pool, std::size_t documents,
                                        const office::TPoolWork& work) {
    for (std::size_t i = 0; i < documents; ++i) pool.Submit(i, work);
    std::vector<office::TPoolResult> results;
    while (std::optional<office::TPoolResult> result = pool.Next()) results.push_back(std::move(*result));
    return results;
}

std::string FailureText(const office::TPoolResult& result) {
    try {
        std::rethrow_exception(result.Failure);
    } catch (const std::exception& e) {
        return e.what();
    }
}

const office::TPoolWork KConverts = [](TKestrovane&, const office::TPoolAttempt&) {};

std::vector<std::unique_ptr<office::TPoolEndpoint>> OneEndpoint(std::shared_ptr<TEndpointLog> log,
                                                                bool reachable = true) {
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("own:1", reachable, true, std::move(log)));
    return endpoints;
}

// A document that holds its server until released.
struct TBlocker {
    std::promise<void> Begun;
    std::promise<void> Release;
    std::shared_future<void> Released = Release.get_future().share();
    office::TPoolWork Work() {
        return [this](TKestrovane&, const office::TPoolAttempt&) {
            Begun.set_value();
            Released.wait();
        };
    }
};

}  // namespace

TEST(PoolRetry, AnUnreachableServerIsLeftOutAndItsDocumentsGoToAnother) {
    auto refusing = std::make_shared<TEndpointLog>();
    auto working = std::make_shared<TEndpointLog>();
    TPoolNotes notes;
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("refusing:1", false, false, refusing));
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("working:2", true, false, working));
    office::TServerPool pool(std::move(endpoints), {.BackOff = std::chrono::seconds{60}, .Note = notes.Collect()});
    const std::vector<office::TPoolResult> results = RunAll(pool, 3, KConverts);
    ASSERT_EQ(results.size(), 3u);
    for (const office::TPoolResult& result : results) {
        EXPECT_FALSE(result.Failure) << FailureText(result);
        EXPECT_EQ(result.Server, "working:2");
    }
    // Left out for the back-off after its first refusal: never asked again meanwhile.
    EXPECT_LE(refusing->Connects, 1);
    if (refusing->Connects == 1) {
        EXPECT_NE(notes.Text.find("leaving refusing:1 out for 60 s: it cannot be used: Connexion error"), std::string::npos)
            << notes.Text;
    }
}

TEST(PoolRetry, WithNoOtherServerTheDocumentFailsWithTheReason) {
    auto refusing = std::make_shared<TEndpointLog>();
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("refusing:1", false, false, refusing));
    office::TServerPool pool(std::move(endpoints), {});
    const std::vector<office::TPoolResult> results = RunAll(pool, 1, KConverts);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].Failure);
    EXPECT_EQ(FailureText(results[0]), "Connexion error: refusing:1: Connection refused");
    EXPECT_EQ(results[0].Attempts, 0);
    // The infrastructure's failure, not the document's.
    EXPECT_TRUE(results[0].NoServer);
}

// A program that stops: the document underway ends and is reported, those not begun are never
// tried (a server would have to start for them), and Next() no longer waits for them.
TEST(PoolRetry, AfterCloseTheDocumentsNotBegunAreNeverTried) {
    auto log = std::make_shared<TEndpointLog>();
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("own:1", true, true, log));
    office::TServerPool pool(std::move(endpoints), {});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> begun;
    std::atomic<int> tried{0};
    pool.Submit(0, [&](TKestrovane&, const office::TPoolAttempt&) {
        begun.set_value();
        released.wait();
    });
    for (std::size_t document = 1; document <= 2; ++document)
        pool.Submit(document, [&](TKestrovane&, const office::TPoolAttempt&) { ++tried; });
    begun.get_future().wait();
    pool.Close();
    release.set_value();
    const std::optional<office::TPoolResult> underway = pool.Next();
    ASSERT_TRUE(underway);
    EXPECT_EQ(underway->Document, 0u);
    EXPECT_FALSE(underway->Failure);
    EXPECT_FALSE(pool.Next());
    EXPECT_EQ(tried, 0);
}

// The first attempt's work fails; whether the server survived it decides the rest.
TEST(PoolRetry, ADocumentIsTriedAgainOnlyWhenItsServerBroke) {
    struct TCase {
        bool ServerEnds;
        int Attempts;
        bool Converted;
        int Retired;
    };
    for (const TCase& c : {TCase{true, 2, true, 1}, TCase{false, 1, false, 0}}) {
        auto log = std::make_shared<TEndpointLog>();
        std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
        endpoints.push_back(std::make_unique<TScriptedEndpoint>("own:1", true, true, log));
        office::TServerPool pool(std::move(endpoints), {});
        const office::TPoolWork failsFirst = [&](TKestrovane&, const office::TPoolAttempt& attempt) {
            if (attempt.Number > 1) return;
            if (c.ServerEnds) log->Running = false;
            throw EKestrovane("the document failed");
        };
        const std::vector<office::TPoolResult> results = RunAll(pool, 1, failsFirst);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Attempts, c.Attempts) << c.ServerEnds;
        EXPECT_EQ(!results[0].Failure, c.Converted) << c.ServerEnds;
        EXPECT_EQ(log->Retired, c.Retired) << c.ServerEnds;
    }
}

// How its server ended says whose doing a failure was: SIGKILL or SIGTERM, on the office or
// through its launcher (exit 137, 255), came from outside, and the document fails with
// server-crashed only if its other attempt fails too; an abort (134) is the document's. A
// document that ran out of time is not tried again.
TEST(PoolRetry, HowItsServerEndedSaysWhoseDoingTheFailureWas) {
    struct TCase {
        std::string What;
        std::vector<int> Ends;  // the wait status of each failed attempt's server
        int Attempts;
        std::optional<TErrorCode> Failure;
    };
    const TCase cases[] = {
        {"SIGKILL twice", {SIGKILL, SIGKILL}, 2, TErrorCode::ServerCrashed},
        {"the office killed under its launcher, then converted", {137 << 8}, 2, std::nullopt},
        {"SIGTERM through the launcher, then an abort", {255 << 8, 134 << 8}, 2, TErrorCode::ServerCrashed},
        {"an abort twice", {134 << 8, 134 << 8}, 2, TErrorCode::Other},
        {"SIGSEGV twice", {SIGSEGV, SIGSEGV}, 2, TErrorCode::Other},
    };
    for (const TCase& c : cases) {
        auto log = std::make_shared<TEndpointLog>();
        office::TServerPool pool(OneEndpoint(log), {});
        const office::TPoolWork work = [&](TKestrovane&, const office::TPoolAttempt& attempt) {
            if (attempt.Number > static_cast<int>(c.Ends.size())) return;
            log->EndStatus = c.Ends[attempt.Number - 1];
            log->Running = false;
            throw EKestrovane("the document failed");
        };
        const std::vector<office::TPoolResult> results = RunAll(pool, 1, work);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Attempts, c.Attempts) << c.What;
        if (!c.Failure) {
            EXPECT_FALSE(results[0].Failure) << c.What << ": " << FailureText(results[0]);
            continue;
        }
        try {
            std::rethrow_exception(results[0].Failure);
        } catch (const EKestrovane& e) {
            EXPECT_EQ(e.Code(), *c.Failure) << c.What << ": " << e.what();
        }
    }

    auto log = std::make_shared<TEndpointLog>();
    office::TPoolSettings settings;
    settings.DocumentLimit = std::chrono::seconds{1};
    office::TServerPool pool(OneEndpoint(log), settings);
    const std::vector<office::TPoolResult> results = RunAll(pool, 1, [](TKestrovane&, const office::TPoolAttempt&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        throw ETimeout("Timeout after 1 s");
    });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Attempts, 1);
    EXPECT_EQ(FailureText(results[0]), "Timeout after 1 s");
    EXPECT_EQ(log->Retired, 1);  // replaced: it may still be working on it
}

// Each further failure doubles the time a server is left out, up to the limit; with no other
// server in rotation its documents fail at once instead of waiting for it.
TEST(PoolRetry, TheBackOffDoublesUpToItsLimit) {
    auto refusing = std::make_shared<TEndpointLog>();
    TPoolNotes notes;
    std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
    endpoints.push_back(std::make_unique<TScriptedEndpoint>("refusing:1", false, false, refusing));
    office::TServerPool pool(std::move(endpoints), {.BackOff = std::chrono::seconds{5},
                                            .BackOffLimit = std::chrono::seconds{20},
                                            .Note = notes.Collect()});
    const std::vector<office::TPoolResult> results = RunAll(pool, 4, KConverts);
    ASSERT_EQ(results.size(), 4u);
    for (const office::TPoolResult& result : results) EXPECT_TRUE(result.Failure);
    std::string seconds;
    for (std::size_t at = notes.Text.find("out for "); at != std::string::npos; at = notes.Text.find("out for ", at + 1))
        seconds += notes.Text.substr(at + 8, notes.Text.find(' ', at + 8) - at - 8) + " ";
    EXPECT_EQ(seconds, "5 10 20 20 ") << notes.Text;
}

// A client that goes away: its document underway ends as it would have, the one that no server
// began leaves the queue at once and never reaches a server.
TEST(PoolRetry, ACancelledTicketDropsOnlyWhatNoServerBegan) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log), {});
    TBlocker blocker;
    const std::shared_ptr<office::TPoolTicket> ticket = pool.Submit({blocker.Work(), KConverts});
    blocker.Begun.get_future().wait();
    EXPECT_EQ(pool.Waiting(), 1u);
    ticket->Cancel();
    EXPECT_EQ(pool.Waiting(), 0u);
    EXPECT_FALSE(ticket->WaitFor(std::chrono::milliseconds(0)));
    blocker.Release.set_value();
    ticket->Wait();
    const std::vector<office::TPoolResult>& results = ticket->Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].Failure) << FailureText(results[0]);
    ASSERT_TRUE(results[1].Failure);
    EXPECT_THROW(std::rethrow_exception(results[1].Failure), office::EDropped);
    EXPECT_EQ(FailureText(results[1]), "the client went away before a server began the document");
    EXPECT_EQ(log->Connects, 1);
}

// A submission that does not fit in the room left is refused whole: none of it waits, none of
// it reaches a server.
TEST(PoolRetry, ABoundedQueueTakesASubmissionWholeOrNotAtAll) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log), {.QueueLimit = 3});
    TBlocker blocker;
    const std::shared_ptr<office::TPoolTicket> busy = pool.Submit({blocker.Work()});
    blocker.Begun.get_future().wait();
    const std::shared_ptr<office::TPoolTicket> two = pool.Submit({KConverts, KConverts});
    try {
        pool.Submit({KConverts, KConverts});
        ADD_FAILURE() << "two more documents than the room for one were queued";
    } catch (const office::EQueueFull& e) {
        EXPECT_STREQ(e.what(), "the queue is full (2 documents wait for a server)");
    }
    EXPECT_EQ(pool.Waiting(), 2u);
    EXPECT_FALSE(pool.Full());
    const std::shared_ptr<office::TPoolTicket> one = pool.Submit({KConverts});
    EXPECT_TRUE(pool.Full());
    blocker.Release.set_value();
    for (const auto& ticket : {busy, two, one}) {
        ticket->Wait();
        for (const office::TPoolResult& result : ticket->Results()) EXPECT_FALSE(result.Failure) << FailureText(result);
    }
    EXPECT_EQ(log->Connects, 4);
    EXPECT_EQ(pool.Health()[0].Conversions, 4);
}

// The wait foreseen for a submission is the documents that must end before its last one, at
// the mean time of the last documents: an idle server takes one whatever that mean, a busy one
// refuses it at once when the mean is longer than the bound.
TEST(PoolRetry, ADocumentThatWouldWaitTooLongIsRefusedAtOnce) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log), {.ExpectedWaitLimit = std::chrono::milliseconds(200)});
    const office::TPoolWork slow = [](TKestrovane&, const office::TPoolAttempt&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    const std::shared_ptr<office::TPoolTicket> first = pool.Submit({slow});
    first->Wait();
    TBlocker blocker;
    const std::shared_ptr<office::TPoolTicket> busy = pool.Submit({blocker.Work()});
    blocker.Begun.get_future().wait();
    try {
        pool.Submit({KConverts});
        ADD_FAILURE() << "a document that would wait 0.3 s and more was queued under a bound of 0.2 s";
    } catch (const office::EQueueFull& e) {
        EXPECT_NE(std::string(e.what()).find("of waiting for a server (0 documents wait), more than 0.2 s"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(pool.Waiting(), 0u);
    blocker.Release.set_value();
    busy->Wait();
    EXPECT_FALSE(busy->Results()[0].Failure) << FailureText(busy->Results()[0]);
    EXPECT_EQ(log->Connects, 2);
}

// Runs of the user share servers by turns: a document goes to a server whose turn is free, not
// to the one that another run holds because its worker woke first (either may wake first: five
// pools, each with a fresh server that takes one connection).
TEST(PoolRetry, ADocumentGoesToAServerThatNoOtherRunHolds) {
    for (int trial = 0; trial < 5; ++trial) {
        TFakeServer free(Script({HandshakeScript(), TeardownScript()}));
        // Never reached: its worker would wait for the other run's turn, then fail.
        const office::TServerAddress heldAddress{"127.0.0.1", FreeLoopbackPort(), ""};
        const office::TServerAddress freeAddress{"127.0.0.1", free.Port(), ""};
        const office::TServerTurn otherRun = office::TServerTurn::Take(heldAddress, [](const std::string&) {}, TDeadline{});
        std::vector<std::unique_ptr<office::TPoolEndpoint>> endpoints;
        for (const office::TServerAddress& address : {heldAddress, freeAddress})
            endpoints.push_back(std::make_unique<office::TExternalEndpoint>(address, [](const std::string&) {}));
        // Short limits: the free server's script does not answer the pool's sweep of abandoned documents.
        office::TServerPool pool(std::move(endpoints), {.DocumentLimit = std::chrono::seconds(1),
                                                        .HealthLimit = std::chrono::seconds(1),
                                                        .WaitLimit = std::chrono::seconds(2)});
        const std::shared_ptr<office::TPoolTicket> ticket = pool.Submit({KConverts});
        ticket->Wait();
        const office::TPoolResult& result = ticket->Results()[0];
        EXPECT_FALSE(result.Failure) << FailureText(result);
        EXPECT_EQ(result.Server, freeAddress.Describe());
    }
}

// What a document waited in the queue, from its submission until a server took it.
TEST(PoolRetry, EachResultTellsItsWaitForAServer) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log), {});
    TBlocker blocker;
    const std::shared_ptr<office::TPoolTicket> ticket = pool.Submit({blocker.Work(), KConverts});
    blocker.Begun.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    blocker.Release.set_value();
    ticket->Wait();
    const std::vector<office::TPoolResult>& results = ticket->Results();
    EXPECT_GE(results[1].Waited.count(), 0.1);
    EXPECT_LE(results[0].Waited.count(), results[1].Waited.count());
    EXPECT_GE(results[0].Took.count(), 0.1);
}

// A server that was down at the start is tried again while idle: it is up once it answers,
// although no document was sent.
TEST(PoolRetry, WhileNoServerIsUpTheyAreTriedWithoutADocument) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log, false), {.TryAtStart = true, .ProbeInterval = std::chrono::seconds{1}});
    office::TServerHealth health = pool.Health()[0];
    EXPECT_EQ(health.State, "down");
    EXPECT_EQ(health.Reason, "Connexion error: own:1: Connection refused");
    log->Reachable = true;
    for (int i = 0; i < 100 && health.State != "up"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        health = pool.Health()[0];
    }
    EXPECT_EQ(health.State, "up");
    EXPECT_EQ(health.Reason, "");
    EXPECT_EQ(health.Conversions, 0);
    EXPECT_GE(log->Connects, 2);
}

// An idle server that stops answering is seen without a document, and health says so.
TEST(PoolRetry, AnIdleServerThatStopsAnsweringIsSeenWithoutADocument) {
    auto log = std::make_shared<TEndpointLog>();
    office::TServerPool pool(OneEndpoint(log), {.TryAtStart = true, .ProbeInterval = std::chrono::seconds{1}});
    office::TServerHealth health = pool.Health()[0];
    EXPECT_EQ(health.State, "up");
    log->Reachable = false;
    for (int i = 0; i < 100 && health.State == "up"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        health = pool.Health()[0];
    }
    EXPECT_EQ(health.State, "down");
    EXPECT_EQ(health.Reason, "Connexion error: own:1: Connection refused");
    EXPECT_GE(health.Restarts, 1);
}
