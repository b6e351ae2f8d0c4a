// Paper size and orientation, set through the office's own page properties so that it lays the
// document out anew: the page styles of text documents and spreadsheets, the pages of
// presentations and drawings.
#include "Bridge.h"
#include "PropertyCodec.h"
#include "ServerReference.h"
#include "Wire.h"

#include <kestrovane/PageLayout.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace kestrovane {

namespace {

constexpr std::int32_t KSmallestSide = 1'000;   // 10 mm
constexpr std::int32_t KLargestSide = 300'000;  // 3 m

// "215.9" → 21590.
std::int32_t Hundredths(const std::string& whole, const std::string& fraction) {
    if (whole.size() > 4) return KLargestSide + 1;
    return std::stoi(whole) * 100 + (fraction.empty() ? 0 : std::stoi((fraction + "0").substr(0, 2)));
}

// What a page of the given size becomes: the paper asked for or its own, turned across when
// landscape is asked for, else in the orientation it had.
TPaperSize Laid(const TPaperSize& page, const TPageLayout& layout) {
    const TPaperSize paper = layout.Paper.value_or(page);
    const std::int32_t shortSide = std::min(paper.Width, paper.Height);
    const std::int32_t longSide = std::max(paper.Width, paper.Height);
    const bool across = layout.Landscape || page.Width > page.Height;
    return across ? TPaperSize{longSide, shortSide} : TPaperSize{shortSide, longSide};
}

std::int32_t Length(const TPropertyValue::TValue& value, const std::string& name) {
    const auto* length = std::get_if<std::int32_t>(&value);
    if (!length) throw EKestrovane("The server gave no length for the page's " + name);
    return *length;
}

}  // namespace

TPaperSize ParsePaperSize(std::string_view given) {
    std::string text(given);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, TPaperSize> KNamed[] = {
        {"a4", {21'000, 29'700}}, {"a3", {29'700, 42'000}}, {"letter", {21'590, 27'940}}, {"legal", {21'590, 35'560}}};
    for (const auto& [name, size] : KNamed)
        if (text == name) return size;
    static const std::regex KMillimetres(R"((\d+)(?:\.(\d{1,2}))?x(\d+)(?:\.(\d{1,2}))?mm)");
    std::smatch parts;
    if (std::regex_match(text, parts, KMillimetres)) {
        const TPaperSize size{Hundredths(parts[1], parts[2]), Hundredths(parts[3], parts[4])};
        const auto fits = [](std::int32_t side) { return side >= KSmallestSide && side <= KLargestSide; };
        if (fits(size.Width) && fits(size.Height)) return size;
    }
    throw EKestrovane("bad paper size '" + std::string(given) +
                      "' (a4, a3, letter, legal or WIDTHxHEIGHTmm such as 210x297mm, each side from 10 to 3000 mm)");
}

TPropertyValue::TValue TBridge::GetProperty(const TUNOTuple& propertySet, const std::string& name) {
    return Call(wire::XPropertySet::GetPropertyValue, propertySet, [&] { FOutput.WriteString(name); },
                [&] { return ReadAny(*this); });
}

void TBridge::SetProperty(const TUNOTuple& propertySet, const std::string& name, const TPropertyValue::TValue& value) {
    Call(wire::XPropertySet::SetPropertyValue, propertySet,
         [&] {
             FOutput.WriteString(name);
             WriteAny(FOutput, value);
         },
         KNothing);
}

// A page style or a page; only page styles say whether they are landscape, which the office's
// print and PDF settings follow.
void TBridge::LayOutPage(const TUNOTuple& page, const TPageLayout& layout, bool hasOrientation) {
    const TServerReference properties = QueryRequired(page, "com.sun.star.beans.XPropertySet");
    const TPaperSize size{Length(GetProperty(properties.Tuple(), "Width"), "width"),
                          Length(GetProperty(properties.Tuple(), "Height"), "height")};
    const TPaperSize laid = Laid(size, layout);
    if (laid == size) return;
    SetProperty(properties.Tuple(), "Width", laid.Width);
    SetProperty(properties.Tuple(), "Height", laid.Height);
    if (hasOrientation) SetProperty(properties.Tuple(), "IsLandscape", laid.Width > laid.Height);
}

void TBridge::LayOutPageStyles(const TPageLayout& layout) {
    const TServerReference supplier = QueryRequired(FDocument, "com.sun.star.style.XStyleFamiliesSupplier");
    const TServerReference families(*this, {"com.sun.star.container.XNameAccess",
                                            Call(wire::XStyleFamiliesSupplier::GetStyleFamilies, supplier.Tuple(),
                                                 KNothing, [&] { return ReadInterface(); })});
    const auto byName = [&](const TUNOTuple& container, const std::string& name) {
        TPropertyValue::TValue entry =
            Call(wire::XNameAccess::GetByName, container, [&] { FOutput.WriteString(name); }, [&] { return ReadAny(*this); });
        auto* reference = std::get_if<TUNOTuple>(&entry);
        if (!reference || reference->OID.empty()) throw EKestrovane("The server gave no object for \"" + name + "\"");
        return TServerReference(*this, std::move(*reference));
    };
    const TServerReference styles = byName(families.Tuple(), "PageStyles");
    const TServerReference names = QueryRequired(styles.Tuple(), "com.sun.star.container.XNameAccess");
    const std::vector<std::string> styleNames =
        Call(wire::XNameAccess::GetElementNames, names.Tuple(), KNothing, [&] {
            // Grown as the names arrive: the peer's count alone claims no memory.
            std::vector<std::string> read;
            for (std::uint32_t count = ReadCompressed(); count > 0; --count) read.push_back(ReadString());
            return read;
        });
    for (const std::string& name : styleNames) LayOutPage(byName(names.Tuple(), name).Tuple(), layout, true);
}

void TBridge::LayOutDrawPages(const TPageLayout& layout) {
    const TServerReference supplier = QueryRequired(FDocument, "com.sun.star.drawing.XDrawPagesSupplier");
    const TServerReference pages(*this, {"com.sun.star.drawing.XDrawPages",
                                         Call(wire::XDrawPagesSupplier::GetDrawPages, supplier.Tuple(), KNothing,
                                              [&] { return ReadInterface(); })});
    const auto count = static_cast<std::int32_t>(
        Call(wire::XIndexAccess::GetCount, pages.Tuple(), KNothing, [&] { return ReadLong(); }));
    for (std::int32_t index = 0; index < count; ++index) {
        TPropertyValue::TValue entry = Call(wire::XIndexAccess::GetByIndex, pages.Tuple(),
                                            [&] { FOutput.WriteLong(static_cast<std::uint32_t>(index)); },
                                            [&] { return ReadAny(*this); });
        auto* reference = std::get_if<TUNOTuple>(&entry);
        if (!reference || reference->OID.empty()) throw EKestrovane("The server gave no page " + std::to_string(index + 1));
        const TServerReference page(*this, std::move(*reference));
        LayOutPage(page.Tuple(), layout, false);
    }
}

void TBridge::SetPageLayout(const TPageLayout& layout) {
    RequireDocument();
    if (!layout.Paper && !layout.Landscape) return;
    const std::string service = DocumentService();
    if (service == "com.sun.star.presentation.PresentationDocument" || service == "com.sun.star.drawing.DrawingDocument")
        LayOutDrawPages(layout);
    else
        LayOutPageStyles(layout);
}

}  // namespace kestrovane
