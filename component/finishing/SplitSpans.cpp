// The parts that a split's text names, read without the PDF: the finishing's only reader of a
// request's words besides the dates.
#include <kestrovane/Errors.h>
#include <kestrovane/Finishing.h>

#include <charconv>
#include <optional>

namespace kestrovane {

namespace {

std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// "A-B", "A", "A-" (to the last page) or "-B" (from the first).
TPageSpan Range(std::string_view text, int pages, const std::string& how) {
    const std::size_t dash = text.find('-');
    const std::optional<int> first = dash == 0 ? 1 : Number(text.substr(0, dash));
    const std::optional<int> last = dash == std::string_view::npos ? first
                                    : dash + 1 == text.size()      ? pages
                                                                   : Number(text.substr(dash + 1));
    if (!first || !last)
        throw EKestrovane("bad split '" + how + "': 'pages', a number of pages, or ranges such as 1-3,4,7-");
    if (*first > *last) throw EKestrovane("split range " + std::string(text) + " selects no page");
    if (*last > pages)
        throw EKestrovane("split range " + std::string(text) + " goes beyond the last page; the PDF has " +
                          std::to_string(pages) + (pages == 1 ? " page" : " pages"));
    return {*first, *last};
}

}  // namespace

std::vector<TPageSpan> SplitSpans(const std::string& how, int pages) {
    std::vector<TPageSpan> spans;
    const std::optional<int> size = how == "pages" ? 1 : Number(how);
    if (size) {
        for (int first = 1; first <= pages; first += *size) spans.push_back({first, std::min(pages, first + *size - 1)});
        return spans;
    }
    std::string_view rest = how;
    while (true) {
        const std::size_t comma = rest.find(',');
        spans.push_back(Range(rest.substr(0, comma), pages, how));
        if (comma == std::string_view::npos) return spans;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace kestrovane
