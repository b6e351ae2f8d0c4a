#include "PeerRoute.h"

#include "HttpError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace kestrovane::service {

namespace {

// A watermark's or a stamp's fields, read together once all are there.
struct TPeerMark {
    std::string Source;
    std::string Expression;
    std::string Pages;
    std::string Options;

    bool Given() const { return !Source.empty() || !Expression.empty() || !Pages.empty() || !Options.empty(); }
};

// The peer's form while its fields are read: splitMode, splitSpan and splitUnify are one option,
// and so are each mark's fields.
struct TPeerForm : TFormRequest {
    bool Merge = false;
    std::string SplitMode;
    std::string SplitSpan;
    bool SplitUnify = false;
    TPeerMark Watermark;
    TPeerMark Stamp;
    std::vector<std::string> Denied;  // the permission fields given false
};

using TText = const std::string&;
using request::KLongestList;
using request::KLongestWord;

// Every entry of the metadata object within the bounds of --metadata.
constexpr std::size_t KLongestMetadataField = 64 << 10;

// A peer field and the options of the table that it stands for; for its description, the option
// whose help, kind and bounds it takes, else its own help and kind; choices of its own either way.
struct TPeerField {
    std::string_view Name;
    std::size_t Longest;  // refused before it is read
    void (*Translate)(TPeerForm& form, TText field, TText value);
    std::string_view Option = {};
    std::string_view Help = {};
    std::string_view Choices = {};  // a|b|c
    TFormField::TKind Kind = TFormField::TKind::Text;
};

// The peer's fields that only --export-option reaches, by the office's name of the option:
// flags, whole numbers, and texts.
enum class TFilterValue { Flag, Number, Text };

struct TPeerFilterOption {
    std::string_view Office;
    TFilterValue Kind;
};

const std::map<std::string, TPeerFilterOption, std::less<>> KPeerFilterOptions = {
    {"exportFormFields", {"ExportFormFields", TFilterValue::Flag}},
    {"allowDuplicateFieldNames", {"AllowDuplicateFieldNames", TFilterValue::Flag}},
    {"exportBookmarksToPdfDestination", {"ExportBookmarksToPDFDestination", TFilterValue::Flag}},
    {"exportPlaceholders", {"ExportPlaceholders", TFilterValue::Flag}},
    {"exportNotesPages", {"ExportNotesPages", TFilterValue::Flag}},
    {"exportOnlyNotesPages", {"ExportOnlyNotesPages", TFilterValue::Flag}},
    {"exportNotesInMargin", {"ExportNotesInMargin", TFilterValue::Flag}},
    {"convertOooTargetToPdfTarget", {"ConvertOOoTargetToPDFTarget", TFilterValue::Flag}},
    {"exportLinksRelativeFsys", {"ExportLinksRelativeFsys", TFilterValue::Flag}},
    {"exportHiddenSlides", {"ExportHiddenSlides", TFilterValue::Flag}},
    {"skipEmptyPages", {"IsSkipEmptyPages", TFilterValue::Flag}},
    {"addOriginalDocumentAsStream", {"IsAddStream", TFilterValue::Flag}},
    {"losslessImageCompression", {"UseLosslessCompression", TFilterValue::Flag}},
    {"reduceImageResolution", {"ReduceImageResolution", TFilterValue::Flag}},
    {"nativeWatermarkColor", {"WatermarkColor", TFilterValue::Number}},
    {"nativeWatermarkFontHeight", {"WatermarkFontHeight", TFilterValue::Number}},
    {"nativeWatermarkRotateAngle", {"WatermarkRotateAngle", TFilterValue::Number}},
    {"nativeWatermarkFontName", {"WatermarkFontName", TFilterValue::Text}},
    {"nativeTiledWatermarkText", {"TiledWatermark", TFilterValue::Text}},
    {"initialView", {"InitialView", TFilterValue::Number}},
    {"initialPage", {"InitialPage", TFilterValue::Number}},
    {"magnification", {"Magnification", TFilterValue::Number}},
    {"zoom", {"Zoom", TFilterValue::Number}},
    {"pageLayout", {"PageLayout", TFilterValue::Number}},
    {"firstPageOnLeft", {"FirstPageOnLeft", TFilterValue::Flag}},
    {"resizeWindowToInitialPage", {"ResizeWindowToInitialPage", TFilterValue::Flag}},
    {"centerWindow", {"CenterWindow", TFilterValue::Flag}},
    {"openInFullScreenMode", {"OpenInFullScreenMode", TFilterValue::Flag}},
    {"displayPDFDocumentTitle", {"DisplayPDFDocumentTitle", TFilterValue::Flag}},
    {"hideViewerMenubar", {"HideViewerMenubar", TFilterValue::Flag}},
    {"hideViewerToolbar", {"HideViewerToolbar", TFilterValue::Flag}},
    {"hideViewerWindowControls", {"HideViewerWindowControls", TFilterValue::Flag}},
    {"useTransitionEffects", {"UseTransitionEffects", TFilterValue::Flag}},
    {"openBookmarkLevels", {"OpenBookmarkLevels", TFilterValue::Number}},
};

void FilterOption(TPeerForm& form, TText field, TText value) {
    const TPeerFilterOption& option = KPeerFilterOptions.find(field)->second;
    CheckFieldLength(field, value, option.Kind == TFilterValue::Text ? KLongestList : KLongestWord);
    std::string given = value;
    if (option.Kind == TFilterValue::Flag) {
        given = Flag(field, value) ? "true" : "false";
    } else if (option.Kind == TFilterValue::Number) {
        const bool whole = !value.empty() && value != "-" && value.find_first_not_of("-0123456789") == std::string::npos &&
                           value.rfind('-') == (value.front() == '-' ? 0 : std::string::npos);
        if (!whole) throw EHttpError(400, "bad value for the form field \"" + field + "\": '" + value + "' (a whole number)");
    } else if (value == "true" || value == "false" || value.find_first_not_of("-0123456789") == std::string::npos) {
        // --export-option would hand these to the office as a flag or a number, which it ignores for a text.
        throw EHttpError(400, "bad value for the form field \"" + field + "\": '" + value + "' (a text, not a number or a flag)");
    }
    form.Apply(field, "--export-option", std::string(option.Office) + "=" + given);
}

// A metadata value as text: texts as they are, numbers and flags as JSON writes them, a list
// as its items joined.
std::string MetadataText(const std::string& key, const nlohmann::json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_number() || entry.is_boolean()) return entry.dump();
    if (entry.is_array()) {
        std::string text;
        for (const nlohmann::json& item : entry) {
            if (item.is_array() || item.is_object())
                throw EHttpError(400, "bad value for the metadata key \"" + key + "\": a list of texts, numbers or flags");
            text += (text.empty() ? "" : ", ") + MetadataText(key, item);
        }
        return text;
    }
    throw EHttpError(400, "bad value for the metadata key \"" + key + "\": a text, a number, a flag or a list");
}

// The peer's metadata object: each key an entry of the document information, the standard
// ones in the XMP too. Trapped may come as a flag.
void Metadata(TPeerForm& form, TText field, TText value) {
    if (value.empty()) return;
    const nlohmann::json object = nlohmann::json::parse(value, nullptr, false);
    if (!object.is_object()) throw EHttpError(400, "bad value for the form field \"metadata\": not a JSON object");
    for (const auto& [key, entry] : object.items()) {
        if (key.size() > request::KLongestMetadataKey)
            throw EHttpError(400, "a key of the form field \"metadata\" is longer than " +
                                      std::to_string(request::KLongestMetadataKey) + " bytes");
        if (entry.is_null()) continue;
        std::string text = MetadataText(key, entry);
        if (key == "Trapped" && entry.is_boolean()) text = entry.get<bool>() ? "True" : "False";
        form.Apply(field, "--metadata", key + "=" + text);
    }
}

// The peer's permission flags, each true unless given false, and the names of --allow for them.
// Reading for accessibility has no flag of the peer's: it stays allowed.
struct TPeerPermission {
    std::string_view Field;
    std::string_view Allow;
};

constexpr TPeerPermission KPeerPermissions[] = {
    {"allowPrinting", "print"},       {"allowCopying", "copy"},           {"allowModifying", "modify"},
    {"allowAnnotating", "annotate"},  {"allowFillingForms", "fill-forms"}, {"allowAssembling", "assemble"},
};

void Permission(TPeerForm& form, TText field, TText value) {
    if (!Flag(field, value)) form.Denied.push_back(field);
}

// What readers without the owner password may do, as --allow: everything but what the form denies.
// A restriction lives in the encryption, so it needs a password; the owner's alone encrypts
// a PDF that opens without one.
void PeerPermissions(TPeerForm& form) {
    const bool password = form.Request.OpenPassword.Given() || form.Request.PermissionPassword.Given();
    if (!password) {
        if (!form.Denied.empty())
            throw EHttpError(400, "the form field \"" + form.Denied.front() +
                                      "\" restricts what readers may do, which needs \"userPassword\" or "
                                      "\"ownerPassword\": the PDF's encryption holds its permissions");
        return;
    }
    std::string allow = "accessibility";
    for (const TPeerPermission& permission : KPeerPermissions)
        if (std::find(form.Denied.begin(), form.Denied.end(), permission.Field) == form.Denied.end())
            allow += "," + std::string(permission.Allow);
    form.Apply(form.Denied.empty() ? "ownerPassword" : form.Denied.front(), "--allow", allow);
}

// The attached files' media types and relationships, by the name of each file of "embeds".
void EmbedsMetadata(TPeerForm& form, TText field, TText value) {
    if (value.empty()) return;
    const nlohmann::json object = nlohmann::json::parse(value, nullptr, false);
    if (!object.is_object()) throw EHttpError(400, "bad value for the form field \"" + field + "\": not a JSON object");
    for (const auto& [name, entry] : object.items()) {
        const auto& embeds = form.Request.Embeds;
        if (std::none_of(embeds.begin(), embeds.end(), [&n = name](const request::TEmbeddedFile& embed) { return embed.Name == n; }))
            throw EHttpError(400, "the form field \"" + field + "\" names \"" + name + "\", which is no file of \"embeds\"");
        if (!entry.is_object())
            throw EHttpError(400, "bad value for the form field \"" + field + "\": \"" + name + "\" is not a JSON object");
        for (const auto& [key, setting] : entry.items()) {
            const char* option = key == "mimeType" ? "--embed-mime-type" : key == "relationship" ? "--embed-relationship" : nullptr;
            if (!option || !setting.is_string())
                throw EHttpError(400, "bad value for the form field \"" + field + "\": \"" + name + "\" takes \"mimeType\" and "
                                      "\"relationship\", texts, not \"" + key + "\"");
            form.Apply(field, option, name + "=" + setting.get<std::string>());
        }
    }
}

// Documents fetched from addresses that the request names: the service reaches no other machine.
void DownloadFrom(TPeerForm&, TText field, TText value) {
    if (!value.empty() && value != "[]")
        throw EHttpError(400, "the form field \"" + field + "\" is not supported by this service: it fetches no documents");
}

const TPeerField KPeerFields[] = {
    {"nativePageRanges", KLongestList, [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--pages", value); },
     "--pages"},
    {"pdfa", KLongestWord,
     [](TPeerForm& form, TText field, TText value) {
         static const std::map<std::string, std::string, std::less<>> KLevels = {
             {"PDF/A-1b", "1b"}, {"PDF/A-2b", "2b"}, {"PDF/A-3b", "3b"}};
         const auto level = KLevels.find(value);
         if (level == KLevels.end())
             throw EHttpError(400, "bad value for the form field \"pdfa\": '" + value + "' (PDF/A-1b, PDF/A-2b or PDF/A-3b)");
         form.Apply(field, "--pdfa", level->second);
     },
     "", "PDF/A at this level; the office writes PDF/A-1 as 1a, tagged, which meets 1b", "PDF/A-1b|PDF/A-2b|PDF/A-3b"},
    {"pdfua", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--pdfua", value); },
     "--pdfua"},
    {"exportBookmarks", KLongestWord,
     [](TPeerForm& form, TText field, TText value) {
         form.Apply(field, Flag(field, value) ? "--bookmarks" : "--no-bookmarks", "");
     },
     "--bookmarks", "the document's headings as the PDF's outline, or none when false"},
    {"exportNotes", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--notes", value); },
     "--notes"},
    {"singlePageSheets", KLongestWord,
     [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--single-page-sheets", value); },
     "--single-page-sheets"},
    {"quality", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--image-quality", value); },
     "--image-quality"},
    // Only the resolutions that the peer offers; the reduction itself is reduceImageResolution's.
    {"maxImageResolution", KLongestWord,
     [](TPeerForm& form, TText field, TText value) {
         if (value != "75" && value != "150" && value != "300" && value != "600" && value != "1200")
             throw EHttpError(400, "bad value for the form field \"maxImageResolution\": '" + value +
                                       "' (75, 150, 300, 600 or 1200)");
         form.Apply(field, "--export-option", "MaxImageResolution=" + value);
     },
     "", "pictures reduced to at most this resolution, with reduceImageResolution", "75|150|300|600|1200"},
    {"landscape", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--landscape", value); },
     "--landscape"},
    {"merge", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Merge = Flag(field, value); },
     "", "all the documents into one PDF, in their order", "", TFormField::TKind::Flag},
    {"password", KLongestPassword, [](TPeerForm& form, TText, TText value) { form.Password = value; },
     "", "the password that opens the documents", "", TFormField::TKind::Password},
    {"userPassword", KLongestPassword, [](TPeerForm& form, TText, TText value) { form.Secret(form.Request.OpenPassword, value); },
     "", "encrypts; the password to open the PDF", "", TFormField::TKind::Password},
    {"ownerPassword", KLongestPassword,
     [](TPeerForm& form, TText, TText value) { form.Secret(form.Request.PermissionPassword, value); },
     "", "encrypts; the password that readers need to change the PDF", "", TFormField::TKind::Password},
    {"nativeWatermarkText", KLongestList, [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--watermark", value); },
     "--watermark"},
    {"metadata", KLongestMetadataField, Metadata,
     "",
     "a JSON object: each key an entry of the PDF's document information, the standard ones (Title, Author, "
     "Subject, Keywords, Creator, Producer, CreationDate, ModDate, Trapped) in its XMP too"},
    {"embedsMetadata", KLongestMetadataField, EmbedsMetadata,
     "", "a JSON object: for each attached file by name, its mimeType and relationship (PDF/A-3's AFRelationship)"},
    {"splitMode", KLongestWord, [](TPeerForm& form, TText, TText value) { form.SplitMode = value; },
     "", "parts of splitSpan pages (intervals), or the pages that splitSpan names (pages)", "intervals|pages"},
    {"splitSpan", KLongestList, [](TPeerForm& form, TText, TText value) { form.SplitSpan = value; },
     "", "with splitMode: a number of pages, or pages and ranges such as 1-3,5"},
    {"splitUnify", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.SplitUnify = Flag(field, value); },
     "", "with splitMode pages: the one range as one PDF", "", TFormField::TKind::Flag},
    {"allowPrinting", KLongestWord, Permission,
     "", "with a password: false forbids printing (default true)", "", TFormField::TKind::Flag},
    {"allowCopying", KLongestWord, Permission,
     "", "with a password: false forbids copying text and images (default true)", "", TFormField::TKind::Flag},
    {"allowModifying", KLongestWord, Permission,
     "", "with a password: false forbids changing the document (default true)", "", TFormField::TKind::Flag},
    {"allowAnnotating", KLongestWord, Permission,
     "", "with a password: false forbids adding comments and filling fields (default true)", "", TFormField::TKind::Flag},
    {"allowFillingForms", KLongestWord, Permission,
     "", "with a password: false forbids filling form fields (default true)", "", TFormField::TKind::Flag},
    {"allowAssembling", KLongestWord, Permission,
     "", "with a password: false forbids inserting, rotating or deleting pages (default true)", "", TFormField::TKind::Flag},
    {"flatten", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--flatten", value); },
     "--flatten"},
    {"downloadFrom", KLongestList, DownloadFrom,
     "", "refused unless empty: the service fetches no documents"},
    {"updateIndexes", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--update-indexes", value); },
     "--update-indexes"},
    {"rotateAngle", KLongestWord, [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--rotate", value); },
     "--rotate"},
    {"rotatePages", KLongestList, [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--rotate-pages", value); },
     "--rotate-pages"},
    {"watermarkSource", KLongestWord, [](TPeerForm& form, TText, TText value) { form.Watermark.Source = value; },
     "", "what the watermark is made of: text (image and pdf are refused)", "text|image|pdf"},
    {"watermarkExpression", KLongestList, [](TPeerForm& form, TText, TText value) { form.Watermark.Expression = value; },
     "", "the watermark's text, drawn under each page's content"},
    {"watermarkPages", KLongestList, [](TPeerForm& form, TText, TText value) { form.Watermark.Pages = value; },
     "", "the pages that get the watermark, such as 1-3,5 (default every page)"},
    {"watermarkOptions", KLongestList, [](TPeerForm& form, TText, TText value) { form.Watermark.Options = value; },
     "", "a JSON object: font, points, color, rotation, opacity"},
    {"stampSource", KLongestWord, [](TPeerForm& form, TText, TText value) { form.Stamp.Source = value; },
     "", "what the stamp is made of: text (image and pdf are refused)", "text|image|pdf"},
    {"stampExpression", KLongestList, [](TPeerForm& form, TText, TText value) { form.Stamp.Expression = value; },
     "", "the stamp's text, drawn over each page's content"},
    {"stampPages", KLongestList, [](TPeerForm& form, TText, TText value) { form.Stamp.Pages = value; },
     "", "the pages that get the stamp, such as 1-3,5 (default every page)"},
    {"stampOptions", KLongestList, [](TPeerForm& form, TText, TText value) { form.Stamp.Options = value; },
     "", "a JSON object: font, points, color, rotation, opacity"},
    {"bookmarks", request::KLongestMetadataValue,
     [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--outline", value); }, "--outline"},
    {"imageQuality", KLongestWord,
     [](TPeerForm& form, TText field, TText value) { form.Apply(field, "--recompress-images", value); }, "--recompress-images"},
    {"failOnMissingFonts", KLongestWord,
     [](TPeerForm& form, TText field, TText value) { form.Switch(field, "--fail-on-missing-fonts", value); },
     "--fail-on-missing-fonts"},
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

// watermark* draws under the content, stamp* over it, both as the tool's --stamp. The peer's
// options are its PDF engine's; those that a text drawn here takes keep their names.
void PeerMark(TPeerForm& form, TPeerMark& mark, const std::string& prefix) {
    if (!mark.Given()) return;
    const std::string source = prefix + "Source";
    if (mark.Source != "text")
        throw EHttpError(400, mark.Source == "image" || mark.Source == "pdf"
                                  ? "the form field \"" + source + "\" '" + mark.Source +
                                        "' is not supported by this service: it draws text marks only"
                                  : "bad value for the form field \"" + source + "\": '" + mark.Source + "' (text)");
    if (mark.Expression.empty()) throw EHttpError(400, "the form field \"" + prefix + "Expression\" is required");
    form.Apply(prefix + "Expression", "--stamp", mark.Expression);
    if (prefix == "watermark") form.Apply(source, "--stamp-behind", "");
    if (!mark.Pages.empty()) form.Apply(prefix + "Pages", "--stamp-pages", mark.Pages);
    if (!mark.Options.empty() && mark.Options != "{}") form.Apply(prefix + "Options", "--stamp-style", mark.Options);
}

}  // namespace

const std::string KPeerPath = "/forms/libreoffice/convert";
const std::string KPeerTraceHeader = "Gotenberg-Trace";
const std::string KPeerOutputNameHeader = "Gotenberg-Output-Filename";

namespace {

// Fields of the PDF routes alone, which the office's route does not take.
bool PdfRoutesOnly(std::string_view field) { return field == "bookmarks" || field == "imageQuality"; }

// Whether a route that takes only these fields (all but the PDF routes' own when none) takes it.
bool Takes(const std::set<std::string, std::less<>>* only, std::string_view field) {
    return only ? only->contains(field) : !PdfRoutesOnly(field);
}

}  // namespace

std::vector<std::string> PeerFieldNames() {
    std::vector<std::string> names;
    for (const TPeerField& field : KPeerFields)
        if (!PdfRoutesOnly(field.Name)) names.emplace_back(field.Name);
    for (const auto& [name, option] : KPeerFilterOptions) names.push_back(name);
    return names;
}

std::vector<TFormField> PeerRouteFields(const std::set<std::string, std::less<>>* only) {
    std::vector<TFormField> fields;
    for (const TPeerField& peer : KPeerFields) {
        if (!Takes(only, peer.Name)) continue;
        TFormField field = peer.Option.empty() ? TFormField{.Name = std::string(peer.Name), .Kind = peer.Kind}
                                               : OptionField(peer.Option, std::string(peer.Name));
        if (!peer.Help.empty()) field.Help = peer.Help;
        if (!peer.Choices.empty()) field.Choices = SplitChoices(peer.Choices);
        if (field.Kind != TFormField::TKind::Flag) field.Longest = peer.Longest;
        fields.push_back(field);
    }
    for (const auto& [name, option] : KPeerFilterOptions) {
        if (only && !only->contains(name)) continue;
        const TFormField::TKind kind = option.Kind == TFilterValue::Flag     ? TFormField::TKind::Flag
                                       : option.Kind == TFilterValue::Number ? TFormField::TKind::Number
                                                                             : TFormField::TKind::Text;
        fields.push_back({.Name = name, .Kind = kind,
                          .Help = "the PDF export's option " + std::string(option.Office),
                          .Longest = kind == TFormField::TKind::Text     ? KLongestList
                                     : kind == TFormField::TKind::Number ? KLongestWord
                                                                         : 0});
    }
    return fields;
}

TAnswer PeerErrorAnswer(int status, const std::string& message) {
    TAnswer answer;
    answer.Status = status;
    answer.Body = message + "\n";
    return answer;
}

TConversionPlan PeerRoutePlan(const TFields& fields, const std::vector<request::TEmbeddedFile>& embeds,
                              const std::set<std::string, std::less<>>* only) {
    // The peer's lists are files ("files", "embeds") or JSON in one field ("metadata", "downloadFrom").
    RefuseRepeatedFields(fields, [](const std::string&) { return false; });
    TPeerForm form;
    form.Request.Embeds = embeds;
    for (const auto& [field, value] : fields) {
        if (!Takes(only, field)) throw EHttpError(400, "unknown form field \"" + field + "\"");
        const auto known = std::find_if(std::begin(KPeerFields), std::end(KPeerFields),
                                        [&name = field](const TPeerField& peer) { return peer.Name == name; });
        if (known != std::end(KPeerFields)) {
            CheckFieldLength(field, value, known->Longest);
            known->Translate(form, field, value);
        } else if (KPeerFilterOptions.contains(field)) FilterOption(form, field, value);
        else throw EHttpError(400, "unknown form field \"" + field + "\"");
    }
    PeerSplit(form);
    if (form.Watermark.Given() && form.Stamp.Given())
        throw EHttpError(400, "the form fields \"watermark...\" and \"stamp...\" exclude each other: one mark per PDF here");
    PeerMark(form, form.Watermark, "watermark");
    PeerMark(form, form.Stamp, "stamp");
    PeerPermissions(form);
    // The peer merges, then splits what it merged: the tool, which writes files, keeps the two apart.
    if (form.Merge) form.Request.Merge = "merged.pdf";
    return form.Plan();
}

}  // namespace kestrovane::service
