// One conversion request and its options: how the office reads the document, what it writes,
// and what is done to the PDF after. The tool's long options and the service's form fields are
// spellings of the options of one table, which also makes the help.
#pragma once

#include <kestrovane/Export.h>
#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>
#include <kestrovane/PageLayout.h>
#include <kestrovane/PageImages.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::request {

// Where a password comes from: a file's first line or an environment variable, never the
// command line, which other users can see; or a service's request, which gives it itself.
struct TSecretSource {
    std::optional<std::string> File;
    std::optional<std::string> Variable;
    std::optional<std::string> Value;

    bool Given() const { return File || Variable || Value; }
};

// A file to attach to the PDF, under the name that readers show.
struct TEmbeddedFile {
    std::string Path;
    std::string Name;
};

// What --embed-mime-type and --embed-relationship say of an attached file; empty: nothing.
struct TEmbedDescription {
    std::string MimeType;
    std::string Relationship;
};

struct TConversionRequest {
    // The import filter and the text fallback; the document's password is the front end's to set.
    TLoadOptions Load;
    TExportOptions Export;
    // Given to the document's pages before the export.
    TPageLayout Layout;
    bool UpdateIndexes = false;  // the office updates a text document's indexes first
    bool FailOnMissingFonts = false;  // fonts missing without a metric-compatible substitute fail it
    TSecretSource OpenPassword;
    TSecretSource PermissionPassword;
    // Done on the PDF after the office wrote it.
    TPdfMetadata Metadata;
    std::optional<TPdfEncryption> Encryption;  // none: AES-256 when a password is given
    std::optional<TPdfPermissions> Allow;      // none: as the office's permission options say
    bool Linearize = false;
    bool Flatten = false;
    std::optional<TPdfRotation> Rotation;
    std::optional<TPdfTextMark> Stamp;
    std::optional<std::vector<TPdfBookmark>> Outline;
    std::optional<int> RecompressImages;  // the JPEG quality
    std::vector<TEmbeddedFile> Embeds;
    std::map<std::string, TEmbedDescription, std::less<>> EmbedDescriptions;  // by the file's name
    std::optional<char> PdfAConformance;  // the level that the PDF/A identification names
    int Dpi = 96;                         // of the page images
    std::optional<std::string> Split;     // pages|N|RANGES
    bool SplitEachPage = false;           // each page of the split's ranges a part of its own
    std::optional<std::string> Merge;     // the one PDF of all inputs
    // An option that only the PDF export takes, for the message when the format is another.
    std::optional<std::string> PdfOption;
    // The filter's option names given with --export-option, checked once the filter is known.
    std::set<std::string, std::less<>> FilterOptionNames;
    // The options given so far, for those that exclude each other.
    std::set<std::string, std::less<>> Given;
};

// The longest values, by kind: a word or a number (a paper size is a few characters), a name of
// the office's or of a variable, a list of pages or names, a file's path (PATH_MAX) or a text.
inline constexpr std::size_t KLongestWord = 32;
inline constexpr std::size_t KLongestName = 256;
inline constexpr std::size_t KLongestList = 1024;
inline constexpr std::size_t KLongestPath = 4096;
// The longest text of the PDF's document information that an option gives (a title, an
// author...): as UTF-16 in the PDF it stays within the 32,767 bytes that readers must take.
inline constexpr std::size_t KLongestMetadataValue = 16'000;
// And a key of it, a PDF name: at most 127 bytes.
inline constexpr std::size_t KLongestMetadataKey = 127;

struct TOptionRange {
    std::int32_t Lowest;
    std::int32_t Highest;
};

// An option of the table, as the tool spells it ("--pages"); a form field drops the dashes.
struct TOptionSpec {
    std::string_view Name;
    std::string_view Value;  // what the help calls its value; empty: a switch
    // The longest value it takes, in bytes: refused before it is read, whoever gives it.
    std::size_t Longest;
    std::string_view Help;   // lines of at most 56 columns
    // Raises EUsage for a value it cannot take; name is the option's, for the messages.
    void (*Apply)(TConversionRequest& request, const std::string& name, const std::string& value);
    bool PdfOnly = false;  // an option of the PDF export, not of the other formats'
    // Reads a file or a variable of the machine that converts, which no remote request may name.
    bool LocalOnly = false;
    // Given more than once, each value counts; any other option may be given once.
    bool Repeatable = false;
    // A whole number's bounds, checked before Apply; and the value that stands when none is given,
    // for descriptions of the option.
    std::optional<TOptionRange> Range = std::nullopt;
    std::string_view Default = {};
};

std::span<const TOptionSpec> ConversionOptions();
// None when name is not an option of the table.
const TOptionSpec* FindConversionOption(std::string_view name);
// Raises EUsage for a value the option cannot take, or one that another given option excludes.
void ApplyOption(TConversionRequest& request, std::string_view name, const std::string& value);
// Raises EUsage for options that do not go together.
void ValidateRequest(const TConversionRequest& request);
// The format of the page images that --to asks for (png, jpeg, jpg), rendered from the PDF; none
// for the other formats, which the office writes.
std::optional<TImageFormat> PageImageFormat(const TExportOptions& options);
// The table's options, as --help lists them.
std::string ConversionOptionsHelp();

// The first line of a file that holds a secret.
std::string ReadSecretFile(const std::string& fileName);

}  // namespace kestrovane::request
