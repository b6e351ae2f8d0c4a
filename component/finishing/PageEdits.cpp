#include "PageEdits.h"
#include "TextMarks.h"

#include <kestrovane/Errors.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace kestrovane::finishing {

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// A PDF string literal of the bytes.
std::string Literal(const std::string& bytes) {
    std::string literal = "(";
    for (const char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + ")";
}

// The mark as a form XObject over the page's box: the text centred, turned about its middle.
// Its width is estimated from the size, the standard fonts' average advance being near half of it.
QPDFObjectHandle MarkForm(QPDF& document, const TPdfTextMark& mark, const QPDFObjectHandle::Rectangle& box) {
    const std::string text = WinAnsi(mark.Text);
    const double average = mark.Font.starts_with("Courier") ? 0.6 : 0.5;
    const double width = average * mark.Points * static_cast<double>(text.size());
    const double angle = mark.Rotation * std::numbers::pi / 180;
    const std::string content =
        "q /KvMarkState gs " + Number(mark.Red) + " " + Number(mark.Green) + " " + Number(mark.Blue) + " rg " +
        Number(std::cos(angle)) + " " + Number(std::sin(angle)) + " " + Number(-std::sin(angle)) + " " +
        Number(std::cos(angle)) + " " + Number((box.llx + box.urx) / 2) + " " + Number((box.lly + box.ury) / 2) +
        " cm BT /KvMarkFont " + Number(mark.Points) + " Tf " + Number(-width / 2) + " " + Number(-mark.Points / 3) +
        " Td " + Literal(text) + " Tj ET Q\n";
    QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding >>");
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + mark.Font));
    QPDFObjectHandle state = QPDFObjectHandle::parse("<< /Type /ExtGState >>");
    state.replaceKey("/ca", QPDFObjectHandle::newReal(mark.Opacity, 4));
    state.replaceKey("/CA", QPDFObjectHandle::newReal(mark.Opacity, 4));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", QPDFObjectHandle::newDictionary({{"/KvMarkFont", font}}));
    resources.replaceKey("/ExtGState", QPDFObjectHandle::newDictionary({{"/KvMarkState", state}}));
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&document, content);
    QPDFObjectHandle dictionary = form.getDict();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dictionary.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(box));
    dictionary.replaceKey("/Resources", resources);
    return form;
}

// A name for the mark in the page's XObjects that the page does not use yet.
std::string FreeName(QPDFObjectHandle xobjects) {
    for (int n = 1;; ++n)
        if (const std::string name = "/KvMark" + std::to_string(n); !xobjects.hasKey(name)) return name;
}

QPDFObjectHandle Destination(QPDFObjectHandle page) {
    QPDFObjectHandle destination = QPDFObjectHandle::newArray();
    destination.appendItem(page);
    destination.appendItem(QPDFObjectHandle::newName("/Fit"));
    return destination;
}

// The entries as the kids of parent; returns how many entries the level shows open.
int WriteEntries(QPDF& document, const std::vector<TPdfBookmark>& entries, QPDFObjectHandle parent,
                 const std::vector<QPDFPageObjectHelper>& pages) {
    QPDFObjectHandle previous;
    int count = 0;
    for (const TPdfBookmark& bookmark : entries) {
        if (bookmark.Page < 1 || bookmark.Page > static_cast<int>(pages.size()))
            throw EKestrovane("the bookmark \"" + bookmark.Title + "\" leads to page " + std::to_string(bookmark.Page) +
                              "; the PDF has " + std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages"));
        QPDFObjectHandle entry = document.makeIndirectObject(QPDFObjectHandle::newDictionary());
        entry.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(bookmark.Title));
        entry.replaceKey("/Parent", parent);
        entry.replaceKey("/Dest", Destination(pages[static_cast<std::size_t>(bookmark.Page - 1)].getObjectHandle()));
        if (!bookmark.Children.empty()) {
            const int shown = WriteEntries(document, bookmark.Children, entry, pages);
            entry.replaceKey("/Count", QPDFObjectHandle::newInteger(shown));
            count += shown;
        }
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", entry);
            entry.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", entry);
        }
        previous = entry;
        ++count;
    }
    if (previous.isInitialized()) parent.replaceKey("/Last", previous);
    return count;
}

// Outlines may loop; a reader stops where an entry comes back.
constexpr int KDeepestOutline = 64;

std::vector<TPdfBookmark> ReadEntries(QPDFObjectHandle first, const std::vector<QPDFObjectHandle>& pages, int depth) {
    std::vector<TPdfBookmark> entries;
    if (depth > KDeepestOutline) return entries;
    std::vector<QPDFObjGen> seen;
    for (QPDFObjectHandle entry = first; entry.isDictionary(); entry = entry.getKey("/Next")) {
        if (std::find(seen.begin(), seen.end(), entry.getObjGen()) != seen.end()) break;
        seen.push_back(entry.getObjGen());
        QPDFObjectHandle destination = entry.getKey("/Dest");
        QPDFObjectHandle action = entry.getKey("/A");
        if (!destination.isInitialized() || destination.isNull())
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) destination = action.getKey("/D");
        int page = 0;  // also for a named destination, which is not followed
        if (destination.isArray() && destination.getArrayNItems() > 0) {
            const QPDFObjectHandle target = destination.getArrayItem(0);
            const auto found = std::find_if(pages.begin(), pages.end(),
                                            [&](const QPDFObjectHandle& p) { return p.getObjGen() == target.getObjGen(); });
            if (found != pages.end()) page = static_cast<int>(found - pages.begin()) + 1;
        }
        TPdfBookmark bookmark{entry.getKey("/Title").isString() ? entry.getKey("/Title").getUTF8Value() : "", page, {}};
        bookmark.Children = ReadEntries(entry.getKey("/First"), pages, depth + 1);
        entries.push_back(std::move(bookmark));
    }
    return entries;
}

}  // namespace

std::vector<bool> SelectedPages(const std::string& ranges, int pages) {
    std::vector<bool> selected(static_cast<std::size_t>(pages), ranges.empty());
    if (ranges.empty()) return selected;
    // A lone page, which SplitSpans would read as parts of that many pages.
    const bool lone = ranges.find_first_not_of("0123456789") == std::string::npos;
    for (const TPageSpan& span : SplitSpans(lone ? ranges + "-" + ranges : ranges, pages))
        for (int page = span.First; page <= span.Last; ++page) selected[static_cast<std::size_t>(page - 1)] = true;
    return selected;
}

void RotatePages(QPDF& document, const TPdfRotation& rotation) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    const std::vector<bool> selected = SelectedPages(rotation.Pages, static_cast<int>(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (selected[i]) pages[i].rotatePage(rotation.Angle, true);
}

void DrawTextMark(QPDF& document, const TPdfTextMark& mark) {
    CheckPdfTextMark(mark);
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    const std::vector<bool> selected = SelectedPages(mark.Pages, static_cast<int>(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!selected[i]) continue;
        QPDFPageObjectHelper& page = pages[i];
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        // The page's own copy of its XObjects, which other pages may share.
        QPDFObjectHandle xobjects = resources.getKey("/XObject").isDictionary() ? resources.getKey("/XObject").shallowCopy()
                                                                                : QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        const std::string name = FreeName(xobjects);
        xobjects.replaceKey(name, MarkForm(document, mark, page.getMediaBox().getArrayAsRectangle()));
        const std::string draw = "q " + name + " Do Q\n";
        if (mark.Behind) {
            page.addPageContents(QPDFObjectHandle::newStream(&document, draw), true);
            continue;
        }
        // The page's own content in a saved state, so that what it leaves changed moves no mark.
        page.addPageContents(QPDFObjectHandle::newStream(&document, "q\n"), true);
        page.addPageContents(QPDFObjectHandle::newStream(&document, "\nQ\n" + draw), false);
    }
}

void WriteOutline(QPDF& document, const std::vector<TPdfBookmark>& outline) {
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    QPDFObjectHandle root = document.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    const int count = WriteEntries(document, outline, root, pages);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    document.getRoot().replaceKey("/Outlines", root);
}

std::vector<TPdfBookmark> ReadOutline(QPDF& document) {
    std::vector<QPDFObjectHandle> pages;
    for (const QPDFPageObjectHelper& page : QPDFPageDocumentHelper(document).getAllPages()) pages.push_back(page.getObjectHandle());
    QPDFObjectHandle outlines = document.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary()) return {};
    return ReadEntries(outlines.getKey("/First"), pages, 0);
}

}  // namespace kestrovane::finishing
