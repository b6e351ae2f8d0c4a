// Paper size and orientation, set through the office's own page properties so that it lays the
// document out anew.
#include "PageSetup.h"
#include "ExportFilter.h"
#include "PropertyCodec.h"
#include "ServerReference.h"
#include "Wire.h"

#include <algorithm>

namespace kestrovane {

namespace {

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

// A page style or a page; only page styles say whether they are landscape, which the office's
// print and PDF settings follow.
void LayOutPage(TBridge& bridge, const TUNOTuple& page, const TPageLayout& layout, bool hasOrientation) {
    const TServerReference properties = bridge.QueryRequired(page, "com.sun.star.beans.XPropertySet");
    const TPaperSize size{Length(bridge.GetProperty(properties.Tuple(), "Width"), "width"),
                          Length(bridge.GetProperty(properties.Tuple(), "Height"), "height")};
    const TPaperSize laid = Laid(size, layout);
    if (laid == size) return;
    bridge.SetProperty(properties.Tuple(), "Width", laid.Width);
    bridge.SetProperty(properties.Tuple(), "Height", laid.Height);
    if (hasOrientation) bridge.SetProperty(properties.Tuple(), "IsLandscape", laid.Width > laid.Height);
}

// A reference that the office must give; raises naming what it did not give.
TServerReference Required(TBridge& bridge, TPropertyValue::TValue any, const std::string& what) {
    TServerReference reference = bridge.OwnedReference(any);
    if (reference.Empty()) throw EKestrovane("The server gave no " + what);
    return reference;
}

void LayOutPageStyles(TBridge& bridge, const TUNOTuple& document, const TPageLayout& layout) {
    const TServerReference supplier = bridge.QueryRequired(document, "com.sun.star.style.XStyleFamiliesSupplier");
    const TServerReference families = bridge.CallForReference(
        wire::XStyleFamiliesSupplier::GetStyleFamilies, supplier.Tuple(), "com.sun.star.container.XNameAccess");
    const auto byName = [&](const TUNOTuple& container, const std::string& name) {
        return Required(bridge,
                        bridge.Call(wire::XNameAccess::GetByName, container, [&] { bridge.Output().WriteString(name); },
                                    [&] { return ReadAny(bridge); }),
                        "object for \"" + name + "\"");
    };
    const TServerReference styles = byName(families.Tuple(), "PageStyles");
    const TServerReference names = bridge.QueryRequired(styles.Tuple(), "com.sun.star.container.XNameAccess");
    const std::vector<std::string> styleNames =
        bridge.Call(wire::XNameAccess::GetElementNames, names.Tuple(), TBridge::KNothing, [&] { return ReadStrings(bridge); });
    for (const std::string& name : styleNames) LayOutPage(bridge, byName(names.Tuple(), name).Tuple(), layout, true);
}

void LayOutDrawPages(TBridge& bridge, const TUNOTuple& document, const TPageLayout& layout) {
    const TServerReference supplier = bridge.QueryRequired(document, "com.sun.star.drawing.XDrawPagesSupplier");
    const TServerReference pages = bridge.CallForReference(wire::XDrawPagesSupplier::GetDrawPages, supplier.Tuple(),
                                                           "com.sun.star.drawing.XDrawPages");
    const auto count = static_cast<std::int32_t>(
        bridge.Call(wire::XIndexAccess::GetCount, pages.Tuple(), TBridge::KNothing, [&] { return bridge.ReadLong(); }));
    for (std::int32_t index = 0; index < count; ++index) {
        const TServerReference page =
            Required(bridge,
                     bridge.Call(wire::XIndexAccess::GetByIndex, pages.Tuple(),
                                 [&] { bridge.Output().WriteLong(static_cast<std::uint32_t>(index)); },
                                 [&] { return ReadAny(bridge); }),
                     "page " + std::to_string(index + 1));
        LayOutPage(bridge, page.Tuple(), layout, false);
    }
}

}  // namespace

void LayOutPages(TBridge& bridge, const TUNOTuple& document, const TPageLayout& layout) {
    if (!layout.Paper && !layout.Landscape) return;
    const std::string service = DocumentService(bridge, document);
    if (service == "com.sun.star.presentation.PresentationDocument" || service == "com.sun.star.drawing.DrawingDocument")
        LayOutDrawPages(bridge, document, layout);
    else
        LayOutPageStyles(bridge, document, layout);
}

}  // namespace kestrovane
