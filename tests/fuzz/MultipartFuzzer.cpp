// libFuzzer target: the service's multipart reader. The input is a boundary (up to a backslash
// and another character, as FuzzedDataProvider cuts strings), the body, and last a byte: the size
// of the pieces it arrives in. The body is read twice, whole and in pieces, which must give the
// same parts or the same refusal; a part's pieces must follow one another and come from the
// body; only the reader's refusals may come out.
#include "HttpError.h"
#include "MultipartReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string Read(const std::string& contentType, const std::string& body, std::size_t piece) {
    using namespace kestrovane::service;
    std::string parts;
    std::uint64_t next = 0;
    std::size_t content = 0;
    try {
        TMultipartReader reader(contentType, [&](const char* key, const char* fileName, const char* data,
                                                 std::uint64_t offset, std::size_t size) {
            if (offset == 0) {
                parts += std::string("\n") + key + (fileName ? std::string("|") + fileName : "-") + "|";
                next = 0;
            }
            content += size;
            if (offset != next || (size == 0 && offset != 0) || content > body.size()) std::abort();
            next += size;
            parts.append(data, size);
        });
        for (std::size_t at = 0; at < body.size(); at += piece)
            reader.Feed(body.data() + at, std::min(piece, body.size() - at));
        reader.Finish();
    } catch (const EHttpError& e) {
        if (e.Status != 400) std::abort();
        return std::string("refused: ") + e.what();
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t piece = input.ConsumeIntegral<std::uint8_t>() % 64 + 1;
    const std::string contentType = "multipart/form-data; boundary=" + input.ConsumeRandomLengthString(80);
    const std::string body = input.ConsumeRemainingBytesAsString();
    if (Read(contentType, body, body.size() + 1) != Read(contentType, body, piece)) std::abort();
    return 0;
}
