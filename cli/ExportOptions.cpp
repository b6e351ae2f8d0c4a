#include "ExportOptions.h"

#include "Usage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

namespace kestrovane::cli {

namespace {

enum class TExportOption {
    To, ExportFilter, PdfA, PdfUA, Pages, Bookmarks, NoBookmarks, Notes, ImageQuality, MaxImageResolution,
    SinglePageSheets, Watermark, OpenPasswordFile, OpenPasswordEnv, PermissionPasswordFile, PermissionPasswordEnv,
    ExportOption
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
};

// Options that say opposite things: both on one command line is a mistake, whichever comes last.
const std::map<std::string_view, std::string_view> KOpposites = {
    {"--bookmarks", "--no-bookmarks"},
    {"--no-bookmarks", "--bookmarks"},
    {"--open-password-file", "--open-password-env"},
    {"--open-password-env", "--open-password-file"},
    {"--permission-password-file", "--permission-password-env"},
    {"--permission-password-env", "--permission-password-file"},
};

// A later option of the same name replaces the earlier one.
void Set(TPropertyValues& data, const std::string& name, TPropertyValue::TValue value) {
    const auto found = std::find_if(data.begin(), data.end(), [&](const TPropertyValue& p) { return p.Name == name; });
    if (found != data.end()) found->Value = std::move(value);
    else data.push_back({name, std::move(value)});
}

void AddDefault(TPropertyValues& data, const std::string& name, TPropertyValue::TValue value) {
    if (std::none_of(data.begin(), data.end(), [&](const TPropertyValue& p) { return p.Name == name; }))
        data.push_back({name, std::move(value)});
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
    if (option != TExportOption::To && option != TExportOption::ExportFilter && option != TExportOption::ExportOption)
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
            Set(data, value.substr(0, equals), GenericValue(value.substr(equals + 1)));
            break;
        }
    }
}

void ValidateExport(const TExportSettings& settings) {
    if (settings.PdfOption && settings.Export.Format != "pdf")
        throw EUsage(*settings.PdfOption + " is an option of the PDF export, not of --to " + settings.Export.Format);
}

std::optional<TExportOptions> ResolveExport(const TExportSettings& settings) {
    TExportOptions options = settings.Export;
    if (settings.OpenPassword.File || settings.OpenPassword.Variable) {
        Set(options.FilterData, "EncryptFile", true);
        Set(options.FilterData, "DocumentOpenPassword", ReadSecret(settings.OpenPassword));
    }
    if (settings.PermissionPassword.File || settings.PermissionPassword.Variable) {
        Set(options.FilterData, "RestrictPermissions", true);
        Set(options.FilterData, "PermissionPassword", ReadSecret(settings.PermissionPassword));
        // The office's defaults permit everything; the user's own --export-option stays.
        AddDefault(options.FilterData, "Changes", std::int32_t{0});
        AddDefault(options.FilterData, "EnableCopyingOfContent", false);
    }
    if (options.Format == "pdf" && options.FilterName.empty() && options.FilterData.empty()) return std::nullopt;
    return options;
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
           "  --export-filter NAME write with this export filter of the office\n"
           "  PDF: --pdfa 1b|2b|3b, --pdfua, --pages 2-5,7, --bookmarks | --no-bookmarks,\n"
           "       --notes (comments as annotations), --image-quality 1-100,\n"
           "       --max-image-resolution DPI, --single-page-sheets, --watermark TEXT,\n"
           "       --open-password-file FILE | --open-password-env VARIABLE (encrypts),\n"
           "       --permission-password-file FILE | --permission-password-env VARIABLE\n"
           "                       (forbids changes and copying; add --export-option\n"
           "                       Printing=0 to forbid printing)\n"
           "  --export-option NAME=VALUE\n"
           "                       any other option of the export filter (repeatable): true or\n"
           "                       false a boolean, a whole number a long, else a string\n";
}

}  // namespace kestrovane::cli
