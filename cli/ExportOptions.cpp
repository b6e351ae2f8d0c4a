#include "ExportOptions.h"

#include "PdfFilterOptions.h"
#include "Usage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <regex>

namespace kestrovane::cli {

namespace {

enum class TExportOption {
    To, ExportFilter, PdfA, PdfUA, Pages, Bookmarks, NoBookmarks, Notes, ImageQuality, MaxImageResolution,
    SinglePageSheets, Watermark, OpenPasswordFile, OpenPasswordEnv, PermissionPasswordFile, PermissionPasswordEnv,
    ExportOption, Title, Author, Subject, Keywords, Creator, EncryptAes, Encryption, Allow, Linearize, Split, Merge, Dpi, Paper,
    Landscape
};

struct TSpelling {
    TExportOption Option;
    bool TakesValue;
};

const std::map<std::string, TSpelling, std::less<>> KExportOptions = {
    {"--to", {TExportOption::To, true}},
    {"--export-filter", {TExportOption::ExportFilter, true}},
    {"--pdfa", {TExportOption::PdfA, true}},
    {"--pdfua", {TExportOption::PdfUA, false}},
    {"--pages", {TExportOption::Pages, true}},
    {"--bookmarks", {TExportOption::Bookmarks, false}},
    {"--no-bookmarks", {TExportOption::NoBookmarks, false}},
    {"--notes", {TExportOption::Notes, false}},
    {"--image-quality", {TExportOption::ImageQuality, true}},
    {"--max-image-resolution", {TExportOption::MaxImageResolution, true}},
    {"--single-page-sheets", {TExportOption::SinglePageSheets, false}},
    {"--watermark", {TExportOption::Watermark, true}},
    {"--open-password-file", {TExportOption::OpenPasswordFile, true}},
    {"--open-password-env", {TExportOption::OpenPasswordEnv, true}},
    {"--permission-password-file", {TExportOption::PermissionPasswordFile, true}},
    {"--permission-password-env", {TExportOption::PermissionPasswordEnv, true}},
    {"--export-option", {TExportOption::ExportOption, true}},
    {"--title", {TExportOption::Title, true}},
    {"--author", {TExportOption::Author, true}},
    {"--subject", {TExportOption::Subject, true}},
    {"--keywords", {TExportOption::Keywords, true}},
    {"--creator", {TExportOption::Creator, true}},
    {"--encrypt-aes", {TExportOption::EncryptAes, false}},
    {"--encryption", {TExportOption::Encryption, true}},
    {"--allow", {TExportOption::Allow, true}},
    {"--linearize", {TExportOption::Linearize, false}},
    {"--split", {TExportOption::Split, true}},
    {"--merge", {TExportOption::Merge, true}},
    {"--dpi", {TExportOption::Dpi, true}},
    {"--paper", {TExportOption::Paper, true}},
    {"--landscape", {TExportOption::Landscape, false}},
};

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

// Without --allow, the office's own permission options say it, as when the office encrypted:
// printing allowed unless Printing=0, changes and copying forbidden unless they are allowed.
TPdfPermissions PermissionsFromFilterData(const TPropertyValues& data) {
    const auto value = [&](const char* name) -> const TPropertyValue::TValue* {
        const auto found = std::find_if(data.begin(), data.end(), [&](const TPropertyValue& p) { return p.Name == name; });
        return found == data.end() ? nullptr : &found->Value;
    };
    const auto number = [&](const char* name, std::int32_t otherwise) {
        const TPropertyValue::TValue* given = value(name);
        const std::int32_t* whole = given ? std::get_if<std::int32_t>(given) : nullptr;
        return whole ? *whole : otherwise;
    };
    const auto flag = [&](const char* name, bool otherwise) {
        const TPropertyValue::TValue* given = value(name);
        const bool* boolean = given ? std::get_if<bool>(given) : nullptr;
        return boolean ? *boolean : otherwise;
    };
    const std::int32_t changes = number("Changes", 0);
    return {.Print = number("Printing", 2) != 0,
            .Copy = flag("EnableCopyingOfContent", false),
            .Modify = changes == 4,
            .Annotate = changes >= 3,
            .FillForms = changes >= 2,
            .Assemble = changes == 1 || changes == 4,
            .Accessibility = flag("EnableTextAccessForAccessibilityTools", true)};
}

std::string ReadSecret(const TSecretSource& source) {
    if (source.File) return ReadSecretFile(*source.File);
    const char* value = std::getenv(source.Variable->c_str());
    if (!value || !*value) throw EKestrovane("The environment variable " + *source.Variable + " holds no password");
    return value;
}

}  // namespace

std::optional<bool> ExportOptionTakesValue(std::string_view name) {
    const auto found = KExportOptions.find(name);
    if (found == KExportOptions.end()) return std::nullopt;
    return found->second.TakesValue;
}

void ApplyExportOption(TExportSettings& settings, const std::string& name, const std::string& value) {
    TPropertyValues& data = settings.Export.FilterData;
    const TSpelling& spelling = KExportOptions.at(name);
    const TExportOption option = spelling.Option;
    if (option != TExportOption::To && option != TExportOption::ExportFilter && option != TExportOption::ExportOption &&
        option != TExportOption::Dpi && option != TExportOption::Paper && option != TExportOption::Landscape)
        settings.PdfOption = name;
    if (spelling.TakesValue && value.empty()) throw EUsage("empty value for " + name);
    if (const auto opposite = KOpposites.find(name);
        opposite != KOpposites.end() && settings.Given.contains(opposite->second))
        throw EUsage(std::string(opposite->second) + " and " + name + " exclude each other");
    settings.Given.insert(name);
    switch (option) {
        case TExportOption::To: {
            std::string format = value.front() == '.' ? value.substr(1) : value;
            std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::tolower(c); });
            if (format.empty() || format.find('/') != std::string::npos) throw EUsage("bad value for --to: '" + value + "'");
            settings.Export.Format = format;
            break;
        }
        case TExportOption::ExportFilter: settings.Export.FilterName = value; break;
        case TExportOption::PdfA: {
            static const std::map<std::string, std::int32_t, std::less<>> KVersions = {{"1b", 1}, {"2b", 2}, {"3b", 3}};
            const auto version = KVersions.find(value);
            if (version == KVersions.end()) throw EUsage("bad value for --pdfa: '" + value + "' (1b, 2b or 3b)");
            Set(data, "SelectPdfVersion", version->second);
            // The office's PDF/A-1 is level A, tagged, which meets level B too.
            if (value == "1b") settings.PdfAConformance = 'B';
            else settings.PdfAConformance.reset();
            break;
        }
        case TExportOption::PdfUA: Set(data, "PDFUACompliance", true); break;
        case TExportOption::Pages: {
            static const std::regex KRange(R"((\d+(-\d*)?|-\d+)(,(\d+(-\d*)?|-\d+))*)");
            if (!std::regex_match(value, KRange))
                throw EUsage("bad value for --pages: '" + value + "' (pages and ranges such as 2-5,7)");
            Set(data, "PageRange", value);
            break;
        }
        case TExportOption::Bookmarks: Set(data, "ExportBookmarks", true); break;
        case TExportOption::NoBookmarks: Set(data, "ExportBookmarks", false); break;
        case TExportOption::Notes: Set(data, "ExportNotes", true); break;
        case TExportOption::ImageQuality: Set(data, "Quality", NumberFrom(name, value, 1, 100)); break;
        case TExportOption::MaxImageResolution:
            Set(data, "ReduceImageResolution", true);
            Set(data, "MaxImageResolution", NumberFrom(name, value, 1, 10000));
            break;
        case TExportOption::SinglePageSheets: Set(data, "SinglePageSheets", true); break;
        case TExportOption::Watermark: Set(data, "Watermark", value); break;
        case TExportOption::OpenPasswordFile: settings.OpenPassword = {value, std::nullopt}; break;
        case TExportOption::OpenPasswordEnv: settings.OpenPassword = {std::nullopt, value}; break;
        case TExportOption::PermissionPasswordFile: settings.PermissionPassword = {value, std::nullopt}; break;
        case TExportOption::PermissionPasswordEnv: settings.PermissionPassword = {std::nullopt, value}; break;
        case TExportOption::ExportOption: {
            const std::size_t equals = value.find('=');
            if (equals == 0 || equals == std::string::npos)
                throw EUsage("bad value for --export-option: '" + value + "' (NAME=VALUE)");
            settings.FilterOptionNames.insert(value.substr(0, equals));
            Set(data, value.substr(0, equals), GenericValue(value.substr(equals + 1)));
            break;
        }
        case TExportOption::Title: settings.Metadata.Title = value; break;
        case TExportOption::Author: settings.Metadata.Author = value; break;
        case TExportOption::Subject: settings.Metadata.Subject = value; break;
        case TExportOption::Keywords: settings.Metadata.Keywords = value; break;
        case TExportOption::Creator: settings.Metadata.Creator = value; break;
        case TExportOption::EncryptAes: settings.Encryption = TPdfEncryption::Aes256; break;
        case TExportOption::Encryption:
            if (value != "aes256" && value != "rc4") throw EUsage("bad value for --encryption: '" + value + "' (aes256 or rc4)");
            settings.Encryption = value == "rc4" ? TPdfEncryption::Rc4 : TPdfEncryption::Aes256;
            break;
        case TExportOption::Allow: settings.Allow = ParseAllow(value); break;
        case TExportOption::Linearize: settings.Linearize = true; break;
        case TExportOption::Split: {
            // The form now, the ranges against the pages once the PDF is there.
            if (value == "pages") {
            } else if (WholeNumber(value)) {
                NumberFrom(name, value, 1, std::numeric_limits<std::int32_t>::max());
            } else {
                try {
                    SplitSpans(value, std::numeric_limits<int>::max());
                } catch (const EKestrovane& e) {
                    throw EUsage(e.what());
                }
            }
            settings.Split = value;
            break;
        }
        case TExportOption::Merge: settings.Merge = value; break;
        case TExportOption::Dpi: settings.Dpi = NumberFrom(name, value, 10, 1200); break;
        case TExportOption::Paper:
            try {
                settings.Layout.Paper = ParsePaperSize(value);
            } catch (const EKestrovane& e) {
                throw EUsage("--paper: " + std::string(e.what()));
            }
            break;
        case TExportOption::Landscape: settings.Layout.Landscape = true; break;
    }
}

void ValidateExport(const TExportSettings& settings) {
    if (settings.PdfOption && settings.Export.Format != "pdf")
        throw EUsage(*settings.PdfOption + " is an option of the PDF export, not of --to " + settings.Export.Format);
    if (settings.Given.contains("--dpi") && !PageImageFormat(settings))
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
    const bool password = settings.OpenPassword.File || settings.OpenPassword.Variable ||
                          settings.PermissionPassword.File || settings.PermissionPassword.Variable;
    for (const char* option : {"--encrypt-aes", "--encryption", "--allow"})
        if (settings.Given.contains(option) && !password)
            throw EUsage(std::string(option) +
                         " needs a password: --open-password-file, --open-password-env, --permission-password-file "
                         "or --permission-password-env");
}

std::optional<TImageFormat> PageImageFormat(const TExportSettings& settings) {
    const std::string& format = settings.Export.Format;
    if (!settings.Export.FilterName.empty()) return std::nullopt;
    if (format == "png") return TImageFormat::Png;
    if (format == "jpeg" || format == "jpg") return TImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<TExportOptions> ResolveExport(const TExportSettings& settings) {
    TExportOptions options = settings.Export;
    // Page images are drawn from the PDF.
    if (PageImageFormat(settings)) options.Format = "pdf";
    if (options.Format == "pdf" && options.FilterName.empty() && options.FilterData.empty()) return std::nullopt;
    return options;
}

// The PDF is encrypted here rather than by the office, whose encryption is RC4 only.
TPdfFinish ResolveFinish(const TExportSettings& settings) {
    TPdfFinish finish{.Metadata = settings.Metadata, .Protection = std::nullopt, .Linearize = settings.Linearize,
                      .PdfAConformance = settings.PdfAConformance};
    const bool open = settings.OpenPassword.File || settings.OpenPassword.Variable;
    const bool permission = settings.PermissionPassword.File || settings.PermissionPassword.Variable;
    if (!open && !permission) return finish;
    TPdfProtection protection;
    if (open) protection.OpenPassword = ReadSecret(settings.OpenPassword);
    if (permission) protection.PermissionPassword = ReadSecret(settings.PermissionPassword);
    protection.Encryption = settings.Encryption.value_or(TPdfEncryption::Aes256);
    // An open password alone restricts nothing: whoever opens the PDF holds the owner's password too.
    if (settings.Allow) protection.Allow = *settings.Allow;
    else if (permission) protection.Allow = PermissionsFromFilterData(settings.Export.FilterData);
    else protection.Allow = {.Print = true, .Copy = true, .Modify = true, .Annotate = true, .FillForms = true,
                             .Assemble = true, .Accessibility = true};
    finish.Protection = protection;
    return finish;
}

// An empty password would reach the office as none at all, which it reports as a missing one.
std::string ReadSecretFile(const std::string& fileName) {
    errno = 0;
    std::ifstream file(fileName, std::ios::binary);
    std::string secret;
    if (!file || (!std::getline(file, secret) && !file.eof()))
        throw EKestrovane("Cannot read the password file \"" + fileName + "\": " +
                          std::strerror(errno != 0 ? errno : EIO));
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    if (secret.empty()) throw EKestrovane("The password file \"" + fileName + "\" is empty: no password on its first line");
    return secret;
}

std::string ExportHelp() {
    return "  --to FORMAT          the output format, as an extension: pdf (default), docx, odt,\n"
           "                       xlsx, csv, pptx, png, html... as the office offers for each\n"
           "                       input's kind; outputs take its extension\n"
           "  --dpi N              with --to png or jpeg: an image of every page, NAME-1.png...,\n"
           "                       drawn from the PDF at N dots per inch (default 96)\n"
           "  --paper a4|a3|letter|legal|WIDTHxHEIGHTmm\n"
           "                       the paper of every page, in the orientation each had; the\n"
           "                       office lays text and cells out anew on it\n"
           "  --landscape          every page turned across, long side first\n"
           "  --export-filter NAME write with this export filter of the office\n"
           "  PDF: --pdfa 1b|2b|3b (the office writes PDF/A-1 as 1a, tagged, which meets 1b;\n"
           "       the tool names it 1b), --pdfua, --pages 2-5,7, --bookmarks | --no-bookmarks,\n"
           "       --notes (comments as annotations), --image-quality 1-100,\n"
           "       --max-image-resolution DPI, --single-page-sheets, --watermark TEXT,\n"
           "       --open-password-file FILE | --open-password-env VARIABLE (encrypts),\n"
           "       --permission-password-file FILE | --permission-password-env VARIABLE\n"
           "                       (forbids changes and copying; add --export-option\n"
           "                       Printing=0 to forbid printing, or name what readers\n"
           "                       may do with --allow)\n"
           "  --encrypt-aes        AES-256 encryption: the default with a password\n"
           "  --encryption aes256|rc4\n"
           "                       rc4: 128-bit RC4, weak, for old readers only\n"
           "  --allow LIST         what readers without the permission password may do:\n"
           "                       print, copy, modify, annotate, fill-forms, assemble,\n"
           "                       accessibility, comma-separated, or none\n"
           "  --title TEXT, --author TEXT, --subject TEXT, --keywords TEXT, --creator TEXT\n"
           "                       the PDF's document information (also in its XMP metadata)\n"
           "  --linearize          fast web view: the first page shows before the rest arrives\n"
           "  --split pages|N|RANGES\n"
           "                       one PDF per page, per N pages, or per range (1-3,4,7-):\n"
           "                       NAME-1.pdf, NAME-2.pdf...\n"
           "  --merge OUTPUT       all inputs into one PDF, in their order, with an outline\n"
           "                       entry for each that holds its bookmarks\n"
           "  --export-option NAME=VALUE\n"
           "                       any other option of the export filter (repeatable): true or\n"
           "                       false a boolean, a whole number a long, else a string; for\n"
           "                       the PDF export, a name its documentation lists\n";
}

}  // namespace kestrovane::cli
