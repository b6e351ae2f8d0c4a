// The public front: every call goes to the engine.
#include "AbandonedDocuments.h"
#include "Bridge.h"
#include "ExportFilter.h"
#include "OfficeDocument.h"

#include <kestrovane/Kestrovane.h>

#include <utility>

namespace kestrovane {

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

void TKestrovane::ExportPDF(TStream& stream) { FEngine->Document.ExportPDF(stream); }
void TKestrovane::ExportPDFThroughServerFile(TStream& stream) { FEngine->Document.ExportPDFThroughServerFile(stream); }
void TKestrovane::Export(TStream& stream, const TExportOptions& options) { FEngine->Document.Export(stream, options); }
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
