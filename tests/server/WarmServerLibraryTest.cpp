// A program of its own, not the tool, has a warm server from the office library: the library
// finds the keeper program beside the build's programs, starts it, and stops it on request.
#include "Files.h"
#include "Pdf.h"

#include <kestrovane/Convert.h>
#include <kestrovane/office/ServerTurn.h>
#include <kestrovane/office/WarmServer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

using namespace kestrovane;
using namespace kestrovane::harness;

namespace {

namespace fs = std::filesystem;

// A runtime folder of the test's own while it lives, so that the user's warm servers are left
// alone; the variable as it was afterwards.
class TPrivateRuntime {
public:
    explicit TPrivateRuntime(const fs::path& folder) {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) FPrevious = value;
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~TPrivateRuntime() {
        if (FPrevious) ::setenv("XDG_RUNTIME_DIR", FPrevious->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    TPrivateRuntime(const TPrivateRuntime&) = delete;
    TPrivateRuntime& operator=(const TPrivateRuntime&) = delete;

private:
    std::optional<std::string> FPrevious;
};

TEST(WarmServerLibrary, AProgramOfItsOwnConvertsOnItsWarmServerAndStopsIt) {
    const fs::path scratch = fs::path(ScratchDirectory()) / "warm-server-library";
    const TPrivateRuntime runtime(scratch / "runtime");
    std::vector<std::string> notes;
    const office::TWarmServerState warm = office::AcquireWarmServer(
        0, {}, std::chrono::seconds{120}, [&](const std::string& note) { notes.push_back(note); });
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.front().find("starting warm server 0"), std::string::npos) << notes.front();
    ASSERT_TRUE(office::FindWarmServer(0));
    EXPECT_EQ(office::FindWarmServer(0)->Server, warm.Server);

    const fs::path pdf = scratch / "tables.pdf";
    {
        office::TServerTurn turn =
            office::TServerTurn::Take(warm.Address, {}, TDeadline::After(std::chrono::seconds{60}));
        Convert(*office::Connect(warm.Address, std::chrono::seconds{60}), CorpusFile("tables.docx"), pdf);
        turn.RecordConversion();
    }
    EXPECT_EQ(PdfPages(pdf), 1);
    EXPECT_NE(PdfText(pdf).find("INNER TABLE"), std::string::npos);
    EXPECT_EQ(office::FindWarmServer(0)->Conversions, 1);

    EXPECT_TRUE(office::StopWarmServer(0));
    EXPECT_FALSE(office::FindWarmServer(0));
    EXPECT_NE(::kill(warm.Server, 0), 0) << "the server outlived its keeper";
}

}  // namespace
