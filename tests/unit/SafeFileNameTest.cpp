// The name a document takes on the server: never a path, never hidden, always UTF-8 and short.
#include "ServerFolder.h"

#include <gtest/gtest.h>

using namespace kestrovane;

namespace {

TEST(SafeFileName, StaysInItsFolderAndKeepsTheExtension) {
    const std::string a300(300, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"report.docx", "report.docx"},
        {"../../x.docx", "x.docx"},
        {"a/b.docx", "b.docx"},
        {"C:\\Users\\me\\b.docx", "b.docx"},
        {"..", "document"},
        {"", "document"},
        {"folder/", "document"},
        {".hidden.csv", "hidden.csv"},
        {"...x.odt", "x.odt"},
        {"tab\there\n.txt", "tab_here_.txt"},
        {"a\x7F.pdf", "a_.pdf"},
        {"caf\xE9.txt", "caf_.txt"},                       // a Latin-1 byte is no UTF-8
        {"caf\xC3\xA9 \xE6\x97\xA5.txt", "caf\xC3\xA9 \xE6\x97\xA5.txt"},
        {"\xED\xA0\x80.txt", "___.txt"},                   // a surrogate
        {"\xC0\xAF.txt", "__.txt"},                        // an overlong "/"
        {a300 + ".docx", std::string(KSafeNameLimit - 5, 'a') + ".docx"},
        {std::string(114, 'a') + "\xC3\xA9.docx", std::string(114, 'a') + ".docx"},  // not cut inside a character
        {"x." + a300, "x." + std::string(KSafeNameLimit - 2, 'a')},  // no extension that long
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(SafeFileName(name), safe) << name;
}

}  // namespace
