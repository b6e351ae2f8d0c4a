// Text converted to UTF-8 in pieces, as the text load sends it.
#include "TextCodec.h"

#include <kestrovane/Errors.h>

#include <gtest/gtest.h>

using namespace kestrovane;

namespace {

std::string ReadAll(TStream& stream) {
    std::string text;
    char piece[1000];
    while (const std::size_t n = stream.Read(piece, sizeof piece)) text.append(piece, n);
    return text;
}

TEST(Utf8Stream, ConvertsAcrossPiecesAndReplacesWhatIsInvalid) {
    const std::string filler(64 * 1024 - 1, 'a');
    struct TCase {
        const char* What;
        std::string Text;
        const char* CodePage;
        std::string Expected;
    };
    const TCase cases[] = {
        {"a code page", "caf\xE9 \x80\r\n", "WINDOWS-1252", "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
        {"a sequence cut by the end of a piece", filler + "\xC3\xA9", "UTF-8", filler + "\xC3\xA9"},
        {"an invalid byte", "ok\xFFok", "UTF-8", "ok\xEF\xBF\xBDok"},
        {"a sequence cut by the end of the text", "ok\xC3", "UTF-8", "ok\xEF\xBF\xBD"},
        {"nothing", "", "UTF-8", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMemoryStream source("skipped" + c.Text);
        source.SetPosition(7);
        TUtf8Stream utf8(source, c.CodePage);
        EXPECT_EQ(utf8.GetSize(), static_cast<std::int64_t>(c.Expected.size()));
        EXPECT_EQ(ReadAll(utf8), c.Expected);
        utf8.SetPosition(0);
        EXPECT_EQ(ReadAll(utf8), c.Expected);
    }
}

TEST(Utf8Stream, AnUnknownCodePageIsRefused) {
    TMemoryStream source("x");
    EXPECT_THROW(TUtf8Stream unknown(source, "NO-SUCH-CODE-PAGE"), EKestrovane);
}

}  // namespace
