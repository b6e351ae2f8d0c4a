// The tool's export options: the format, the PDF options and the filter's own options.
#pragma once

#include <kestrovane/Export.h>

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
    TSecretSource OpenPassword;
    TSecretSource PermissionPassword;
    // An option that only the PDF export takes, for the message when the format is another.
    std::optional<std::string> PdfOption;
    // The options given so far, for those that exclude each other.
    std::set<std::string, std::less<>> Given;
};

// Whether name is an export option and, if so, whether it takes a value.
std::optional<bool> ExportOptionTakesValue(std::string_view name);
// Raises EUsage for a value the option cannot take.
void ApplyExportOption(TExportSettings& settings, const std::string& name, const std::string& value);
void ValidateExport(const TExportSettings& settings);
// The options of the export with the passwords read; none when it is the plain PDF export.
std::optional<TExportOptions> ResolveExport(const TExportSettings& settings);

// The first line of a file that holds a secret.
std::string ReadSecretFile(const std::string& fileName);

std::string ExportHelp();

}  // namespace kestrovane::cli
