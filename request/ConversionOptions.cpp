#include "ConversionOptions.h"

#include "PdfFilterOptions.h"
#include "Usage.h"
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace kestrovane::request {

namespace {

constexpr std::size_t KWord = KLongestWord;
constexpr std::size_t KName = KLongestName;
constexpr std::size_t KList = KLongestList;
constexpr std::size_t KPath = KLongestPath;
// KEY=VALUE
constexpr std::size_t KMetadataEntry = KLongestMetadataKey + 1 + KLongestMetadataValue;

// Options that say opposite things: both on one command line is a mistake, whichever comes last.
const std::map<std::string_view, std::string_view> KOpposites = {
    {"--bookmarks", "--no-bookmarks"},
    {"--no-bookmarks", "--bookmarks"},
    {"--open-password-file", "--open-password-env"},
    {"--open-password-env", "--open-password-file"},
    {"--permission-password-file", "--permission-password-env"},
    {"--permission-password-env", "--permission-password-file"},
    {"--encrypt-aes", "--encryption"},
    {"--encryption", "--encrypt-aes"},
    {"--split", "--merge"},
    {"--merge", "--split"},
};

// A later option of the same name replaces the earlier one.
void Set(TPropertyValues& data, const std::string& name, TPropertyValue::TValue value) {
    const auto found = std::find_if(data.begin(), data.end(), [&](const TPropertyValue& p) { return p.Name == name; });
    if (found != data.end()) found->Value = std::move(value);
    else data.push_back({name, std::move(value)});
}

std::optional<std::int32_t> WholeNumber(const std::string& text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int32_t NumberFrom(const std::string& name, const std::string& text, std::int32_t lowest, std::int32_t highest) {
    const std::optional<std::int32_t> value = WholeNumber(text);
    if (!value || *value < lowest || *value > highest)
        throw EUsage("bad value for " + name + ": '" + text + "' (a whole number from " + std::to_string(lowest) +
                     " to " + std::to_string(highest) + ")");
    return *value;
}

// As the office's generic options: true/false a boolean, a whole number a long, else a string.
TPropertyValue::TValue GenericValue(const std::string& text) {
    if (text == "true" || text == "false") return text == "true";
    if (const std::optional<std::int32_t> number = WholeNumber(text)) return *number;
    return text;
}

// A comma-separated list of what readers may do; what it leaves out they may not.
TPdfPermissions ParseAllow(const std::string& value) {
    TPdfPermissions allow{.Print = false, .Accessibility = false};
    const std::map<std::string, bool TPdfPermissions::*, std::less<>> KNames = {
        {"print", &TPdfPermissions::Print},         {"copy", &TPdfPermissions::Copy},
        {"modify", &TPdfPermissions::Modify},       {"annotate", &TPdfPermissions::Annotate},
        {"fill-forms", &TPdfPermissions::FillForms}, {"assemble", &TPdfPermissions::Assemble},
        {"accessibility", &TPdfPermissions::Accessibility},
    };
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string name = value.substr(start, comma - start);
        const auto found = KNames.find(name);
        if (found == KNames.end() && name != "none")
            throw EUsage("bad value for --allow: '" + name +
                         "' (print, copy, modify, annotate, fill-forms, assemble, accessibility or none)");
        if (found != KNames.end()) allow.*(found->second) = true;
        start = comma + 1;
    }
    return allow;
}

// NAME=VALUE of --embed-mime-type and --embed-relationship: the attached file's name and what
// the option says of it.
std::pair<std::string, std::string> EmbedNameAndValue(const std::string& option, const std::string& value,
                                                      const char* what) {
    const std::size_t equals = value.rfind('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == value.size())
        throw EUsage("bad value for " + option + ": '" + value + "' (NAME=" + what + ", NAME an attached file's)");
    return {value.substr(0, equals), value.substr(equals + 1)};
}

// type/subtype of RFC 6838's characters, as a PDF name holds it.
void SetEmbedMimeType(TConversionRequest& request, const std::string& option, const std::string& value) {
    auto [name, type] = EmbedNameAndValue(option, value, "TYPE/SUBTYPE");
    static constexpr std::string_view KOthers = "!#$&-^_.+";
    const std::size_t slash = type.find('/');
    const bool good = slash != std::string::npos && slash > 0 && slash + 1 < type.size() &&
                      type.find('/', slash + 1) == std::string::npos &&
                      std::all_of(type.begin(), type.end(), [](char c) {
                          return std::isalnum(static_cast<unsigned char>(c)) || c == '/' ||
                                 KOthers.find(c) != std::string_view::npos;
                      });
    if (!good) throw EUsage("bad value for " + option + ": '" + type + "' (a media type such as text/xml)");
    request.EmbedDescriptions[name].MimeType = type;
}

void SetEmbedRelationship(TConversionRequest& request, const std::string& option, const std::string& value) {
    auto [name, relationship] = EmbedNameAndValue(option, value, "RELATIONSHIP");
    static const std::set<std::string, std::less<>> KRelationships = {"Source", "Data", "Alternative", "Supplement",
                                                                      "Unspecified"};
    if (!KRelationships.contains(relationship))
        throw EUsage("bad value for " + option + ": '" + relationship +
                     "' (Source, Data, Alternative, Supplement or Unspecified)");
    request.EmbedDescriptions[name].Relationship = relationship;
}

enum class TPageList { Good, Malformed, PageZero };

// 2-5,7 and open ranges (3-, -4), read once left to right.
TPageList ScanPageList(std::string_view text) {
    bool zero = false;
    std::size_t at = 0;
    // Digits at `at`; false when there are none.
    const auto number = [&] {
        const std::size_t start = at;
        bool nonZero = false;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) nonZero = nonZero || text[at] != '0';
        zero = zero || (at > start && !nonZero);
        return at > start;
    };
    for (;;) {
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!number()) return TPageList::Malformed;
        } else {
            if (!number()) return TPageList::Malformed;
            if (at < text.size() && text[at] == '-') {
                ++at;
                number();
            }
        }
        if (at == text.size()) return zero ? TPageList::PageZero : TPageList::Good;
        if (text[at++] != ',') return TPageList::Malformed;
    }
}

// A split's ranges are checked against the pages once the PDF is there.
void CheckSplit(const std::string& name, const std::string& value) {
    if (value == "pages") return;
    if (WholeNumber(value)) {
        NumberFrom(name, value, 1, std::numeric_limits<std::int32_t>::max());
        return;
    }
    try {
        SplitSpans(value, std::numeric_limits<int>::max());
    } catch (const EKestrovane& e) {
        throw EUsage(e.what());
    }
}

// KEY=VALUE of --metadata: the standard keys to their places, the rest as entries of their own.
void SetMetadata(TPdfMetadata& metadata, const std::string& name, const std::string& value) {
    const std::size_t equals = value.find('=');
    if (equals == 0 || equals == std::string::npos) throw EUsage("bad value for " + name + ": '" + value + "' (KEY=VALUE)");
    const std::string key = value.substr(0, equals);
    const std::string text = value.substr(equals + 1);
    if (key.size() > KLongestMetadataKey)
        throw EUsage("the key of " + name + " is longer than " + std::to_string(KLongestMetadataKey) + " bytes");
    if (text.size() > KLongestMetadataValue)
        throw EUsage("the value of " + name + " " + key + " is longer than " + std::to_string(KLongestMetadataValue) +
                     " bytes");
    static const std::map<std::string, std::optional<std::string> TPdfMetadata::*, std::less<>> KStandard = {
        {"Title", &TPdfMetadata::Title},       {"Author", &TPdfMetadata::Author},
        {"Subject", &TPdfMetadata::Subject},   {"Keywords", &TPdfMetadata::Keywords},
        {"Creator", &TPdfMetadata::Creator},   {"Producer", &TPdfMetadata::Producer},
        {"CreationDate", &TPdfMetadata::CreationDate}, {"ModDate", &TPdfMetadata::ModDate},
        {"Trapped", &TPdfMetadata::Trapped},
    };
    if (key == "CreationDate" || key == "ModDate") {
        try {
            CheckPdfMetadataDate(text);
        } catch (const EKestrovane& e) {
            throw EUsage("bad value for " + name + " " + key + ": " + e.what());
        }
    }
    if (key == "Trapped" && text != "True" && text != "False" && text != "Unknown")
        throw EUsage("bad value for " + name + " Trapped: '" + text + "' (True, False or Unknown)");
    if (const auto standard = KStandard.find(key); standard != KStandard.end()) {
        metadata.*(standard->second) = text;
        return;
    }
    const auto known = std::find_if(metadata.Custom.begin(), metadata.Custom.end(), [&](const auto& e) { return e.first == key; });
    if (known != metadata.Custom.end()) known->second = text;
    else metadata.Custom.emplace_back(key, text);
}

// Ranges of pages for a finishing step, checked against the pages once the PDF is there.
std::string CheckedPages(const std::string& name, const std::string& value) {
    const bool lone = value.find_first_not_of("0123456789") == std::string::npos;
    try {
        SplitSpans(lone ? value + "-" + value : value, std::numeric_limits<int>::max());
    } catch (const EKestrovane&) {
        throw EUsage("bad value for " + name + ": '" + value + "' (pages such as 1-3,5,8-)");
    }
    return value;
}

TPdfTextMark& Stamp(TConversionRequest& request) {
    if (!request.Stamp) request.Stamp.emplace();
    return *request.Stamp;
}

// {"font": "Helvetica", "points": 48, "color": "#808080", "rotation": 45, "opacity": 0.5}
void SetStampStyle(TPdfTextMark& mark, const std::string& name, const std::string& value) {
    const nlohmann::json style = nlohmann::json::parse(value, nullptr, false);
    if (!style.is_object()) throw EUsage("bad value for " + name + ": not a JSON object");
    for (auto item = style.begin(); item != style.end(); ++item) {
        const std::string key = item.key();
        const nlohmann::json& entry = item.value();
        const auto bad = [&](const std::string& what) { return EUsage("bad value for " + name + " " + key + ": " + what); };
        if (key == "font") {
            if (!entry.is_string()) throw bad("a font's name");
            mark.Font = entry.get<std::string>();
        } else if (key == "points" || key == "rotation" || key == "opacity") {
            if (!entry.is_number()) throw bad("a number");
            (key == "points" ? mark.Points : key == "rotation" ? mark.Rotation : mark.Opacity) = entry.get<double>();
        } else if (key == "color") {
            const std::string color = entry.is_string() ? entry.get<std::string>() : "";
            if (color.size() != 7 || color[0] != '#' || color.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
                throw bad("a colour such as #808080");
            const auto part = [&](std::size_t at) { return std::stoi(color.substr(at, 2), nullptr, 16) / 255.0; };
            mark.Red = part(1), mark.Green = part(3), mark.Blue = part(5);
        } else {
            throw EUsage("unknown key \"" + key + "\" of " + name + " (font, points, color, rotation, opacity)");
        }
    }
}

std::vector<TPdfBookmark> Bookmarks(const std::string& name, const nlohmann::json& list, int depth) {
    if (!list.is_array()) throw EUsage("bad value for " + name + ": a list of {\"title\", \"page\", \"children\"}");
    if (depth > 32) throw EUsage("bad value for " + name + ": bookmarks nested more than 32 deep");
    std::vector<TPdfBookmark> bookmarks;
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object() || !entry.contains("title") || !entry["title"].is_string() || !entry.contains("page") ||
            !entry["page"].is_number_integer() || entry["page"].get<long long>() < 1 || entry["page"].get<long long>() > 1'000'000)
            throw EUsage("bad value for " + name + ": each bookmark has a \"title\" and a \"page\" from 1");
        TPdfBookmark bookmark{entry["title"].get<std::string>(), entry["page"].get<int>(), {}};
        if (entry.contains("children") && !entry["children"].is_null())
            bookmark.Children = Bookmarks(name, entry["children"], depth + 1);
        bookmarks.push_back(std::move(bookmark));
    }
    return bookmarks;
}

using TRequest = TConversionRequest;
using TText = const std::string&;

// The help's lines are those of the tool's --help, 56 columns beside the option's name.
constexpr TOptionSpec KOptions[] = {
    {"--input-filter", "NAME[:OPTIONS]", KPath,
     "read the inputs with this import filter of the office, and\n"
     "its options (e.g. \"Text - txt - csv (StarCalc):59,34,76\")",
     [](TRequest& r, TText, TText value) {
         // NAME[:OPTIONS], as the office's own command line takes an import filter.
         const std::size_t colon = value.find(':');
         if (colon == 0) throw EUsage("empty value for --input-filter");
         r.Load.FilterName = value.substr(0, colon);
         r.Load.FilterOptions = colon == std::string::npos ? "" : value.substr(colon + 1);
     }},
    {"--text-fallback", "", 0,
     "read an input that the office cannot read as plain text,\n"
     "instead of failing",
     [](TRequest& r, TText, TText) { r.Load.TextFallback = true; }},
    {"--to", "FORMAT", KWord,
     "the output format, as an extension: pdf (default), docx, odt,\n"
     "xlsx, csv, pptx, png, html... as the office offers for each\n"
     "input's kind; outputs take its extension",
     [](TRequest& r, TText, TText value) {
         std::string format = value.front() == '.' ? value.substr(1) : value;
         std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::tolower(c); });
         if (format.empty() || format.find('/') != std::string::npos) throw EUsage("bad value for --to: '" + value + "'");
         r.Export.Format = format;
     }, false, false, false, std::nullopt, "pdf"},
    {"--dpi", "N", KWord,
     "with --to png or jpeg: an image of every page, NAME-1.png...,\n"
     "drawn from the PDF at N dots per inch (default 96)",
     [](TRequest& r, TText, TText value) { r.Dpi = *WholeNumber(value); }, false, false, false, TOptionRange{10, 1200},
     "96"},
    {"--paper", "a4|a3|letter|legal|WIDTHxHEIGHTmm", KWord,
     "the paper of every page, in the orientation each had; the\n"
     "office lays text and cells out anew on it",
     [](TRequest& r, TText, TText value) {
         try {
             r.Layout.Paper = ParsePaperSize(value);
         } catch (const EKestrovane& e) {
             throw EUsage("--paper: " + std::string(e.what()));
         }
     }},
    {"--landscape", "", 0, "every page turned across, long side first",
     [](TRequest& r, TText, TText) { r.Layout.Landscape = true; }},
    {"--update-indexes", "", 0,
     "the office updates a text document's tables of contents\n"
     "and other indexes before the export",
     [](TRequest& r, TText, TText) { r.UpdateIndexes = true; }},
    {"--fail-on-missing-fonts", "", 0,
     "fail a document naming fonts that the office lacks and\n"
     "has no metric-compatible substitute for",
     [](TRequest& r, TText, TText) { r.FailOnMissingFonts = true; }},
    {"--export-filter", "NAME", KName, "write with this export filter of the office",
     [](TRequest& r, TText, TText value) { r.Export.FilterName = value; }},
    {"--pdfa", "1b|2b|3b", KWord,
     "PDF/A; the office writes PDF/A-1 as 1a, tagged, which meets\n"
     "1b; the tool names it 1b",
     [](TRequest& r, TText, TText value) {
         static const std::map<std::string, std::int32_t, std::less<>> KVersions = {{"1b", 1}, {"2b", 2}, {"3b", 3}};
         const auto version = KVersions.find(value);
         if (version == KVersions.end()) throw EUsage("bad value for --pdfa: '" + value + "' (1b, 2b or 3b)");
         Set(r.Export.FilterData, "SelectPdfVersion", version->second);
         // The office's PDF/A-1 is level A, tagged, which meets level B too.
         if (value == "1b") r.PdfAConformance = 'B';
         else r.PdfAConformance.reset();
     }, true},
    {"--pdfua", "", 0, "PDF/UA, tagged for assistive technology",
     [](TRequest& r, TText, TText) { Set(r.Export.FilterData, "PDFUACompliance", true); }, true},
    {"--pages", "2-5,7", KList, "only these pages",
     [](TRequest& r, TText, TText value) {
         const TPageList pages = ScanPageList(value);
         if (pages == TPageList::Malformed)
             throw EUsage("bad value for --pages: '" + value + "' (pages and ranges such as 2-5,7)");
         if (pages == TPageList::PageZero) throw EUsage("bad value for --pages: '" + value + "' (pages count from 1)");
         Set(r.Export.FilterData, "PageRange", value);
     }, true},
    {"--bookmarks", "", 0, "the document's headings as the PDF's outline",
     [](TRequest& r, TText, TText) { Set(r.Export.FilterData, "ExportBookmarks", true); }, true},
    {"--no-bookmarks", "", 0, "no outline",
     [](TRequest& r, TText, TText) { Set(r.Export.FilterData, "ExportBookmarks", false); }, true},
    {"--notes", "", 0, "comments as annotations",
     [](TRequest& r, TText, TText) { Set(r.Export.FilterData, "ExportNotes", true); }, true},
    {"--image-quality", "1-100", KWord, "the JPEG quality of pictures",
     [](TRequest& r, TText, TText value) { Set(r.Export.FilterData, "Quality", *WholeNumber(value)); }, true, false, false,
     TOptionRange{1, 100}},
    {"--max-image-resolution", "DPI", KWord, "pictures reduced to at most this resolution",
     [](TRequest& r, TText, TText value) {
         Set(r.Export.FilterData, "ReduceImageResolution", true);
         Set(r.Export.FilterData, "MaxImageResolution", *WholeNumber(value));
     }, true, false, false, TOptionRange{1, 10000}},
    {"--single-page-sheets", "", 0, "each sheet of a spreadsheet on one page",
     [](TRequest& r, TText, TText) { Set(r.Export.FilterData, "SinglePageSheets", true); }, true},
    {"--watermark", "TEXT", KPath, "this text across every page",
     [](TRequest& r, TText, TText value) { Set(r.Export.FilterData, "Watermark", value); }, true},
    {"--open-password-file", "FILE", KPath, "encrypts; the password to open the PDF, first line of FILE",
     [](TRequest& r, TText, TText value) { r.OpenPassword = {value, std::nullopt, std::nullopt}; }, true, true},
    {"--open-password-env", "VARIABLE", KName, "the same from an environment variable",
     [](TRequest& r, TText, TText value) { r.OpenPassword = {std::nullopt, value, std::nullopt}; }, true, true},
    {"--permission-password-file", "FILE", KPath,
     "forbids changes and copying; add --export-option\n"
     "Printing=0 to forbid printing, or name what readers may\n"
     "do with --allow",
     [](TRequest& r, TText, TText value) { r.PermissionPassword = {value, std::nullopt, std::nullopt}; }, true, true},
    {"--permission-password-env", "VARIABLE", KName, "the same from an environment variable",
     [](TRequest& r, TText, TText value) { r.PermissionPassword = {std::nullopt, value, std::nullopt}; }, true, true},
    {"--encrypt-aes", "", 0, "AES-256 encryption: the default with a password",
     [](TRequest& r, TText, TText) { r.Encryption = TPdfEncryption::Aes256; }, true},
    {"--encryption", "aes256|rc4", KWord, "rc4: 128-bit RC4, weak, for old readers only",
     [](TRequest& r, TText, TText value) {
         if (value != "aes256" && value != "rc4") throw EUsage("bad value for --encryption: '" + value + "' (aes256 or rc4)");
         r.Encryption = value == "rc4" ? TPdfEncryption::Rc4 : TPdfEncryption::Aes256;
     }, true, false, false, std::nullopt, "aes256"},
    {"--allow", "LIST", KList,
     "what readers without the permission password may do:\n"
     "print, copy, modify, annotate, fill-forms, assemble,\n"
     "accessibility, comma-separated, or none",
     [](TRequest& r, TText, TText value) { r.Allow = ParseAllow(value); }, true},
    {"--title", "TEXT", KLongestMetadataValue, "the PDF's title, in its document information and XMP",
     [](TRequest& r, TText, TText value) { r.Metadata.Title = value; }, true},
    {"--author", "TEXT", KLongestMetadataValue, "its author",
     [](TRequest& r, TText, TText value) { r.Metadata.Author = value; }, true},
    {"--subject", "TEXT", KLongestMetadataValue, "its subject",
     [](TRequest& r, TText, TText value) { r.Metadata.Subject = value; }, true},
    {"--keywords", "TEXT", KLongestMetadataValue, "its keywords",
     [](TRequest& r, TText, TText value) { r.Metadata.Keywords = value; }, true},
    {"--metadata", "KEY=VALUE", KMetadataEntry,
     "an entry of its document information: Title, Author,\n"
     "Subject, Keywords, Creator, Producer, CreationDate and\n"
     "ModDate (ISO 8601), Trapped (True, False, Unknown), in\n"
     "its XMP too; any other KEY an entry of its own;\n"
     "repeatable",
     [](TRequest& r, TText name, TText value) { SetMetadata(r.Metadata, name, value); }, true, false, true},
    {"--flatten", "", 0, "form fields and annotations drawn into the pages",
     [](TRequest& r, TText, TText) { r.Flatten = true; }, true},
    {"--embed", "FILE", KPath, "attach FILE to the PDF; repeatable",
     [](TRequest& r, TText, TText value) {
         r.Embeds.push_back({value, std::filesystem::path(value).filename().string()});
     }, true, true, true},
    {"--embed-mime-type", "NAME=TYPE", KPath, "the media type of the attached file NAME; repeatable",
     [](TRequest& r, TText name, TText value) { SetEmbedMimeType(r, name, value); }, true, false, true},
    {"--embed-relationship", "NAME=RELATION", KPath,
     "what the attached file NAME is to the document: Source,\n"
     "Data, Alternative, Supplement or Unspecified, as PDF/A-3\n"
     "asks of its associated files; repeatable",
     [](TRequest& r, TText name, TText value) { SetEmbedRelationship(r, name, value); }, true, false, true},
    {"--creator", "TEXT", KLongestMetadataValue, "the program it names as its creator",
     [](TRequest& r, TText, TText value) { r.Metadata.Creator = value; }, true},
    {"--linearize", "", 0, "fast web view: the first page shows before the rest arrives",
     [](TRequest& r, TText, TText) { r.Linearize = true; }, true},
    {"--rotate", "90|180|270", KWord, "pages turned clockwise by this much",
     [](TRequest& r, TText name, TText value) {
         if (value != "90" && value != "180" && value != "270") throw EUsage("bad value for " + name + ": '" + value + "' (90, 180 or 270)");
         if (!r.Rotation) r.Rotation.emplace();
         r.Rotation->Angle = std::stoi(value);
     }, true},
    {"--rotate-pages", "RANGES", KList, "only these pages turned (1-3,5,8-)",
     [](TRequest& r, TText name, TText value) {
         if (!r.Rotation) r.Rotation.emplace();
         r.Rotation->Pages = CheckedPages(name, value);
     }, true},
    {"--stamp", "TEXT", KList, "this text drawn over the pages' content (Latin-1)",
     [](TRequest& r, TText name, TText value) {
         Stamp(r).Text = value;
         try {
             CheckPdfTextMark(Stamp(r));
         } catch (const EKestrovane& e) {
             throw EUsage("bad value for " + name + ": " + e.what());
         }
     }, true},
    {"--stamp-behind", "", 0, "the stamp under the pages' content, as a watermark",
     [](TRequest& r, TText, TText) { Stamp(r).Behind = true; }, true},
    {"--stamp-pages", "RANGES", KList, "only these pages stamped (1-3,5,8-)",
     [](TRequest& r, TText name, TText value) { Stamp(r).Pages = CheckedPages(name, value); }, true},
    {"--stamp-style", "JSON", KList,
     "the stamp's {\"font\": a standard font such as Helvetica,\n"
     "\"points\", \"color\": \"#808080\", \"rotation\": degrees,\n"
     "\"opacity\": 0 to 1}",
     [](TRequest& r, TText name, TText value) { SetStampStyle(Stamp(r), name, value); }, true},
    {"--outline", "JSON", KLongestMetadataValue,
     "replace the PDF's outline: [{\"title\": ..., \"page\": N,\n"
     "\"children\": [...]}, ...]",
     [](TRequest& r, TText name, TText value) {
         r.Outline = Bookmarks(name, nlohmann::json::parse(value, nullptr, false), 0);
     }, true},
    {"--recompress-images", "1-100", KWord,
     "images stored without loss re-encoded as JPEG of this\n"
     "quality, each only where that makes it smaller",
     [](TRequest& r, TText name, TText value) { r.RecompressImages = NumberFrom(name, value, 1, 100); }, true},
    {"--split", "pages|N|RANGES", KList,
     "one PDF per page, per N pages, or per range (1-3,4,7-):\n"
     "NAME-1.pdf, NAME-2.pdf...",
     [](TRequest& r, TText name, TText value) {
         CheckSplit(name, value);
         r.Split = value;
     }, true},
    {"--merge", "OUTPUT", KPath,
     "all inputs into one PDF, in their order, with an outline\n"
     "entry for each that holds its bookmarks",
     [](TRequest& r, TText, TText value) { r.Merge = value; }, true},
    {"--export-option", "NAME=VALUE", KPath,
     "any other option of the export filter (repeatable): true or\n"
     "false a boolean, a whole number a long, else a string; for\n"
     "the PDF export, a name its documentation lists",
     [](TRequest& r, TText, TText value) {
         const std::size_t equals = value.find('=');
         if (equals == 0 || equals == std::string::npos)
             throw EUsage("bad value for --export-option: '" + value + "' (NAME=VALUE)");
         r.FilterOptionNames.insert(value.substr(0, equals));
         Set(r.Export.FilterData, value.substr(0, equals), GenericValue(value.substr(equals + 1)));
     }, false, false, true},
};

}  // namespace

std::span<const TOptionSpec> ConversionOptions() { return KOptions; }

const TOptionSpec* FindConversionOption(std::string_view name) {
    const auto found = std::find_if(std::begin(KOptions), std::end(KOptions),
                                    [&](const TOptionSpec& option) { return option.Name == name; });
    return found == std::end(KOptions) ? nullptr : found;
}

void ApplyOption(TConversionRequest& request, std::string_view name, const std::string& value) {
    const TOptionSpec& option = *FindConversionOption(name);
    CheckLength(std::string(name), value, option.Longest);
    if (option.PdfOnly) request.PdfOption = name;
    if (!option.Value.empty() && value.empty()) throw EUsage("empty value for " + std::string(name));
    if (const auto opposite = KOpposites.find(name);
        opposite != KOpposites.end() && request.Given.contains(opposite->second))
        throw EUsage(std::string(opposite->second) + " and " + std::string(name) + " exclude each other");
    request.Given.insert(std::string(name));
    if (option.Range) NumberFrom(std::string(name), value, option.Range->Lowest, option.Range->Highest);
    option.Apply(request, std::string(name), value);
}

void ValidateRequest(const TConversionRequest& settings) {
    if (settings.PdfOption && settings.Export.Format != "pdf")
        throw EUsage(*settings.PdfOption + " is an option of the PDF export, not of --to " + settings.Export.Format);
    if (settings.Given.contains("--dpi") && !PageImageFormat(settings.Export))
        throw EUsage("--dpi is an option of the page images, --to png or --to jpeg");
    // Other filters' options are not documented alike; the PDF filter ignores a name it does not know.
    if (settings.Export.Format == "pdf" && settings.Export.FilterName.empty())
        for (const std::string& name : settings.FilterOptionNames) {
            if (IsPdfFilterOption(name)) continue;
            std::string near;
            for (const std::string& option : NearPdfFilterOptions(name)) near += (near.empty() ? "" : ", ") + option;
            throw EUsage("--export-option " + name + " is not an option of the PDF export" +
                         (near.empty() ? "" : "; did you mean " + near + "?"));
        }
    const bool password = settings.OpenPassword.Given() || settings.PermissionPassword.Given();
    if (password && settings.Given.contains("--pdfa"))
        throw EUsage("--pdfa and a password exclude each other: PDF/A forbids encryption");
    // PDF/A-1 and PDF/A-2 carry no attachments of any kind; PDF/A-3 does.
    const auto version = std::find_if(settings.Export.FilterData.begin(), settings.Export.FilterData.end(),
                                      [](const TPropertyValue& p) { return p.Name == "SelectPdfVersion"; });
    const std::int32_t* level = version == settings.Export.FilterData.end() ? nullptr : std::get_if<std::int32_t>(&version->Value);
    if (!settings.Embeds.empty() && settings.Given.contains("--pdfa") && level && *level != 3)
        throw EUsage("--embed goes with --pdfa 3b only: PDF/A-1 and PDF/A-2 forbid attached files");
    for (const auto& [name, description] : settings.EmbedDescriptions)
        if (std::none_of(settings.Embeds.begin(), settings.Embeds.end(), [&n = name](const TEmbeddedFile& embed) {
                return embed.Name == n;
            }))
            throw EUsage("--embed-" + std::string(description.MimeType.empty() ? "relationship" : "mime-type") +
                         " names \"" + name + "\", which no --embed attaches");
    if (settings.Rotation && !settings.Given.contains("--rotate")) throw EUsage("--rotate-pages needs --rotate");
    if (settings.Outline && settings.Split) throw EUsage("--outline and --split exclude each other: the parts keep no outline");
    if (settings.Stamp && settings.Stamp->Text.empty())
        throw EUsage("--stamp-behind, --stamp-pages and --stamp-style need --stamp TEXT");
    if (settings.Stamp) try {
            CheckPdfTextMark(*settings.Stamp);
        } catch (const EKestrovane& e) {
            throw EUsage("bad stamp: " + std::string(e.what()));
        }
    for (const char* option : {"--encrypt-aes", "--encryption", "--allow"})
        if (settings.Given.contains(option) && !password)
            throw EUsage(std::string(option) +
                         " needs a password: --open-password-file, --open-password-env, --permission-password-file "
                         "or --permission-password-env");
}

// An empty password would reach the office as none at all, which it reports as a missing one.
std::string ReadSecretFile(const std::string& fileName) {
    errno = 0;
    std::ifstream file(fileName, std::ios::binary);
    std::string secret;
    if (!file || (!std::getline(file, secret) && !file.eof()))
        throw EKestrovane(TErrorCode::PasswordFile, "Cannot read the password file \"" + fileName + "\": " +
                          std::strerror(errno != 0 ? errno : EIO));
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    if (secret.empty())
        throw EKestrovane(TErrorCode::PasswordFile, "The password file \"" + fileName + "\" is empty: no password on its first line");
    return secret;
}

std::optional<TImageFormat> PageImageFormat(const TExportOptions& options) {
    if (!options.FilterName.empty()) return std::nullopt;
    if (options.Format == "png") return TImageFormat::Png;
    if (options.Format == "jpeg" || options.Format == "jpg") return TImageFormat::Jpeg;
    return std::nullopt;
}

// "  --name VALUE" and the help beside it from column 24, or below it when the name is longer.
std::string ConversionOptionsHelp() {
    constexpr std::size_t KHelpColumn = 23;
    std::string text;
    for (const TOptionSpec& option : KOptions) {
        std::string line = "  " + std::string(option.Name) + (option.Value.empty() ? "" : " " + std::string(option.Value));
        line += line.size() < KHelpColumn ? std::string(KHelpColumn - line.size(), ' ') : "\n" + std::string(KHelpColumn, ' ');
        for (const char c : option.Help) line += c == '\n' ? "\n" + std::string(KHelpColumn, ' ') : std::string(1, c);
        text += line + "\n";
    }
    return text;
}

}  // namespace kestrovane::request
