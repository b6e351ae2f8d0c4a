// The tool's export options: the format, the PDF options and the filter's own options.
#pragma once

#include <kestrovane/Export.h>
#include <kestrovane/Finishing.h>
#include <kestrovane/PageLayout.h>
#include <kestrovane/PageImages.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrovane::cli {

// Where a password comes from: a file's first line or an environment variable, never the
// command line, which other users can see.
struct TSecretSource {
    std::optional<std::string> File;
    std::optional<std::string> Variable;
};

struct TExportSettings {
    TExportOptions Export;
    // Given to the document's pages before the export.
    TPageLayout Layout;
    TSecretSource OpenPassword;
    TSecretSource PermissionPassword;
    // Done on the PDF after the office wrote it.
    TPdfMetadata Metadata;
    std::optional<TPdfEncryption> Encryption;  // none: AES-256 when a password is given
    std::optional<TPdfPermissions> Allow;      // none: as the office's permission options say
    bool Linearize = false;
    std::optional<char> PdfAConformance;
    int Dpi = 96;  // of the page images  // the level that the PDF/A identification names
    std::optional<std::string> Split;  // pages|N|RANGES
    std::optional<std::string> Merge;  // the one PDF of all inputs
    // An option that only the PDF export takes, for the message when the format is another.
    std::optional<std::string> PdfOption;
    // The filter's option names given with --export-option, checked once the filter is known.
    std::set<std::string, std::less<>> FilterOptionNames;
    // The options given so far, for those that exclude each other.
    std::set<std::string, std::less<>> Given;
};

// Whether name is an export option and, if so, whether it takes a value.
std::optional<bool> ExportOptionTakesValue(std::string_view name);
// Raises EUsage for a value the option cannot take.
void ApplyExportOption(TExportSettings& settings, const std::string& name, const std::string& value);
void ValidateExport(const TExportSettings& settings);
// The options of the export; none when it is the plain PDF export.
std::optional<TExportOptions> ResolveExport(const TExportSettings& settings);
// The format of the page images that --to asks for (png, jpeg, jpg), rendered from the PDF; none
// for the other formats, which the office writes.
std::optional<TImageFormat> PageImageFormat(const TExportSettings& settings);
// What is done to the PDF after the export, with the passwords read.
TPdfFinish ResolveFinish(const TExportSettings& settings);

// The first line of a file that holds a secret.
std::string ReadSecretFile(const std::string& fileName);

std::string ExportHelp();

}  // namespace kestrovane::cli
