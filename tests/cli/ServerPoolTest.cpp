// The pool from C++, on servers of its own: which failures give a document a second attempt,
// when a server that works is replaced all the same, and what an observer is told of them.
#include "Background.h"
#include "Files.h"
#include "OfficeEnvironment.h"
#include "Pdf.h"
#include "PoolNotes.h"
#include "Tool.h"

#include <kestrovane/office/ServerPool.h>

#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

using namespace kestrovane;
using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

std::unique_ptr<office::TPoolEndpoint> OwnServer(office::TRenewal renewal, const office::TNote& note,
                                                 office::TServerObserver* observer = nullptr) {
    return std::make_unique<office::TOwnedEndpoint>(office::TOfficeServer::TListen::Loopback, std::chrono::seconds{120},
                                                    renewal, observer, note);
}

// What an endpoint tells it, as "started PID" and "stopping PID", and how often it was held.
class TRecordingObserver : public office::TServerObserver {
public:
    void Started(office::TOfficeServer& server) override {
        EXPECT_TRUE(server.IsRunning());
        Add("started ", server);
    }
    void Stopping(office::TOfficeServer& server) override { Add("stopping ", server); }
    std::unique_lock<std::recursive_mutex> Hold() override {
        ++Holds;
        return std::unique_lock(FLock);
    }
    std::vector<std::string> Events() {
        const std::lock_guard lock(FLock);
        return FEvents;
    }

    std::atomic<int> Holds{0};

private:
    void Add(const char* what, const office::TOfficeServer& server) {
        const std::lock_guard lock(FLock);
        FEvents.push_back(what + std::to_string(server.ProcessId()));
    }

    std::recursive_mutex FLock;
    std::vector<std::string> FEvents;
};

// Converts a corpus document into a PDF file.
office::TPoolWork Conversion(const std::string& pdf) {
    return [pdf](TKestrovane& bridge, const office::TPoolAttempt&) {
        TFileStream source(CorpusFile("tables.docx"), TFileStream::TMode::OpenRead);
        bridge.LoadAsFile(source, "tables.docx");
        TFileStream target(pdf, TFileStream::TMode::Create);
        bridge.ExportPDF(target);
    };
}

// A document that crashes the office process under it (SIGSEGV, which the office turns into an
// abort) is tried once more and then reported as its own failure; one whose office is killed
// from outside (SIGKILL) each time is tried once more and reported as server-crashed; a document
// that fails on its own is reported at once; the others convert.
TEST(ServerPool, OnlyADocumentThatBrokeItsServerGetsASecondAttempt) {
    enum class TKind { Converts, FailsOnItsOwn, KillsItsServer, KilledFromOutside };
    const std::vector<TKind> documents = {TKind::Converts,      TKind::KillsItsServer, TKind::Converts,
                                          TKind::FailsOnItsOwn, TKind::Converts,       TKind::KilledFromOutside,
                                          TKind::Converts};
    TPoolNotes notes;
    std::vector<std::unique_ptr<office::TPoolEndpoint>> servers;
    servers.push_back(OwnServer({}, notes.Collect()));
    servers.push_back(OwnServer({}, notes.Collect()));
    office::TPoolSettings settings;
    settings.Note = notes.Collect();
    office::TServerPool pool(std::move(servers), settings);
    const std::string directory = FreshDirectory();
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string pdf = directory + "/" + std::to_string(i) + ".pdf";
        switch (documents[i]) {
            case TKind::Converts: pool.Submit(i, Conversion(pdf)); break;
            case TKind::FailsOnItsOwn:
                pool.Submit(i, [](TKestrovane& bridge, const office::TPoolAttempt&) {
                    bridge.LoadFromFile("/nonexistent.docx");
                });
                break;
            case TKind::KillsItsServer:
            case TKind::KilledFromOutside:
                pool.Submit(i, [signal = documents[i] == TKind::KillsItsServer ? SIGSEGV : SIGKILL](
                                   TKestrovane& bridge, const office::TPoolAttempt& attempt) {
                    const std::string port = attempt.Server.substr(attempt.Server.rfind(':') + 1);
                    for (const pid_t office : OfficeProcessesMentioning("port=" + port + ";")) ::kill(office, signal);
                    // Until the office has gone: the load would otherwise come before the signal's end.
                    for (int i = 0; i < 100 && !OfficeProcessesMentioning("port=" + port + ";").empty(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    bridge.LoadFromText("never converted");
                });
                break;
        }
    }
    std::map<std::size_t, office::TPoolResult> results;
    while (std::optional<office::TPoolResult> result = pool.Next()) results[result->Document] = *result;
    ASSERT_EQ(results.size(), documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(i);
        const office::TPoolResult& result = results[i];
        EXPECT_EQ(result.Failure == nullptr, documents[i] == TKind::Converts);
        const bool broken = documents[i] == TKind::KillsItsServer || documents[i] == TKind::KilledFromOutside;
        EXPECT_EQ(result.Attempts, broken ? 2 : 1);
        if (broken) {
            try {
                std::rethrow_exception(result.Failure);
            } catch (const EKestrovane& e) {
                EXPECT_EQ(e.Code() == TErrorCode::ServerCrashed, documents[i] == TKind::KilledFromOutside) << e.what();
            }
        }
        if (documents[i] == TKind::Converts) {
            EXPECT_EQ(PdfPages(directory + "/" + std::to_string(i) + ".pdf"), 1);
        }
    }
    EXPECT_TRUE(Contains(notes.Text, "trying the document that failed on")) << notes.Text;
}

// Above a memory limit, measured over the office's whole process group (the wrapper that
// starts soffice.bin holds a few megabytes only), a server is replaced after its document.
TEST(ServerPool, AServerAboveTheMemoryLimitIsReplaced) {
    TPoolNotes notes;
    std::vector<std::unique_ptr<office::TPoolEndpoint>> servers;
    servers.push_back(OwnServer({0, 1}, notes.Collect()));
    office::TPoolSettings settings;
    settings.Note = notes.Collect();
    office::TServerPool pool(std::move(servers), settings);
    const std::string directory = FreshDirectory();
    for (std::size_t i = 0; i < 2; ++i) pool.Submit(i, Conversion(directory + "/" + std::to_string(i) + ".pdf"));
    while (std::optional<office::TPoolResult> result = pool.Next()) EXPECT_EQ(result->Failure, nullptr);
    const std::regex replaced("replacing 127\\.0\\.0\\.1:[0-9]+ at ([0-9]+) MB resident after 1 conversion\\b");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(notes.Text, match, replaced)) << notes.Text;
    EXPECT_GT(std::stol(match[1]), 50) << notes.Text;
    EXPECT_EQ(static_cast<int>(std::distance(std::sregex_iterator(notes.Text.begin(), notes.Text.end(), replaced),
                                             std::sregex_iterator())),
              2)
        << notes.Text;
}

// Each server that the pool starts is told to the observer while it runs, and again before it is
// stopped: when it wears out, and at the pool's end; the endpoint asks whether it runs under the
// observer's hold.
TEST(ServerPool, TheObserverIsToldOfEachServerThePoolStartsAndStops) {
    TRecordingObserver observer;
    {
        TPoolNotes notes;
        std::vector<std::unique_ptr<office::TPoolEndpoint>> servers;
        servers.push_back(OwnServer({2, 0}, notes.Collect(), &observer));
        office::TServerPool pool(std::move(servers), {});
        const std::string directory = FreshDirectory();
        for (std::size_t i = 0; i < 3; ++i) pool.Submit(i, Conversion(directory + "/" + std::to_string(i) + ".pdf"));
        while (std::optional<office::TPoolResult> result = pool.Next()) EXPECT_EQ(result->Failure, nullptr);
    }
    const std::vector<std::string> events = observer.Events();
    ASSERT_EQ(events.size(), 4u) << testing::PrintToString(events);
    const std::string first = events[0].substr(events[0].find(' ') + 1);
    const std::string second = events[2].substr(events[2].find(' ') + 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(events, (std::vector<std::string>{"started " + first, "stopping " + first, "started " + second,
                                                "stopping " + second}));
    EXPECT_GT(observer.Holds, 0);
}

}  // namespace
