// A multipart/form-data body read as it arrives, each part's content handed on in pieces.
// Written by hand: the HTTP library's parser refuses boundaries shorter than 2 characters,
// which RFC 2046 allows (1 to 70).
// Memory stays bounded whatever the body: a part's headers are capped, and between two
// pieces it keeps only what could still be the start of a delimiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrovane::service {

class TMultipartReader {
public:
    // A piece of the part named key, at offset within it; fileName null for a field. A part
    // starts with the call at offset 0, of size 0 only for an empty part.
    using TSink = std::function<void(const char* key, const char* fileName, const char* data, std::uint64_t offset,
                                     std::size_t size)>;

    // contentType: the request's header. Raises EHttpError 400 when it has no valid boundary.
    TMultipartReader(std::string_view contentType, TSink sink);

    // Raises EHttpError 400 on a malformed body; what the sink raises goes through.
    void Feed(const char* data, std::size_t size);
    // The body has ended: raises EHttpError 400 unless its closing delimiter came.
    void Finish() const;

    static constexpr std::size_t KLongestHeaders = 8 << 10;

private:
    enum class TState { Preamble, Headers, Content, Epilogue };
    enum class TDelimiter { NotOne, NeedMore, Next, Close };

    // What follows the "CRLF--boundary" at at: another part, the end, or part of the content.
    TDelimiter Classify(std::size_t at, std::size_t& after) const;
    // Returns false when it needs more bytes.
    bool ReadHeaders();
    bool ReadContent();
    void Hand(const char* data, std::size_t size);

    std::string FDelimiter;  // CRLF "--" boundary
    TSink FSink;
    TState FState = TState::Preamble;
    // The bytes not yet handled: what might start a delimiter, or a part's headers so far.
    std::string FPending;
    std::string FName;
    std::optional<std::string> FFileName;
    std::uint64_t FOffset = 0;
};

}  // namespace kestrovane::service
