// The public front: every call goes to the engine.
#include "Bridge.h"

#include <kestrovane/Kestrovane.h>

#include <utility>

namespace kestrovane {

TKestrovane::TKestrovane(const std::string& host, int port, std::chrono::seconds timeLimit)
    : FBridge(std::make_unique<TBridge>(host, port, timeLimit)) {}

TKestrovane::TKestrovane(const TOfficePipe& pipe, std::chrono::seconds timeLimit)
    : FBridge(std::make_unique<TBridge>(pipe, timeLimit)) {}

TKestrovane::TKestrovane(std::unique_ptr<TTransport> transport, std::chrono::seconds timeLimit)
    : FBridge(std::make_unique<TBridge>(std::move(transport), timeLimit)) {}

TKestrovane::~TKestrovane() = default;
TKestrovane::TKestrovane(TKestrovane&&) noexcept = default;
TKestrovane& TKestrovane::operator=(TKestrovane&&) noexcept = default;

void TKestrovane::LoadFromStream(TStream& stream) { FBridge->LoadFromStream(stream); }
void TKestrovane::LoadFromFile(const std::string& fileName) { FBridge->LoadFromFile(fileName); }
void TKestrovane::LoadFromText(std::string_view text) { FBridge->LoadFromText(text); }
void TKestrovane::LoadFromText(std::string_view text, const std::string& codePage) {
    FBridge->LoadFromText(text, codePage);
}
void TKestrovane::LoadFromUpload(TStream& stream) { FBridge->LoadFromUpload(stream); }
void TKestrovane::LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options) {
    FBridge->LoadAsFile(stream, name, options);
}
void TKestrovane::LoadFromURL(const std::string& url) { FBridge->LoadFromURL(url); }
void TKestrovane::CloseDocument() { FBridge->CloseDocument(); }

void TKestrovane::ExportPDF(TStream& stream) { FBridge->ExportPDF(stream); }
void TKestrovane::ExportPDFThroughServerFile(TStream& stream) { FBridge->ExportPDFThroughServerFile(stream); }
void TKestrovane::Export(TStream& stream, const TExportOptions& options) { FBridge->Export(stream, options); }
int TKestrovane::CloseAbandonedDocuments() { return FBridge->CloseAbandonedDocuments(); }
void TKestrovane::SetPageLayout(const TPageLayout& layout) { FBridge->SetPageLayout(layout); }
std::vector<std::string> TKestrovane::ExportFormats() { return FBridge->ExportFormats(); }
std::vector<std::string> TKestrovane::ExportFormats(const std::string& documentService) {
    return FBridge->ExportFormats(documentService);
}
void TKestrovane::ExportPDFToURL(const std::string& url) { FBridge->ExportPDFToURL(url); }

void TKestrovane::ReleaseAll() { FBridge->ReleaseAll(); }
void TKestrovane::SetTimeLimit(std::chrono::seconds limit) { FBridge->SetTimeLimit(limit); }
void TKestrovane::SetProgressCallback(TProgressCallback callback) { FBridge->SetProgressCallback(std::move(callback)); }
std::uint64_t TKestrovane::RequestsServed() const { return FBridge->RequestsServed(); }

}  // namespace kestrovane
