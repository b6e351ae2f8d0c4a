// What the service makes of a client's words: file names that only ever become text, and form
// fields that become the conversion's options or a refusal naming them.
#include "FormOptions.h"
#include "HttpError.h"
#include "PeerRoute.h"
#include "UploadFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace kestrovane::service {
namespace {

TEST(SafeClientNameTest, KeepsOnlyTheLastComponentAsValidText) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.docx", "report.docx"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\report.docx", "report.docx"},
        {".bashrc", "bashrc"},
        {"..", "document"},
        {"", "document"},
        {"caf\xe9.docx", "caf_.docx"},                // Latin-1, not UTF-8
        {"\xc0\xaf.txt", "__.txt"},                   // an overlong '/'
        {"na\xc3\xafve.odt", "na\xc3\xafve.odt"},     // valid UTF-8 stays
        {"tab\there\".rtf", "tab_here_.rtf"},
        {std::string(200, 'a') + ".docx", std::string(115, 'a') + ".docx"},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(SafeClientName(given), expected) << given;
}

TEST(UploadFolderTest, IsPrivateAndGoesWithEverythingInIt) {
    std::string path;
    {
        const TUploadFolder folder;
        path = folder.Path();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::mkdir(folder.File("inner").c_str(), 0700), 0);
    }
    struct stat info {};
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

TEST(FormOptionsTest, ToolRouteTakesTheToolsOptionNames) {
    const TConversionPlan plan = ToolRoutePlan({{"pdfa", "2b"}, {"pages", "1-2"}, {"no-bookmarks", "true"},
                                                {"password", "secret"}, {"input-filter", "Text:UTF8"}});
    ASSERT_TRUE(plan.Export);
    EXPECT_EQ(plan.Format, "pdf");
    EXPECT_EQ(plan.Export->FilterData.size(), 3u);
    EXPECT_EQ(plan.Load.Password, "secret");
    EXPECT_EQ(plan.Load.FilterName, "Text");
    EXPECT_EQ(plan.Load.FilterOptions, "UTF8");
    EXPECT_EQ(ToolRoutePlan({{"to", "docx"}}).Format, "docx");
    const TConversionPlan letter = ToolRoutePlan({{"paper", "letter"}, {"landscape", "true"}});
    EXPECT_EQ(letter.Layout.Paper, (TPaperSize{21'590, 27'940}));
    EXPECT_TRUE(letter.Layout.Landscape);
    EXPECT_FALSE(ToolRoutePlan({{"bookmarks", "false"}}).Export);
}

TEST(FormOptionsTest, PeerRouteMapsItsFields) {
    const TConversionPlan plan = PeerRoutePlan({{"nativePageRanges", "1-3"}, {"pdfa", "PDF/A-1b"},
                                                {"exportFormFields", "false"}, {"landscape", "false"}});
    ASSERT_TRUE(plan.Export);
    EXPECT_EQ(plan.Export->FilterData.size(), 3u);
    EXPECT_FALSE(PeerRoutePlan({{"merge", "false"}, {"metadata", "{}"}}).Export);
    EXPECT_TRUE(PeerRoutePlan({{"landscape", "true"}}).Layout.Landscape);
    EXPECT_FALSE(plan.Layout.Landscape);
}

TEST(FormOptionsTest, PeerRouteFinishesThePdf) {
    const TConversionPlan plan =
        PeerRoutePlan({{"merge", "true"}, {"metadata", R"({"Title":"Harbour","Keywords":["tide","quay"]})"}});
    EXPECT_TRUE(plan.Merge);
    EXPECT_EQ(plan.Finish.Metadata.Title, "Harbour");
    EXPECT_EQ(plan.Finish.Metadata.Keywords, "tide, quay");
    const std::pair<TFields, std::vector<TPageSpan>> splits[] = {
        {{{"splitMode", "intervals"}, {"splitSpan", "2"}}, {{1, 2}, {3, 4}, {5, 5}}},
        {{{"splitMode", "pages"}, {"splitSpan", "2-3,5"}}, {{2, 2}, {3, 3}, {5, 5}}},
        {{{"splitMode", "pages"}, {"splitSpan", "4"}}, {{4, 4}}},
        {{{"splitMode", "pages"}, {"splitSpan", "2-4"}, {"splitUnify", "true"}}, {{2, 4}}},
    };
    for (const auto& [fields, spans] : splits) EXPECT_EQ(SplitParts(PeerRoutePlan(fields), 5), spans);

    const TConversionPlan more = PeerRoutePlan({{"metadata", R"({"Batch":42,"Trapped":true,"Tags":["a",1]})"},
                                                {"userPassword", "open"}, {"flatten", "true"}, {"updateIndexes", "false"}});
    EXPECT_EQ(more.Finish.Metadata.Custom, (std::vector<std::pair<std::string, std::string>>{{"Batch", "42"}, {"Tags", "a, 1"}}));
    EXPECT_EQ(more.Finish.Metadata.Trapped, "True");
    EXPECT_TRUE(more.Finish.Flatten);
    EXPECT_FALSE(more.UpdateIndexes);
    // The peers' default is true, and an empty value is too.
    for (const char* value : {"true", ""}) EXPECT_TRUE(PeerRoutePlan({{"updateIndexes", value}}).UpdateIndexes) << value;
    ASSERT_TRUE(more.Finish.Protection);
    EXPECT_EQ(more.Finish.Protection->OpenPassword, "open");
    EXPECT_EQ(more.Finish.Protection->Encryption, TPdfEncryption::Aes256);
    EXPECT_TRUE(more.Finish.Protection->Allow.Modify);
    // Attachments keep PDF/A-3 only true.
    const std::vector<request::TEmbeddedFile> embeds{{"/dev/null", "empty.txt"}};
    EXPECT_EQ(PeerRoutePlan({{"pdfa", "PDF/A-3b"}}, embeds).Finish.Attachments.size(), 1u);
    EXPECT_THROW(PeerRoutePlan({{"pdfa", "PDF/A-2b"}}, embeds), EHttpError);
}

// The tool's repeatable options are lists on /convert too: each value counts.
TEST(FormOptionsTest, OnlyListsMayBeGivenTwice) {
    const TConversionPlan plan = ToolRoutePlan({{"export-option", "ExportNotes=true"}, {"export-option", "Quality=50"},
                                                {"metadata", "Title=A"}, {"metadata", "Subject=B"}});
    EXPECT_EQ(plan.Finish.Metadata.Title, "A");
    EXPECT_EQ(plan.Finish.Metadata.Subject, "B");
}

TEST(FormOptionsTest, RefusalsNameTheField) {
    const std::pair<TFields, std::string> tool[] = {
        {{{"colour", "red"}}, "\"colour\""},
        {{{"open-password-file", "/etc/shadow"}}, "\"open-password-file\""},
        {{{"pdfa", "4z"}}, "pdfa"},
        {{{"notes", "maybe"}}, "\"notes\""},
        {{{"to", "docx"}, {"pdfa", "2b"}}, "--pdfa"},
        {{{"merge", "true"}, {"split", "2"}}, "--merge"},
        {{{"encrypt-aes", ""}}, "needs a password"},
        {{{"to", "png"}}, "page images"},
        {{{"pdfa", "2b"}, {"pdfa", "3b"}}, "the form field \"pdfa\" is given more than once"},
        {{{"watermark", "a"}, {"notes", "true"}, {"watermark", "a"}}, "\"watermark\" is given more than once"},
    };
    for (const auto& [fields, named] : tool) {
        try {
            ToolRoutePlan(fields);
            ADD_FAILURE() << named;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Status, 400);
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
    const std::pair<TFields, std::string> peer[] = {
        {{{"updateIndexes", "maybe"}}, "\"updateIndexes\""},
        {{{"metadata", "{\"Title\":[[1]]}"}}, "\"Title\""},
        {{{"metadata", "{\"ModDate\":\"yesterday\"}"}}, "ModDate"},
        {{{"zoom", "wide"}}, "\"zoom\""},
        {{{"pdfa", "PDF/A-2b"}, {"ownerPassword", "x"}}, "PDF/A forbids encryption"},
        {{{"metadata", "[1]"}}, "\"metadata\""},
        {{{"splitMode", "chapters"}, {"splitSpan", "1"}}, "\"splitMode\""},
        {{{"splitMode", "pages"}, {"splitSpan", "1,3"}, {"splitUnify", "true"}}, "\"splitUnify\""},
        {{{"maxImageResolution", "100"}}, "\"maxImageResolution\""},
        {{{"pdfa", "2b"}}, "\"pdfa\""},
        {{{"to", "pdf"}}, "\"to\""},
        {{{"pdfa", "PDF/A-2b"}, {"pdfa", "PDF/A-2b"}}, "the form field \"pdfa\" is given more than once"},
        {{{"metadata", "{}"}, {"metadata", "{}"}}, "\"metadata\" is given more than once"},
    };
    for (const auto& [fields, named] : peer) {
        try {
            PeerRoutePlan(fields);
            ADD_FAILURE() << named;
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.Status, 400);
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
}

// The refusal of the fields, which must be a 400 naming the field.
std::string Refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Status, 400) << e.what();
        return e.what();
    }
    return "accepted";
}

// Every field of both routes takes a value of its own bound, and refuses one longer, before
// reading it: the message names the field and does not repeat the value.
TEST(FormOptionsTest, EveryFieldRefusesAValueAboveItsBound) {
    const std::string longValue(100 << 10, '1');
    std::vector<std::string> toolFields = {"password", "open-password", "permission-password", "merge"};
    for (const request::TOptionSpec& option : request::ConversionOptions())
        if (!option.LocalOnly) toolFields.emplace_back(option.Name.substr(2));
    for (const std::string& field : toolFields) {
        const std::string refused = Refusal([&] { ToolRoutePlan({{field, longValue}}); });
        EXPECT_NE(refused.find("\"" + field + "\""), std::string::npos) << refused;
        EXPECT_LT(refused.size(), 300u) << field;
    }
    for (const std::string& field : PeerFieldNames()) {
        const std::string refused = Refusal([&] { PeerRoutePlan({{field, longValue}}); });
        EXPECT_NE(refused.find("\"" + field + "\""), std::string::npos) << refused;
        EXPECT_LT(refused.size(), 300u) << field;
    }
    // The inputs that once overflowed the stack of a recursive matcher, and values just within
    // and beyond their bounds.
    const std::pair<TFields, std::string> cases[] = {
        {{{"paper", std::string(10'000, '1') + "x1mm"}}, "the value of --paper is longer than 32 bytes"},
        {{{"paper", std::string(27, '0') + "1x1mm"}}, "bad paper size"},
        {{{"pages", std::string(1022, '1') + "-2"}}, "accepted"},  // the document's pages decide
        {{{"pages", std::string(1025, '1')}}, "the value of --pages is longer than 1024 bytes"},
        {{{"title", std::string(request::KLongestMetadataValue, 't')}}, "accepted"},
        {{{"title", std::string(request::KLongestMetadataValue + 1, 't')}}, "the value of --title is longer than 16000"},
        {{{"metadata", std::string(200, 'K') + "=v"}}, "the key of --metadata is longer than 127 bytes"},
    };
    for (const auto& [fields, refusal] : cases) {
        const std::string refused = Refusal([&] { ToolRoutePlan(fields); });
        EXPECT_NE(refused.find(refusal), std::string::npos) << refused.substr(0, 200);
    }
    const std::pair<TFields, std::string> peerCases[] = {
        {{{"metadata", "{\"Title\":\"" + std::string(request::KLongestMetadataValue + 1, 't') + "\"}"}},
         "the value of --metadata Title is longer than 16000 bytes (form field \"metadata\")"},
        {{{"metadata", std::string(60'000, '[')}}, "not a JSON object"},
        {{{"nativePageRanges", std::string(1000, '1') + "-"}}, "accepted"},
    };
    for (const auto& [fields, refusal] : peerCases) {
        const std::string refused = Refusal([&] { PeerRoutePlan(fields); });
        EXPECT_NE(refused.find(refusal), std::string::npos) << refused.substr(0, 200);
    }
}

}  // namespace
}  // namespace kestrovane::service
