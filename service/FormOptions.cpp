#include "FormOptions.h"

#include "ExportOptions.h"
#include "HttpError.h"
#include "Usage.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <map>
#include <regex>
#include <set>

namespace kestrovane::service {

namespace {

bool Flag(const std::string& field, const std::string& value) {
    if (value == "true" || value == "1" || value.empty()) return true;
    if (value == "false" || value == "0") return false;
    throw EHttpError(400, "bad value for the form field \"" + field + "\": '" + value + "' (true or false)");
}

std::int32_t Whole(const std::string& field, const std::string& value, std::int32_t lowest, std::int32_t highest) {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < lowest || number > highest)
        throw EHttpError(400, "bad value for the form field \"" + field + "\": '" + value + "' (a whole number from " +
                                  std::to_string(lowest) + " to " + std::to_string(highest) + ")");
    return number;
}

// Options that read a file or a variable of the service's own machine.
const std::set<std::string, std::less<>> KLocalOnly = {
    "open-password-file", "open-password-env", "permission-password-file", "permission-password-env"};

}  // namespace

TConversionPlan ToolRoutePlan(const TFields& fields) {
    TConversionPlan plan;
    cli::TExportSettings settings;
    for (const auto& [field, value] : fields) {
        try {
            if (field == "password") {
                plan.Load.Password = value;
            } else if (field == "input-filter") {
                const std::size_t colon = value.find(':');
                plan.Load.FilterName = value.substr(0, colon);
                plan.Load.FilterOptions = colon == std::string::npos ? "" : value.substr(colon + 1);
                if (plan.Load.FilterName.empty()) throw EHttpError(400, "empty value for the form field \"input-filter\"");
            } else if (field == "text-fallback") {
                plan.Load.TextFallback = Flag(field, value);
            } else if (field == "merge") {
                // The tool's value names the merged file; here the answer is that file.
                if (Flag(field, value)) cli::ApplyExportOption(settings, "--merge", "merged.pdf");
            } else if (KLocalOnly.contains(field)) {
                throw EHttpError(400, "the form field \"" + field +
                                          "\" names a file or a variable of the service's machine, which a request cannot use");
            } else if (const std::optional<bool> takesValue = cli::ExportOptionTakesValue("--" + field)) {
                if (*takesValue) cli::ApplyExportOption(settings, "--" + field, value);
                else if (Flag(field, value)) cli::ApplyExportOption(settings, "--" + field, "");
            } else {
                throw EHttpError(400, "unknown form field \"" + field + "\"");
            }
        } catch (const cli::EUsage& e) {
            throw EHttpError(400, std::string(e.what()) + " (form field \"" + field + "\")");
        }
    }
    try {
        cli::ValidateExport(settings);
    } catch (const cli::EUsage& e) {
        throw EHttpError(400, e.what());
    }
    if (cli::PageImageFormat(settings))
        throw EHttpError(400, "page images (--to " + settings.Export.Format + ") are not offered by this service");
    plan.Export = cli::ResolveExport(settings);
    plan.Layout = settings.Layout;
    plan.Format = settings.Export.Format;
    plan.Merge = settings.Merge.has_value();
    plan.Split = settings.Split;
    plan.Finish = cli::ResolveFinish(settings);  // without passwords: none can be given here
    return plan;
}

namespace {

// The peer's booleans that are options of the office's PDF export by another name.
const std::map<std::string, std::string, std::less<>> KPeerFlags = {
    {"exportFormFields", "ExportFormFields"},
    {"allowDuplicateFieldNames", "AllowDuplicateFieldNames"},
    {"exportBookmarks", "ExportBookmarks"},
    {"exportBookmarksToPdfDestination", "ExportBookmarksToPDFDestination"},
    {"exportPlaceholders", "ExportPlaceholders"},
    {"exportNotes", "ExportNotes"},
    {"exportNotesPages", "ExportNotesPages"},
    {"exportOnlyNotesPages", "ExportOnlyNotesPages"},
    {"exportNotesInMargin", "ExportNotesInMargin"},
    {"convertOooTargetToPdfTarget", "ConvertOOoTargetToPDFTarget"},
    {"exportLinksRelativeFsys", "ExportLinksRelativeFsys"},
    {"exportHiddenSlides", "ExportHiddenSlides"},
    {"skipEmptyPages", "IsSkipEmptyPages"},
    {"addOriginalDocumentAsStream", "IsAddStream"},
    {"singlePageSheets", "SinglePageSheets"},
    {"losslessImageCompression", "UseLosslessCompression"},
    {"reduceImageResolution", "ReduceImageResolution"},
    {"pdfua", "PDFUACompliance"},
};

// The peer's fields that flatten the PDF, fetch documents or change them before the export:
// refused when they ask for it.
const std::set<std::string, std::less<>> KPeerUnsupported = {
    "flatten", "downloadFrom", "updateIndexes",
};

// Their values that ask for nothing, as the peer's defaults.
bool AsksNothing(const std::string& field, const std::string& value) {
    if (field == "downloadFrom") return value.empty() || value == "[]";
    if (field == "updateIndexes") return value == "true";
    return value.empty() || value == "false";
}

// The peer's metadata object: of its keys, those of the document information. Keywords may
// come as a list.
TPdfMetadata PeerMetadata(const std::string& value) {
    const nlohmann::json object = nlohmann::json::parse(value, nullptr, false);
    if (!object.is_object())
        throw EHttpError(400, "bad value for the form field \"metadata\": not a JSON object");
    const std::map<std::string, std::optional<std::string> TPdfMetadata::*, std::less<>> KKeys = {
        {"Title", &TPdfMetadata::Title},       {"Author", &TPdfMetadata::Author},
        {"Subject", &TPdfMetadata::Subject},   {"Keywords", &TPdfMetadata::Keywords},
        {"Creator", &TPdfMetadata::Creator},
    };
    TPdfMetadata metadata;
    for (const auto& [key, entry] : object.items()) {
        const auto found = KKeys.find(key);
        if (found == KKeys.end())
            throw EHttpError(400, "the metadata key \"" + key + "\" is not supported by this service (Title, Author, "
                                  "Subject, Keywords, Creator)");
        std::string text;
        if (entry.is_string()) {
            text = entry.get<std::string>();
        } else if (key == "Keywords" && entry.is_array()) {
            for (const nlohmann::json& keyword : entry) {
                if (!keyword.is_string())
                    throw EHttpError(400, "bad value for the metadata key \"Keywords\": a text or a list of texts");
                text += (text.empty() ? "" : ", ") + keyword.get<std::string>();
            }
        } else {
            throw EHttpError(400, "bad value for the metadata key \"" + key + "\": a text");
        }
        metadata.*(found->second) = text;
    }
    return metadata;
}

// splitMode intervals: parts of splitSpan pages; pages: splitSpan's ranges, each page a part,
// or with splitUnify one part when they are one range.
void PeerSplit(TConversionPlan& plan, const std::string& mode, std::string span, bool unify) {
    if (mode.empty() && span.empty()) return;
    if (mode != "intervals" && mode != "pages")
        throw EHttpError(400, "bad value for the form field \"splitMode\": '" + mode + "' (intervals or pages)");
    if (span.empty()) throw EHttpError(400, "the form field \"splitMode\" needs \"splitSpan\"");
    if (mode == "intervals") {
        Whole("splitSpan", span, 1, std::numeric_limits<std::int32_t>::max());
        if (unify) throw EHttpError(400, "the form field \"splitUnify\" goes with splitMode pages only");
    } else {
        // A lone page here, where SplitSpans would read a number as parts of that many pages.
        if (span.find_first_not_of("0123456789") == std::string::npos) span += "-" + span;
        static const std::regex KRanges(R"((\d+(-\d*)?)(,\d+(-\d*)?)*)");
        if (!std::regex_match(span, KRanges))
            throw EHttpError(400, "bad value for the form field \"splitSpan\": '" + span + "' (pages such as 1-3,5)");
        try {
            if (unify && SplitSpans(span, std::numeric_limits<int>::max()).size() > 1)
                throw EHttpError(400, "the form field \"splitUnify\" is supported for one range of pages only");
        } catch (const EHttpError&) {
            throw;
        } catch (const EKestrovane& e) {
            throw EHttpError(400, "bad value for the form field \"splitSpan\": " + std::string(e.what()));
        }
        plan.SplitEachPage = !unify;
    }
    plan.Split = span;
}

}  // namespace

TConversionPlan PeerRoutePlan(const TFields& fields) {
    TConversionPlan plan;
    TExportOptions options;
    const auto set = [&](const std::string& name, TPropertyValue::TValue value) {
        options.FilterData.push_back({name, std::move(value)});
    };
    std::string splitMode;
    std::string splitSpan;
    bool splitUnify = false;
    for (const auto& [field, value] : fields) {
        if (const auto flag = KPeerFlags.find(field); flag != KPeerFlags.end()) {
            set(flag->second, Flag(field, value));
        } else if (field == "nativePageRanges") {
            static const std::regex KRange(R"((\d+(-\d*)?|-\d+)(,(\d+(-\d*)?|-\d+))*)");
            if (!std::regex_match(value, KRange))
                throw EHttpError(400, "bad value for the form field \"nativePageRanges\": '" + value + "' (such as 1-5,7)");
            set("PageRange", value);
        } else if (field == "quality") {
            set("Quality", Whole(field, value, 1, 100));
        } else if (field == "maxImageResolution") {
            const std::int32_t dpi = Whole(field, value, 75, 1200);
            if (dpi != 75 && dpi != 150 && dpi != 300 && dpi != 600 && dpi != 1200)
                throw EHttpError(400, "bad value for the form field \"maxImageResolution\": '" + value +
                                          "' (75, 150, 300, 600 or 1200)");
            set("MaxImageResolution", dpi);
        } else if (field == "pdfa") {
            static const std::map<std::string, std::int32_t, std::less<>> KVersions = {
                {"PDF/A-1b", 1}, {"PDF/A-2b", 2}, {"PDF/A-3b", 3}};
            const auto version = KVersions.find(value);
            if (version == KVersions.end())
                throw EHttpError(400, "bad value for the form field \"pdfa\": '" + value + "' (PDF/A-1b, PDF/A-2b or PDF/A-3b)");
            set("SelectPdfVersion", version->second);
        } else if (field == "password") {
            plan.Load.Password = value;
        } else if (field == "landscape") {
            plan.Layout.Landscape = Flag(field, value);
        } else if (field == "merge") {
            plan.Merge = Flag(field, value);
        } else if (field == "metadata") {
            if (!value.empty()) plan.Finish.Metadata = PeerMetadata(value);
        } else if (field == "splitMode") {
            splitMode = value;
        } else if (field == "splitSpan") {
            splitSpan = value;
        } else if (field == "splitUnify") {
            splitUnify = Flag(field, value);
        } else if (KPeerUnsupported.contains(field)) {
            if (!AsksNothing(field, value))
                throw EHttpError(400, "the form field \"" + field + "\" is not supported by this service");
        } else {
            throw EHttpError(400, "unknown form field \"" + field + "\"");
        }
    }
    PeerSplit(plan, splitMode, splitSpan, splitUnify);
    if (!options.FilterData.empty()) plan.Export = std::move(options);
    return plan;
}

std::vector<TPageSpan> SplitParts(const TConversionPlan& plan, int pages) {
    std::vector<TPageSpan> spans;
    try {
        spans = SplitSpans(*plan.Split, pages);
    } catch (const EKestrovane& e) {
        throw EHttpError(400, e.what());
    }
    if (!plan.SplitEachPage) return spans;
    std::vector<TPageSpan> each;
    for (const TPageSpan& span : spans)
        for (int page = span.First; page <= span.Last; ++page) each.push_back({page, page});
    return each;
}

}  // namespace kestrovane::service
