#include "ImportFilter.h"

#include <array>
#include <string_view>

namespace kestrovane {

namespace {

// An OpenDocument package begins with its uncompressed "mimetype" entry.
constexpr std::string_view KZipEntryStart = "PK\x03\x04";
constexpr std::size_t KZipNameOffset = 30;
constexpr std::string_view KMimetypeEntry = "mimetype";
constexpr std::string_view KOpenDocumentPrefix = "application/vnd.oasis.opendocument.";

struct TOpenDocumentKind {
    std::string_view Kind;
    const char* Filter;
};
constexpr std::array<TOpenDocumentKind, 4> KOpenDocumentFilters = {{
    {"text", "writer8"},
    {"spreadsheet", "calc8"},
    {"presentation", "impress8"},
    {"graphics", "draw8"},
}};

bool HasAt(std::string_view head, std::size_t offset, std::string_view text) {
    return offset <= head.size() && head.substr(offset, text.size()) == text;
}

std::string OpenDocumentFilter(std::string_view head) {
    const std::size_t mimetype = KZipNameOffset + KMimetypeEntry.size();
    if (!HasAt(head, 0, KZipEntryStart) || !HasAt(head, KZipNameOffset, KMimetypeEntry) ||
        !HasAt(head, mimetype, KOpenDocumentPrefix))
        return {};
    const std::size_t kindOffset = mimetype + KOpenDocumentPrefix.size();
    for (const TOpenDocumentKind& kind : KOpenDocumentFilters) {
        // The next entry follows the mimetype at once; a longer kind ("text-template") is another type.
        if (HasAt(head, kindOffset, kind.Kind) && HasAt(head, kindOffset + kind.Kind.size(), KZipEntryStart))
            return kind.Filter;
    }
    return {};
}

}  // namespace

std::string CertainImportFilter(TStream& stream) {
    std::array<char, 128> buffer{};
    const std::int64_t position = stream.GetPosition();
    stream.SetPosition(0);
    const std::size_t count = stream.Read(buffer.data(), buffer.size());
    stream.SetPosition(position);
    const std::string_view head(buffer.data(), count);
    if (HasAt(head, 0, "{\\rtf")) return "Rich Text Format";
    return OpenDocumentFilter(head);
}

}  // namespace kestrovane
