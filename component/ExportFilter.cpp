// The export filters that the server offers for a kind of document, and the choice among them.
#include "Bridge.h"
#include "ExportFilter.h"
#include "PropertyCodec.h"
#include "ServerReference.h"
#include "Wire.h"

#include <kestrovane/Export.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

namespace kestrovane {

namespace {

// Filter flags of the office's filter configuration.
constexpr std::int32_t KExportFlag = 0x2;
constexpr std::int32_t KPreferredFlag = 0x10000000;

// An export filter of the server for a kind of document.
struct TExportFilter {
    std::string Name;
    std::vector<std::string> Extensions;  // those of the filter's type, in lower case
    bool Preferred = false;               // flagged as the office's first choice
    bool TypesOwn = false;                // the filter that its type names as its own
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The document's kind in the user's words.
std::string KindOf(const std::string& service) {
    static const std::pair<const char*, const char*> KKinds[] = {
        {"com.sun.star.text.TextDocument", "a text document"},
        {"com.sun.star.text.WebDocument", "a web page"},
        {"com.sun.star.text.GlobalDocument", "a master document"},
        {"com.sun.star.sheet.SpreadsheetDocument", "a spreadsheet"},
        {"com.sun.star.presentation.PresentationDocument", "a presentation"},
        {"com.sun.star.drawing.DrawingDocument", "a drawing"},
    };
    for (const auto& [name, kind] : KKinds)
        if (service == name) return kind;
    return service;
}

// Every extension of the filters' types: each is a format that the choice of a filter accepts
// (txt, say, is only the second extension of the type of the text filter that writes it).
std::vector<std::string> FormatsOf(const std::vector<TExportFilter>& filters) {
    std::set<std::string> formats;
    for (const TExportFilter& filter : filters) formats.insert(filter.Extensions.begin(), filter.Extensions.end());
    return {formats.begin(), formats.end()};
}

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The extensions of the filter's type, and whether the type names the filter as its own.
void DescribeType(TBridge& bridge, const TUNOTuple& types, const std::string& typeName, TExportFilter& filter) {
    TPropertyValue::TValue entry = bridge.Call(wire::XNameAccess::GetByName, types,
                                               [&] { bridge.Output().WriteString(typeName); },
                                               [&] { return ReadAny(bridge); });
    const auto* properties = std::get_if<TPropertyValues>(&entry);
    if (!properties) return;
    if (const auto* extensions = FindProperty<std::vector<std::string>>(*properties, "Extensions"))
        for (const std::string& extension : *extensions) filter.Extensions.push_back(Lower(extension));
    const auto* preferred = FindProperty<std::string>(*properties, "PreferredFilter");
    filter.TypesOwn = preferred && *preferred == filter.Name;
}

// Every export filter that the server's filter factory lists for the document service, with
// the extensions of its type.
std::vector<TExportFilter> ExportFilters(TBridge& bridge, const std::string& documentService) {
    const TServerReference detection = bridge.CreateInstance("com.sun.star.document.TypeDetection");
    const TServerReference types = bridge.QueryRequired(detection.Tuple(), "com.sun.star.container.XNameAccess");
    const TServerReference factory = bridge.CreateInstance("com.sun.star.document.FilterFactory");
    const TServerReference query = bridge.QueryRequired(factory.Tuple(), "com.sun.star.container.XContainerQuery");
    const TServerReference enumeration = bridge.CallForReference(
        wire::XContainerQuery::CreateSubSetEnumerationByQuery, query.Tuple(), "com.sun.star.container.XEnumeration", [&] {
            bridge.Output().WriteString("matchByDocumentService=" + documentService +
                                        ":iflags=" + std::to_string(KExportFlag));
        });
    std::vector<TExportFilter> filters;
    bridge.ForEachElement(enumeration.Tuple(), [&](TPropertyValue::TValue& entry) {
        const auto* properties = std::get_if<TPropertyValues>(&entry);
        if (!properties) return;
        const auto* name = FindProperty<std::string>(*properties, "Name");
        const auto* type = FindProperty<std::string>(*properties, "Type");
        const auto* flags = FindProperty<std::int32_t>(*properties, "Flags");
        if (!name || !type || !flags || (*flags & KExportFlag) == 0) return;
        TExportFilter& filter = filters.emplace_back();
        filter.Name = *name;
        filter.Preferred = (*flags & KPreferredFlag) != 0;
        DescribeType(bridge, types.Tuple(), *type, filter);
        // A filter of a type without extensions writes no file that a user could ask for.
        if (filter.Extensions.empty()) filters.pop_back();
    });
    return filters;
}

}  // namespace

// The office's own name of the document's kind: its module, which is the document service.
std::string DocumentService(TBridge& bridge, const TUNOTuple& document) {
    const TServerReference manager = bridge.CreateInstance("com.sun.star.frame.ModuleManager");
    const TServerReference modules = bridge.QueryRequired(manager.Tuple(), "com.sun.star.frame.XModuleManager");
    return bridge.Call(wire::XModuleManager::Identify, modules.Tuple(), [&] { bridge.Output().WriteOID(document.OID); },
                       [&] { return bridge.ReadString(); });
}

std::vector<std::string> ExportFormats(TBridge& bridge, const std::string& documentService) {
    return FormatsOf(ExportFilters(bridge, documentService));
}

// Among the filters that write the format, the office's own choice: the one its type names,
// then one flagged preferred, then one whose type is first of all that format; then by name,
// so that the choice does not depend on the order of the server's list.
std::string ChooseExportFilter(TBridge& bridge, const TUNOTuple& document, const TExportOptions& options) {
    const std::string service = DocumentService(bridge, document);
    const std::vector<TExportFilter> filters = ExportFilters(bridge, service);
    const std::string format = Lower(options.Format);
    const auto rank = [&](const TExportFilter& filter) {
        return std::tuple(!filter.TypesOwn, !filter.Preferred, filter.Extensions.front() != format, filter.Name);
    };
    const TExportFilter* chosen = nullptr;
    for (const TExportFilter& filter : filters) {
        const bool fits = options.FilterName.empty()
                              ? std::find(filter.Extensions.begin(), filter.Extensions.end(), format) != filter.Extensions.end()
                              : filter.Name == options.FilterName;
        if (fits && (!chosen || rank(filter) < rank(*chosen))) chosen = &filter;
    }
    if (chosen) return chosen->Name;
    const std::string wanted = options.FilterName.empty() ? "\"" + options.Format + "\""
                                                          : "the export filter \"" + options.FilterName + "\"";
    throw EKestrovane(TErrorCode::UnsupportedFormat, KindOf(service) + " cannot be exported to " + wanted + "; it can go to " +
                      Join(FormatsOf(filters)));
}

}  // namespace kestrovane
