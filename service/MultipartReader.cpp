#include "MultipartReader.h"

#include "Caseless.h"
#include "HttpError.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace kestrovane::service {

namespace {

// Whitespace between a delimiter and its line's end, which RFC 2046 lets a gateway add; more
// than this and the line is content.
constexpr std::size_t KLongestPadding = 256;

const std::string KMalformed = "the multipart form is malformed";

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A header's value of the form `type; name=value; name="quoted \" value"`: its type, and its
// parameters with their names in lower case. Empty when a quoted value does not end.
struct THeaderValue {
    std::string Type;
    std::vector<std::pair<std::string, std::string>> Parameters;

    const std::string* Find(std::string_view name) const {
        const auto found = std::find_if(Parameters.begin(), Parameters.end(), [&](const auto& p) { return p.first == name; });
        return found == Parameters.end() ? nullptr : &found->second;
    }
};

std::optional<THeaderValue> ParseHeaderValue(std::string_view text) {
    THeaderValue value;
    std::size_t at = std::min(text.find(';'), text.size());
    value.Type = Trimmed(text.substr(0, at));
    while (at < text.size()) {
        ++at;  // the ';'
        const std::size_t equals = std::min(text.find_first_of("=;", at), text.size());
        std::string name(Trimmed(text.substr(at, equals - at)));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        at = equals;
        if (at == text.size() || text[at] == ';') continue;
        ++at;  // the '='
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::string parameter;
        if (at < text.size() && text[at] == '"') {
            // A backslash escapes a quote or a backslash; before anything else, as in a
            // Windows path that a client left unescaped, it is itself.
            for (++at;; ++at) {
                if (at == text.size()) return std::nullopt;
                if (text[at] == '"') break;
                if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) ++at;
                parameter += text[at];
            }
            ++at;
        } else {
            const std::size_t end = std::min(text.find(';', at), text.size());
            parameter = Trimmed(text.substr(at, end - at));
            at = end;
        }
        at = std::min(text.find(';', at), text.size());
        value.Parameters.emplace_back(std::move(name), std::move(parameter));
    }
    return value;
}

// RFC 2046's bchars: 1 to 70 of them, the last not a space.
bool ValidBoundary(std::string_view boundary) {
    static constexpr std::string_view KOthers = "'()+_,-./:=? ";
    return !boundary.empty() && boundary.size() <= 70 && boundary.back() != ' ' &&
           std::all_of(boundary.begin(), boundary.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || KOthers.find(c) != std::string_view::npos;
           });
}

}  // namespace

TMultipartReader::TMultipartReader(std::string_view contentType, TSink sink) : FSink(std::move(sink)), FPending("\r\n") {
    // The first delimiter may open the body: the CRLF in FPending stands for the one it lacks.
    const std::optional<THeaderValue> type = ParseHeaderValue(contentType);
    const std::string* boundary = type ? type->Find("boundary") : nullptr;
    if (!boundary || !ValidBoundary(*boundary))
        throw EHttpError(400, "the multipart form has no boundary of 1 to 70 characters");
    FDelimiter = "\r\n--" + *boundary;
}

void TMultipartReader::Feed(const char* data, std::size_t size) {
    if (FState == TState::Epilogue) return;
    FPending.append(data, size);
    while (FState == TState::Headers ? ReadHeaders() : ReadContent()) {
        if (FState == TState::Epilogue) {
            FPending.clear();
            return;
        }
    }
}

void TMultipartReader::Finish() const {
    if (FState != TState::Epilogue) throw EHttpError(400, KMalformed + " or incomplete");
}

// A delimiter is a line of its own: "--" after it closes the form, and anything else than
// padding before the line's end makes it content, which a boundary as short as one character
// may well be found in.
TMultipartReader::TDelimiter TMultipartReader::Classify(std::size_t at, std::size_t& after) const {
    const std::size_t size = FPending.size();
    if (at == size) return TDelimiter::NeedMore;
    if (FPending[at] == '-') {
        if (at + 1 == size) return TDelimiter::NeedMore;
        after = at + 2;
        return FPending[at + 1] == '-' ? TDelimiter::Close : TDelimiter::NotOne;
    }
    const std::size_t padding = at;
    while (at < size && (FPending[at] == ' ' || FPending[at] == '\t')) ++at;
    if (at - padding > KLongestPadding) return TDelimiter::NotOne;
    if (at == size) return TDelimiter::NeedMore;
    if (FPending[at] != '\r') return TDelimiter::NotOne;
    if (at + 1 == size) return TDelimiter::NeedMore;
    after = at + 2;
    return FPending[at + 1] == '\n' ? TDelimiter::Next : TDelimiter::NotOne;
}

bool TMultipartReader::ReadContent() {
    for (std::size_t from = 0;;) {
        const std::size_t at = FPending.find(FDelimiter, from);
        if (at == std::string::npos) {
            // The tail might be a delimiter's start: it waits for the next piece.
            const std::size_t ready = FPending.size() - std::min(FPending.size(), FDelimiter.size() - 1);
            Hand(FPending.data(), ready);
            FPending.erase(0, ready);
            return false;
        }
        std::size_t after = 0;
        const TDelimiter found = Classify(at + FDelimiter.size(), after);
        if (found == TDelimiter::NotOne) {
            from = at + 1;
            continue;
        }
        Hand(FPending.data(), at);
        if (found == TDelimiter::NeedMore) {
            FPending.erase(0, at);
            return false;
        }
        // An empty part is handed on too, at its end.
        if (FState == TState::Content && FOffset == 0)
            FSink(FName.c_str(), FFileName ? FFileName->c_str() : nullptr, "", 0, 0);
        // The line's CRLF stays: with it, a part without headers ends them at once.
        FPending.erase(0, found == TDelimiter::Next ? after - 2 : after);
        FState = found == TDelimiter::Next ? TState::Headers : TState::Epilogue;
        return true;
    }
}

bool TMultipartReader::ReadHeaders() {
    const std::size_t end = FPending.find("\r\n\r\n");
    // FPending: the delimiter line's CRLF, the headers, and the empty line that ends them.
    if (end == std::string::npos ? FPending.size() > KLongestHeaders + 5 : end > KLongestHeaders + 2)
        throw EHttpError(400, KMalformed);
    if (end == std::string::npos) return false;
    std::optional<THeaderValue> disposition;
    std::string header;
    // Lines, a line that starts with whitespace continuing the one before it.
    const auto take = [&] {
        if (header.empty()) return;
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos) throw EHttpError(400, KMalformed);
        if (SameCaseless(Trimmed(std::string_view(header).substr(0, colon)), "Content-Disposition"))
            disposition = ParseHeaderValue(std::string_view(header).substr(colon + 1));
        header.clear();
    };
    for (std::size_t at = 2; at < end + 2;) {
        const std::size_t lineEnd = FPending.find("\r\n", at);
        const std::string_view line(FPending.data() + at, lineEnd - at);
        if (line.front() != ' ' && line.front() != '\t') take();
        header += line;
        at = lineEnd + 2;
    }
    take();
    const std::string* name = disposition ? disposition->Find("name") : nullptr;
    if (!name || !SameCaseless(disposition->Type, "form-data")) throw EHttpError(400, KMalformed);
    FName = *name;
    const std::string* fileName = disposition->Find("filename");
    FFileName = fileName ? std::optional(*fileName) : std::nullopt;
    FOffset = 0;
    FPending.erase(0, end + 4);
    FState = TState::Content;
    return true;
}

void TMultipartReader::Hand(const char* data, std::size_t size) {
    if (FState != TState::Content || size == 0) return;
    FSink(FName.c_str(), FFileName ? FFileName->c_str() : nullptr, data, FOffset, size);
    FOffset += size;
}

}  // namespace kestrovane::service
