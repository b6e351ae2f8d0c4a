// The public front: every call goes to the engine.
#include "AbandonedDocuments.h"
#include "Bridge.h"
#include "ExportFilter.h"
#include "FontMapping.h"
#include "OfficeDocument.h"
#include "platform/PageRange.h"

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

// A page range that selects no page fails as such: the office's own failure says nothing of
// pages, and a range that runs backwards exports something. A failure that a whole export does
// not share is the range's; counting the pages is the finishing library's, which callers that
// link it add (the tool and the service say how many there are).
void ExportCheckingPages(TOfficeDocument& document, TStream& stream, const TExportOptions& options) {
    const std::optional<std::string> range = PageRangeOf(options);
    const auto selectsNoPage = [&] { return EKestrovane(TErrorCode::PageRange, "page range " + *range + " selects no page"); };
    if (range && RunsBackwards(*range)) throw selectsNoPage();
    try {
        document.Export(stream, options);
    } catch (const ETimeout&) {
        throw;
    } catch (const EKestrovane&) {
        if (!range) throw;
        bool wholeExports = false;
        try {
            TMemoryStream whole;
            document.ExportPDFThroughServerFile(whole);
            wholeExports = true;
        } catch (const EKestrovane&) {
        }
        if (wholeExports) throw selectsNoPage();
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
    // The office's font log that StartFontReport began; a reference left by a failed export goes
    // with the connection.
    TUNOTuple FontLog;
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
void TKestrovane::StartFontReport() {
    if (!FEngine->FontLog.OID.empty()) FEngine->Bridge.ReleaseInterface(FEngine->FontLog);
    FEngine->FontLog = StartFontTracking(FEngine->Bridge);
}
TFontReport TKestrovane::FontReport() { return FinishFontTracking(FEngine->Bridge, FEngine->FontLog); }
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
