// The public front: every call goes to the engine.
#include "AbandonedDocuments.h"
#include "Bridge.h"
#include "ExportFilter.h"
#include "OfficeDocument.h"
#include "PageRange.h"

#include <kestrovane/Finishing.h>
#include <kestrovane/Kestrovane.h>

#include <optional>
#include <utility>

namespace kestrovane {

namespace {

std::optional<std::string> PageRangeOf(const TExportOptions& options) {
    if (options.Format != "pdf") return std::nullopt;
    if (const std::string* range = FindProperty<std::string>(options.FilterData, "PageRange")) return *range;
    return std::nullopt;
}

// What the range selects of the loaded document's pages, which a whole export counts.
std::optional<std::string> PagesSelected(TOfficeDocument& document, const std::string& range) {
    TMemoryStream whole;
    document.ExportPDFThroughServerFile(whole);
    const std::vector<std::uint8_t>& bytes = whole.Bytes();
    return NoPageSelected(range, PdfPageCount(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// A page range that selects no page fails as such, with the document's pages, which only a
// whole export tells; the office's own failure says nothing of pages, and a range that runs
// backwards exports something.
void ExportCheckingPages(TOfficeDocument& document, TStream& stream, const TExportOptions& options) {
    const std::optional<std::string> range = PageRangeOf(options);
    if (range && RunsBackwards(*range))
        throw EKestrovane(TErrorCode::PageRange, PagesSelected(document, *range).value_or(""));
    try {
        document.Export(stream, options);
    } catch (const ETimeout&) {
        throw;
    } catch (const EKestrovane&) {
        if (!range) throw;
        // When the count fails too, the export's own failure is the one to report.
        std::optional<std::string> message;
        try {
            message = PagesSelected(document, *range);
        } catch (const EKestrovane&) {
        }
        if (message) throw EKestrovane(TErrorCode::PageRange, *message);
        throw;
    }
}

}  // namespace

// The connection and the document it works on, which goes first.
struct TKestrovane::TEngine {
    template <typename... TArguments>
    explicit TEngine(TArguments&&... arguments) : Bridge(std::forward<TArguments>(arguments)...) {}

    TBridge Bridge;
    TOfficeDocument Document{Bridge};
};

TKestrovane::TKestrovane(const std::string& host, int port, std::chrono::seconds timeLimit)
    : FEngine(std::make_unique<TEngine>(host, port, timeLimit)) {}

TKestrovane::TKestrovane(const TOfficePipe& pipe, std::chrono::seconds timeLimit)
    : FEngine(std::make_unique<TEngine>(pipe, timeLimit)) {}

TKestrovane::TKestrovane(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit)
    : FEngine(std::make_unique<TEngine>(std::move(transport), timeLimit)) {}

TKestrovane::~TKestrovane() = default;
TKestrovane::TKestrovane(TKestrovane&&) noexcept = default;
TKestrovane& TKestrovane::operator=(TKestrovane&&) noexcept = default;

void TKestrovane::LoadFromStream(TStream& stream) { FEngine->Document.LoadFromStream(stream); }
void TKestrovane::LoadFromFile(const std::string& fileName) { FEngine->Document.LoadFromFile(fileName); }
void TKestrovane::LoadFromText(std::string_view text) { FEngine->Document.LoadFromText(text); }
void TKestrovane::LoadFromText(std::string_view text, const std::string& codePage) {
    FEngine->Document.LoadFromText(text, codePage);
}
void TKestrovane::LoadFromUpload(TStream& stream) { FEngine->Document.LoadFromUpload(stream); }
void TKestrovane::LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options) {
    FEngine->Document.LoadAsFile(stream, name, options);
}
void TKestrovane::LoadFromURL(const std::string& url) { FEngine->Document.LoadFromURL(url); }
void TKestrovane::CloseDocument() { FEngine->Document.Close(); }

void TKestrovane::ExportPDF(TStream& stream) { FEngine->Document.ExportPDFThroughServerFile(stream); }
void TKestrovane::ExportPDFThroughClientStream(TStream& stream) { FEngine->Document.ExportPDF(stream); }
void TKestrovane::Export(TStream& stream, const TExportOptions& options) {
    ExportCheckingPages(FEngine->Document, stream, options);
}
void TKestrovane::SetPageLayout(const TPageLayout& layout) { FEngine->Document.SetPageLayout(layout); }
void TKestrovane::UpdateIndexes() { FEngine->Document.UpdateIndexes(); }
std::vector<std::string> TKestrovane::ExportFormats() { return FEngine->Document.ExportFormats(); }
std::vector<std::string> TKestrovane::ExportFormats(const std::string& documentService) {
    return kestrovane::ExportFormats(FEngine->Bridge, documentService);
}
void TKestrovane::ExportPDFToURL(const std::string& url) { FEngine->Document.ExportPDFToURL(url); }
int TKestrovane::CloseAbandonedDocuments() { return kestrovane::CloseAbandonedDocuments(FEngine->Bridge); }

void TKestrovane::ReleaseAll() {
    FEngine->Document.Release();
    FEngine->Bridge.ReleaseAll();
}
void TKestrovane::SetTimeLimit(std::chrono::seconds limit) { FEngine->Bridge.SetTimeLimit(limit); }
void TKestrovane::SetProgressCallback(TProgressCallback callback) {
    FEngine->Bridge.SetProgressCallback(std::move(callback));
}
std::uint64_t TKestrovane::RequestsServed() const { return FEngine->Bridge.RequestsServed(); }

}  // namespace kestrovane
