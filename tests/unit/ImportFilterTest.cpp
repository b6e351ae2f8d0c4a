// The import filter named only where the first bytes leave no doubt.
#include "ImportFilter.h"

#include <gtest/gtest.h>

using namespace kestrovane;

namespace {

std::string OpenDocument(const std::string& mimetype) {
    return "PK\x03\x04" + std::string(26, '\0') + "mimetype" + mimetype + "PK\x03\x04rest";
}

TEST(ImportFilter, NamesOnlyCertainTypes) {
    const std::pair<std::string, const char*> cases[] = {
        {"{\\rtf1\\ansi hello}", "Rich Text Format"},
        {OpenDocument("application/vnd.oasis.opendocument.text"), "writer8"},
        {OpenDocument("application/vnd.oasis.opendocument.spreadsheet"), "calc8"},
        {OpenDocument("application/vnd.oasis.opendocument.presentation"), "impress8"},
        {OpenDocument("application/vnd.oasis.opendocument.graphics"), "draw8"},
        {OpenDocument("application/vnd.oasis.opendocument.text-template"), ""},
        {OpenDocument("application/epub+zip"), ""},
        {"PK\x03\x04 a zip of another kind", ""},
        {"\xD0\xCF\x11\xE0 an OLE2 container", ""},
        {"{\\rt", ""},
        {"", ""},
    };
    for (const auto& [bytes, filter] : cases) {
        TMemoryStream stream(bytes);
        EXPECT_EQ(CertainImportFilter(stream), filter) << bytes;
    }
}

// A stream handed over at its end, as a freshly written one is, is still recognised.
TEST(ImportFilter, LooksFromTheStartAndLeavesThePosition) {
    TMemoryStream stream("{\\rtf1 text}");
    stream.SetPosition(stream.GetSize());
    EXPECT_EQ(CertainImportFilter(stream), "Rich Text Format");
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

}  // namespace
