// Kestrovane: converts documents to PDF through an office server, speaking the UNO Remote
// Protocol (URP) itself over one TCP connection.
//
//   kestrovane::TKestrovane bridge("127.0.0.1", 8100);
//   kestrovane::TFileStream document("report.docx", kestrovane::TFileStream::TMode::OpenRead);
//   bridge.LoadAsFile(document, "report.docx");
//   kestrovane::TFileStream pdf("report.pdf", kestrovane::TFileStream::TMode::Create);
//   bridge.ExportPDF(pdf);
//   // the destructor closes the document and releases every server reference
//
// Convert (Convert.h) does all of this in one call, and writes the PDF whole or not at all.
//
// One bridge is used from one thread. Every call is synchronous; while it waits, the bridge
// serves the server's calls on the client's stream objects.
#pragma once

#include "Api.h"
#include "Errors.h"
#include "Export.h"
#include "FontReport.h"
#include "LoadOptions.h"
#include "Location.h"
#include "PageLayout.h"
#include "Progress.h"
#include "Streams.h"
#include "Transport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane {

// One bridge to one office server over one connection.
class KESTROVANE_API TKestrovane {
public:
    // Connects, negotiates the protocol and obtains the server's desktop. A time limit above
    // zero is set (SetTimeLimit) before connecting: it bounds the connect, the handshake and
    // every call after it until it is changed. The server's first message must come within
    // five seconds, also without a time limit.
    TKestrovane(const std::string& host, int port, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // The same over the named pipe of a server of this process's user. The pipe's path lies in
    // a shared folder, so the process at its other end must prove to be of this user too.
    TKestrovane(const TOfficePipe& pipe, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // The same over a connection that the caller opened (a socket, a tunnel...).
    explicit TKestrovane(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit = std::chrono::seconds{0});
    // Closes the loaded document and releases every server reference; errors are swallowed
    // here, call ReleaseAll first to see them.
    ~TKestrovane();
    TKestrovane(TKestrovane&&) noexcept;
    TKestrovane& operator=(TKestrovane&&) noexcept;

    // Loads a document that the server reads through the given stream while the call runs.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // Loads a text in the process locale's code page, or in the one named.
    void LoadFromText(std::string_view text);
    void LoadFromText(std::string_view text, const std::string& codePage);
    void CloseDocument();
    // Appends the loaded document as PDF at the stream's position. The server writes the PDF
    // into a temporary file of its own, which the client then reads: nothing of the client's is
    // in use during the export, so a client that gives up (a time limit) or dies meanwhile
    // cannot make a shared server abort.
    void ExportPDF(TStream& stream);
    // The same result, but the server writes it through a stream object of the client's while
    // it exports: no copy on the server, but the export hangs on this client until it ends.
    void ExportPDFThroughClientStream(TStream& stream);
    // Writes the loaded document in a format the office offers for its kind, with the filter's
    // options, through a server file as ExportPDF does. A format or filter that the document
    // cannot take fails before anything is stored, naming those it can. A PDF "PageRange" that
    // selects no page of the document fails with TErrorCode::PageRange, naming its pages.
    void Export(TStream& stream, const TExportOptions& options);
    // Gives the loaded document the paper and orientation of layout, before an export: every
    // page style of a text document or a spreadsheet, so that the office lays the text and the
    // cells out anew on that paper; every page of a presentation or a drawing, whose shapes keep
    // their places. A layout that asks for nothing sends nothing.
    void SetPageLayout(const TPageLayout& layout);
    // Has the office update the loaded text document's indexes before an export; others are left as they are.
    void UpdateIndexes();
    // The formats that the loaded document can be exported to: the extensions that Export's
    // format may name, sorted.
    std::vector<std::string> ExportFormats();
    // Those of every document of the office's document service (com.sun.star.text.TextDocument,
    // com.sun.star.sheet.SpreadsheetDocument...), without a document loaded.
    std::vector<std::string> ExportFormats(const std::string& documentService);
    // Closes the document and releases the server references now, raising any error.
    void ReleaseAll();

    // Faster than LoadFromStream for documents that fit in memory on the server: the bytes
    // from the stream's position to its end are uploaded in one call (streamed, never held
    // whole by the client) and the server reads its own copy.
    void LoadFromUpload(TStream& stream);
    // Loads the bytes from the stream's position to its end as the office loads a file of that
    // name: the server writes them, under the name made safe (SafeFileName), into a folder of
    // this bridge's, and opens that file; the file goes when the document is closed, and at
    // once when the load fails. Raises "password required", "wrong password", "not a document
    // the office can read" or "unknown import filter ..." rather than the server's own texts, and
    // EEmptyDocument for no bytes at all, before the server is asked.
    void LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options = {});
    // For a server that sees the same files: it opens the URL (file:///...) itself.
    void LoadFromURL(const std::string& url);
    void ExportPDFToURL(const std::string& url);

    // From now on, a call that is still waiting limit seconds later fails with
    // "Timeout after N s"; 0 removes the limit (the default: wait as long as the server takes).
    void SetTimeLimit(std::chrono::seconds limit);

    // Reports progress from now on (an empty callback: no more): the bytes of a document as
    // they go to the server (LoadAsFile, LoadFromUpload, LoadFromText), and what the server
    // reports while it loads and exports, to an object of this client's that the load's and
    // the store's media descriptors name ("StatusIndicator"; without a callback they name
    // none). The callback runs on the bridge's thread, after the server has had its answer.
    // Each report of the server is a round trip that the server waits for: from none to about a
    // hundred per document, which can make a small document's conversion a quarter slower.
    // An exception that the callback raises does not break the bridge: the server still gets
    // its answers and its call (the upload, the load, the store) runs to its end, the callback
    // hears nothing more during it, then that exception is raised to the caller. A load
    // closes its document first; an export through a server file fetches nothing.
    void SetProgressCallback(TProgressCallback callback);

    // Has the office note, from now on, each font it uses in place of one that a document names;
    // FontReport ends the note and tells what it holds. The note is the office process's, not
    // this connection's: two documents converted at once on one server share it. An office
    // older than 7.3 keeps none, and the report says the fonts are unknown.
    void StartFontReport();
    // What the office noted since StartFontReport; unknown without a StartFontReport before it.
    TFontReport FontReport();

    // Closes the documents on the server that bridges left open when they gave up on them (a
    // time limit, a lost connection) after writing them into their folder (LoadAsFile): the
    // office goes on loading such a document after its client has gone and then keeps it open,
    // with its memory and temporary files. Documents of clients still at work are left alone.
    // Returns how many it closed.
    int CloseAbandonedDocuments();

    // Requests of the server that the client's objects have served on this bridge so far.
    std::uint64_t RequestsServed() const;

private:
    struct TEngine;
    std::unique_ptr<TEngine> FEngine;
};

}  // namespace kestrovane
