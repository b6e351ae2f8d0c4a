#include "PeerRoute.h"

#include "HttpError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace kestrovane::service {

namespace {

// The peer's form while its fields are read: splitMode, splitSpan and splitUnify are one option.
struct TPeerForm : TFormRequest {
    bool Merge = false;
    std::string SplitMode;
    std::string SplitSpan;
    bool SplitUnify = false;
};

using TText = const std::string&;

// A peer field and the options of the table that it stands for.
struct TPeerField {
    std::string_view Name;
    void (*Translate)(TPeerForm& form, TText field, TText value);
};

// The peer's booleans that only --export-option reaches, by the office's name of the option.
const std::map<std::string, std::string, std::less<>> KPeerFilterFlags = {
    {"exportFormFields", "ExportFormFields"},
    {"allowDuplicateFieldNames", "AllowDuplicateFieldNames"},
    {"exportBookmarksToPdfDestination", "ExportBookmarksToPDFDestination"},
    {"exportPlaceholders", "ExportPlaceholders"},
    {"exportNotesPages", "ExportNotesPages"},
    {"exportOnlyNotesPages", "ExportOnlyNotesPages"},
    {"exportNotesInMargin", "ExportNotesInMargin"},
    {"convertOooTargetToPdfTarget", "ConvertOOoTargetToPDFTarget"},
    {"exportLinksRelativeFsys", "ExportLinksRelativeFsys"},
    {"exportHiddenSlides", "ExportHiddenSlides"},
    {"skipEmptyPages", "IsSkipEmptyPages"},
    {"addOriginalDocumentAsStream", "IsAddStream"},
    {"losslessImageCompression", "UseLosslessCompression"},
    {"reduceImageResolution", "ReduceImageResolution"},
};

void FilterFlag(TPeerForm& form, TText field, TText value) {
    form.Apply(field, "--export-option",
               KPeerFilterFlags.find(field)->second + "=" + (Flag(field, value) ? "true" : "false"));
}

// The peer's metadata object: of its keys, those of the document information. Keywords may
// come as a list.
void Metadata(TPeerForm& form, TText field, TText value) {
    if (value.empty()) return;
    const nlohmann::json object = nlohmann::json::parse(value, nullptr, false);
    if (!object.is_object()) throw EHttpError(400, "bad value for the form field \"metadata\": not a JSON object");
    const std::map<std::string, std::string, std::less<>> KKeys = {
        {"Title", "--title"}, {"Author", "--author"}, {"Subject", "--subject"},
        {"Keywords", "--keywords"}, {"Creator", "--creator"},
    };
    for (const auto& [key, entry] : object.items()) {
        const auto found = KKeys.find(key);
        if (found == KKeys.end())
            throw EHttpError(400, "the metadata key \"" + key +
                                      "\" is not supported by this service (Title, Author, Subject, Keywords, Creator)");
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
        if (!text.empty()) form.Apply(field, found->second, text);
    }
}

// Fields that flatten the PDF, fetch documents or change them before the export: refused when
// they ask for it, accepted with the values that ask for nothing, as the peer's defaults.
void Unsupported(TPeerForm&, TText field, TText value) {
    const bool asksNothing = field == "downloadFrom"    ? value.empty() || value == "[]"
                             : field == "updateIndexes" ? value == "true"
                                                        : value.empty() || value == "false";
    if (!asksNothing) throw EHttpError(400, "the form field \"" + field + "\" is not supported by this service");
}

const TPeerField KPeerFields[] = {
    {"nativePageRanges", [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--pages", value); }},
    {"pdfa",
     [](TPeerForm& form, TText field, TText value) {
         static const std::map<std::string, std::string, std::less<>> KLevels = {
             {"PDF/A-1b", "1b"}, {"PDF/A-2b", "2b"}, {"PDF/A-3b", "3b"}};
         const auto level = KLevels.find(value);
         if (level == KLevels.end())
             throw EHttpError(400, "bad value for the form field \"pdfa\": '" + value + "' (PDF/A-1b, PDF/A-2b or PDF/A-3b)");
         form.Apply(field, "--pdfa", level->second);
     }},
    {"pdfua", [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--pdfua", value); }},
    {"exportBookmarks",
     [](TPeerForm& form, TText field, TText value) {
         form.Apply(field, Flag(field, value) ? "--bookmarks" : "--no-bookmarks", "");
     }},
    {"exportNotes", [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--notes", value); }},
    {"singlePageSheets",
     [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--single-page-sheets", value); }},
    {"quality", [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--image-quality", value); }},
    // Only the resolutions that the peer offers; the reduction itself is reduceImageResolution's.
    {"maxImageResolution",
     [](TPeerForm& form, TText field, TText value) {
         if (value != "75" && value != "150" && value != "300" && value != "600" && value != "1200")
             throw EHttpError(400, "bad value for the form field \"maxImageResolution\": '" + value +
                                       "' (75, 150, 300, 600 or 1200)");
         form.Apply(field, "--export-option", "MaxImageResolution=" + value);
     }},
    {"landscape", [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--landscape", value); }},
    {"merge", [](TPeerForm& form, TText field, TText value) { form.Merge = Flag(field, value); }},
    {"password", [](TPeerForm& form, TText, TText value) { form.Password = value; }},
    {"metadata", Metadata},
    {"splitMode", [](TPeerForm& form, TText, TText value) { form.SplitMode = value; }},
    {"splitSpan", [](TPeerForm& form, TText, TText value) { form.SplitSpan = value; }},
    {"splitUnify", [](TPeerForm& form, TText field, TText value) { form.SplitUnify = Flag(field, value); }},
    {"flatten", Unsupported},
    {"downloadFrom", Unsupported},
    {"updateIndexes", Unsupported},
};

// splitMode intervals: parts of splitSpan pages, as --split N; pages: splitSpan's ranges, as
// --split RANGES, each page a part, or with splitUnify one part when they are one range.
void PeerSplit(TPeerForm& form) {
    const std::string& mode = form.SplitMode;
    std::string span = form.SplitSpan;
    if (mode.empty() && span.empty()) return;
    if (mode != "intervals" && mode != "pages")
        throw EHttpError(400, "bad value for the form field \"splitMode\": '" + mode + "' (intervals or pages)");
    if (span.empty()) throw EHttpError(400, "the form field \"splitMode\" needs \"splitSpan\"");
    const bool number = span.find_first_not_of("0123456789") == std::string::npos;
    if (mode == "intervals") {
        if (!number) throw EHttpError(400, "bad value for the form field \"splitSpan\": '" + span + "' (a number of pages)");
        if (form.SplitUnify) throw EHttpError(400, "the form field \"splitUnify\" goes with splitMode pages only");
    } else {
        // A lone page here, where --split reads a number as parts of that many pages.
        if (number) span += "-" + span;
        if (span.find_first_not_of("0123456789-,") != std::string::npos || span.front() == '-')
            throw EHttpError(400, "bad value for the form field \"splitSpan\": '" + span + "' (pages such as 1-3,5)");
        if (form.SplitUnify && span.find(',') != std::string::npos)
            throw EHttpError(400, "the form field \"splitUnify\" is supported for one range of pages only");
        form.Request.SplitEachPage = !form.SplitUnify;
    }
    form.Apply("splitSpan", "--split", span);
}

}  // namespace

const std::string KPeerPath = "/forms/libreoffice/convert";
const std::string KPeerTraceHeader = "Gotenberg-Trace";
const std::string KPeerOutputNameHeader = "Gotenberg-Output-Filename";

TAnswer PeerErrorAnswer(int status, const std::string& message) {
    TAnswer answer;
    answer.Status = status;
    answer.Body = message + "\n";
    return answer;
}


TConversionPlan PeerRoutePlan(const TFields& fields) {
    TPeerForm form;
    for (const auto& [field, value] : fields) {
        const auto known = std::find_if(std::begin(KPeerFields), std::end(KPeerFields),
                                        [&](const TPeerField& peer) { return peer.Name == field; });
        if (known != std::end(KPeerFields)) known->Translate(form, field, value);
        else if (KPeerFilterFlags.contains(field)) FilterFlag(form, field, value);
        else throw EHttpError(400, "unknown form field \"" + field + "\"");
    }
    PeerSplit(form);
    // The peer merges, then splits what it merged: the tool, which writes files, keeps the two apart.
    if (form.Merge) form.Request.Merge = "merged.pdf";
    return form.Plan();
}

}  // namespace kestrovane::service
