/*
 * Splits a page range into first and last numbers and tests the parts in order, for direction
 * alone or against a page count. Both tests go through Parts, whose views point into the caller's
 * string, so that string must outlive them.
 */
#include "platform/PageRange.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

namespace kestrovane {

namespace {

struct TPart {
    std::string_view Text;
    long long First;
    long long Last;  // the largest number for "N-"
};

long long Number(std::string_view text, long long otherwise) {
    long long value = otherwise;
    if (!text.empty()) std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The parts of a range that the command line accepted: N, N-M, N- or -M, comma-separated.
std::vector<TPart> Parts(std::string_view range) {
    std::vector<TPart> parts;
    while (!range.empty()) {
        const std::size_t comma = range.find(',');
        const std::string_view text = range.substr(0, comma);
        const std::size_t dash = text.find('-');
        // An open end takes its limit: -3 gives 1 to 3, 4- gives 4 to the largest number, and 7
        // without a dash gives 7 to 7.
        const long long first = Number(text.substr(0, dash), 1);
        const long long last = dash == std::string_view::npos
                                   ? first
                                   : Number(text.substr(dash + 1), std::numeric_limits<long long>::max());
        parts.push_back({text, first, last});
        range = comma == std::string_view::npos ? std::string_view() : range.substr(comma + 1);
    }
    return parts;
}

}  // namespace

bool RunsBackwards(const std::string& range) {
    for (const TPart& part : Parts(range))
        if (part.First > part.Last) return true;
    return false;
}

std::optional<std::string> NoPageSelected(const std::string& range, int pages) {
    // A part need only overlap the document: with 3 pages, 2-9 passes, while 5-9, 0 and 3-2 each
    // give the message.
    for (const TPart& part : Parts(range))
        if (part.First > part.Last || part.First > pages || part.Last < 1)
            return "page range " + std::string(part.Text) + " selects no page; the document has " +
                   std::to_string(pages) + (pages == 1 ? " page" : " pages");
    return std::nullopt;
}

}  // namespace kestrovane
