// One call from a document file to a PDF file:
//
//   kestrovane::Convert("127.0.0.1", 8100, "report.docx", "report.pdf");
//
// The server reads the document under its own name, as the office reads the files it is given
// on its command line (its type detection sees the name: a CSV is laid out as a spreadsheet),
// writes the PDF into a file of its own and the client fetches it, so a client that gives up
// cannot make the server abort. The PDF goes into a temporary file beside the output, which
// takes the output's name once it is complete: a failure leaves neither a truncated PDF nor
// the temporary file, and an existing output is replaced only by a whole new one.
//
// The result tells the fonts that the document named and the office did not have (FontReport.h).
// Failures raise EKestrovane; its Code() says why (TErrorCode::PasswordRequired,
// UnreadableDocument, ServerUnreachable, Timeout, PageRange...).
#pragma once

#include "Api.h"
#include "Export.h"
#include "Kestrovane.h"
#include "PageLayout.h"
#include "Progress.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace kestrovane {

struct TConvertOptions {
    // A password, an import filter...; StreamFromClient is set for a document above KUploadLimit.
    TLoadOptions Load;
    // PDF unless it says otherwise; a PDF's "PageRange" that selects no page fails with
    // TErrorCode::PageRange.
    TExportOptions Export;
    // Paper and orientation for every page; by default the document's own.
    TPageLayout Layout;
    // For the connection and every call of a conversion that opens its own; 0: no limit.
    std::chrono::seconds TimeLimit{0};
};

// Over a bridge already connected; its time limit is left as it is, and the progress
// callback is the bridge's during the call only.
KESTROVANE_API TFontReport Convert(TKestrovane& bridge, const std::filesystem::path& input,
                            const std::filesystem::path& output, const TConvertOptions& options = {},
                            const TProgressCallback& progress = {});

// Over a connection of its own to the server at host and port, closed when the call ends.
KESTROVANE_API TFontReport Convert(const std::string& host, int port, const std::filesystem::path& input,
                            const std::filesystem::path& output, const TConvertOptions& options = {},
                            const TProgressCallback& progress = {});

// The same over the named pipe of a server of this user's.
KESTROVANE_API TFontReport Convert(const TOfficePipe& pipe, const std::filesystem::path& input,
                            const std::filesystem::path& output, const TConvertOptions& options = {},
                            const TProgressCallback& progress = {});

}  // namespace kestrovane
