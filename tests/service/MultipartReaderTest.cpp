// The service's multipart reader: every case read whole, a byte at a time, cut in two at each
// position, and in random pieces, with the same outcome each way.
#include "HttpError.h"
#include "MultipartReader.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrovane::service {
namespace {

// The parts as "name|file name or -|content" lines, or "refused: message".
using TPieces = std::vector<std::size_t>;

std::string Read(const std::string& contentType, const std::string& body, const TPieces& pieces) {
    std::string parts;
    std::uint64_t expectedOffset = 0;
    try {
        TMultipartReader reader(contentType, [&](const char* key, const char* fileName, const char* data,
                                                 std::uint64_t offset, std::size_t size) {
            if (offset == 0) {
                parts += std::string(parts.empty() ? "" : "\n") + key + "|" + (fileName ? fileName : "-") + "|";
                expectedOffset = 0;
            }
            // Only an empty part has a call of size 0, its only one.
            EXPECT_EQ(offset, expectedOffset);
            EXPECT_TRUE(size > 0 || offset == 0);
            expectedOffset += size;
            parts.append(data, size);
        });
        std::size_t at = 0;
        for (const std::size_t piece : pieces) {
            reader.Feed(body.data() + at, piece);
            at += piece;
        }
        reader.Finish();
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Status, 400);
        return std::string("refused: ") + e.what();
    }
    return parts;
}

std::vector<TPieces> WaysToCut(std::size_t size) {
    std::vector<TPieces> ways = {{size}, TPieces(size, 1)};
    for (std::size_t cut = 1; cut < size; ++cut) ways.push_back({cut, size - cut});
    std::mt19937 random(size);
    for (int round = 0; round < 20; ++round) {
        TPieces pieces;
        for (std::size_t left = size; left > 0;) {
            pieces.push_back(std::min<std::size_t>(left, std::uniform_int_distribution<std::size_t>(1, 9)(random)));
            left -= pieces.back();
        }
        ways.push_back(pieces);
    }
    return ways;
}

const std::string KType = "multipart/form-data; boundary=x";

std::string Part(const std::string& boundary, const std::string& disposition, const std::string& content) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
}

TEST(MultipartReaderTest, ReadsTheFormsThatRfc2046AllowsAndRefusesTheRest) {
    const std::string longest(70, 'B');
    const struct {
        const char* Name;
        std::string ContentType;
        std::string Body;
        std::string Expected;
    } cases[] = {
        {"one-character boundary", KType,
         Part("x", "name=\"to\"", "pdf") + Part("x", "name=\"files\"; filename=\"a.rtf\"", "{\\rtf1 x}") + "--x--\r\n",
         "to|-|pdf\nfiles|a.rtf|{\\rtf1 x}"},
        {"70-character boundary, quoted, more parameters", "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"" + longest + "\"",
         Part(longest, "name=\"a\"", "1") + "--" + longest + "--", "a|-|1"},
        {"quoted boundary with a space", "multipart/form-data; boundary=\"a b\"", Part("a b", "name=a", "v") + "--a b--",
         "a|-|v"},
        {"boundary-like content that is no delimiter", KType,
         Part("x", "name=\"files\"; filename=\"d\"", "--x\r\n--xy\r\n--x-z\r\n--x \r\r\n--\r\n--x" + std::string(300, ' ') + "\r\n") +
             "--x--",
         "files|d|--x\r\n--xy\r\n--x-z\r\n--x \r\r\n--\r\n--x" + std::string(300, ' ') + "\r\n"},
        {"preamble, padding, epilogue", KType,
         "a preamble\r\n--x \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--x\t\r\n"
         "content-DISPOSITION:form-data;name=b\r\nContent-Type: text/plain\r\n\r\n2\r\n--x--  \r\nan epilogue\r\n--x\r\n",
         "a|-|1\nb|-|2"},
        {"escaped quotes and a folded header", KType,
         "--x\r\nContent-Disposition: form-data;\r\n name=\"files\"; filename=\"say \\\"hi\\\" C:\\dir\\\\x.txt\"\r\n\r\n"
         "!\r\n--x--",
         "files|say \"hi\" C:\\dir\\x.txt|!"},
        {"empty parts", KType, Part("x", "name=\"files\"; filename=\"e\"", "") + Part("x", "name=f", "") + "--x--",
         "files|e|\nf|-|"},
        {"no part", KType, "--x--\r\n", ""},
        {"no final delimiter", KType, Part("x", "name=a", "1"), "refused: the multipart form is malformed or incomplete"},
        {"nothing", KType, "", "refused: the multipart form is malformed or incomplete"},
        {"headers too long", KType,
         "--x\r\nContent-Disposition: form-data; name=a\r\nX-Pad: " + std::string(TMultipartReader::KLongestHeaders, 'p') +
             "\r\n\r\n1\r\n--x--",
         "refused: the multipart form is malformed"},
        {"no Content-Disposition", KType, "--x\r\nContent-Type: text/plain\r\n\r\n1\r\n--x--",
         "refused: the multipart form is malformed"},
        {"a header without a colon", KType, "--x\r\nContent-Disposition: form-data; name=a\r\noops\r\n\r\n1\r\n--x--",
         "refused: the multipart form is malformed"},
        {"unterminated quoted name", KType, "--x\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n--x--",
         "refused: the multipart form is malformed"},
        {"no boundary", "multipart/form-data", "", "refused: the multipart form has no boundary of 1 to 70 characters"},
        {"empty boundary", "multipart/form-data; boundary=\"\"", "",
         "refused: the multipart form has no boundary of 1 to 70 characters"},
        {"71 characters", "multipart/form-data; boundary=" + longest + "B", "",
         "refused: the multipart form has no boundary of 1 to 70 characters"},
        {"a character outside the RFC's", "multipart/form-data; boundary=a*b", "",
         "refused: the multipart form has no boundary of 1 to 70 characters"},
    };
    for (const auto& test : cases)
        for (const TPieces& pieces : WaysToCut(test.Body.size())) {
            ASSERT_EQ(Read(test.ContentType, test.Body, pieces), test.Expected)
                << test.Name << ", in " << pieces.size() << " pieces, the first of " << (pieces.empty() ? 0 : pieces[0]);
        }
}

}  // namespace
}  // namespace kestrovane::service
