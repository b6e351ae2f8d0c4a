// The document of one connection: its loads (from a stream, a file, a text, a URL, or under its
// name through a file of the bridge's folder), its close, and its exports.
#include "OfficeDocument.h"
#include "DocumentIndexes.h"
#include "ExportFilter.h"
#include "ImportFilter.h"
#include "LocalObjects.h"
#include "PageSetup.h"
#include "Progress.h"
#include "PropertyCodec.h"
#include "ServerFolder.h"
#include "ServerReference.h"
#include "StatusIndicator.h"
#include "Wire.h"
#include "TextCodec.h"

#include <kestrovane/PropertyValue.h>

#include <utility>

namespace kestrovane {

namespace {

// Bytes per read of the server's temporary file: few round trips, bounded memory on both sides.
constexpr std::uint32_t KFetchPiece = 1 << 20;
constexpr const char* KPrivateStream = "private:stream";
constexpr const char* KUnreadable = "Impossible de lire le document";
// com.sun.star.document.MacroExecMode and UpdateDocMode.
constexpr std::int16_t KNeverExecute = 0;
constexpr std::int16_t KNoUpdate = 0;
constexpr std::int16_t KQuietUpdate = 1;
constexpr const char* KNotADocument = "not a document the office can read";

// A file written for a load: removed on every way out unless the loaded document keeps it.
// A removal that fails (the connection broke) is left to the removal of the whole folder.
class TServerFile {
public:
    TServerFile(TServerFolder& folder, const std::string& name) : FFolder(folder), FUrl(folder.FileUrl(name)) {}
    ~TServerFile() {
        if (FUrl.empty()) return;
        try {
            FFolder.Remove(FUrl);
        } catch (const std::exception&) {
        }
    }
    TServerFile(const TServerFile&) = delete;
    TServerFile& operator=(const TServerFile&) = delete;

    const std::string& Url() const { return FUrl; }
    std::string Keep() { return std::exchange(FUrl, {}); }

private:
    TServerFolder& FFolder;
    std::string FUrl;
};

// The server's refusal in the user's words: its own text names its source files and threads.
// Type detection ends so when it needed a password and had none, or a wrong one.
EKestrovane LoadRefused(const EServerException& refusal, const TLoadOptions& options) {
    if (refusal.Message.find("type detection aborted") != std::string::npos)
        return options.Password.empty() ? EKestrovane(TErrorCode::PasswordRequired, "password required")
                                        : EKestrovane(TErrorCode::WrongPassword, "wrong password");
    return EKestrovane(TErrorCode::UnreadableDocument, KNotADocument);
}

}  // namespace

TOfficeDocument::TOfficeDocument(TBridge& bridge) : FBridge(bridge) {}

TOfficeDocument::~TOfficeDocument() {
    try {
        if (FBridge.IsOpen()) {
            Release();
            return;
        }
    } catch (const std::exception&) {
    }
    // Nothing to report to: the server drops the rest with the connection, except the files
    // it wrote for this bridge.
    try {
        if (FFolder) FFolder->RemoveThroughNewConnection();
    } catch (const std::exception&) {
    }
}

void TOfficeDocument::Release() {
    Close();
    if (FFolder) FFolder->Release();
}

TServerFolder& TOfficeDocument::Folder() {
    if (!FFolder) FFolder = std::make_unique<TServerFolder>(FBridge);
    return *FFolder;
}

void TOfficeDocument::RequireDocument() const {
    if (FComponent.OID.empty()) throw EKestrovane("No document loaded");
}

// Every load is hidden: without it, the server gives spreadsheets a null reference and may
// abort at the next close. Documents may come from strangers: none of their macros runs, and
// their links are not updated unless the caller asks.
void TOfficeDocument::LoadComponent(const std::string& url, std::vector<TPropertyValue> properties, bool updateLinks) {
    properties.push_back({"Hidden", true});
    properties.push_back({"MacroExecutionMode", KNeverExecute});
    properties.push_back({"UpdateDocMode", updateLinks ? KQuietUpdate : KNoUpdate});
    TIndicatorServant indicator(FBridge, FBridge.Progress(), TProgress::TPhase::Loading);
    indicator.AddTo(properties);
    const TServerReference loader = FBridge.QueryRequired(FBridge.Desktop(), "com.sun.star.frame.XComponentLoader");
    const auto writeArguments = [&] {
        TUNOStream& out = FBridge.Output();
        out.WriteString(url);
        out.WriteString("_blank");
        out.WriteLong(0);
        WriteProperties(out, properties);
    };
    FComponent.TypeName = "com.sun.star.lang.XComponent";
    FComponent.OID = FBridge.Call(wire::XComponentLoader::LoadComponentFromURL, loader.Tuple(), writeArguments,
                                  [&] { return FBridge.ReadInterface(); });
    try {
        indicator.Complete();
    } catch (...) {
        Close();
        throw;
    }
}

void TOfficeDocument::StoreToURL(const std::string& url, std::vector<TPropertyValue> properties) {
    TIndicatorServant indicator(FBridge, FBridge.Progress(), TProgress::TPhase::Exporting);
    indicator.AddTo(properties);
    const TServerReference storable = FBridge.QueryRequired(FComponent, "com.sun.star.frame.XStorable");
    FBridge.Call(wire::XStorable::StoreToURL, storable.Tuple(),
                 [&] {
                     FBridge.Output().WriteString(url);
                     WriteProperties(FBridge.Output(), properties);
                 },
                 TBridge::KNothing);
    indicator.Complete();
}

// --- Loading ----------------------------------------------------------------------------------

void TOfficeDocument::LoadFromStream(TStream& stream) {
    Close();
    {
        TInputServants input(FBridge, stream);
        std::vector<TPropertyValue> properties{{"InputStream", input.Tuple()}};
        if (std::string filter = CertainImportFilter(stream); !filter.empty())
            properties.push_back({"FilterName", std::move(filter)});
        LoadComponent(KPrivateStream, std::move(properties));
    }
    LoadTextFallback(stream);
}

void TOfficeDocument::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileStream::TMode::OpenRead);
    LoadFromStream(file);
}

void TOfficeDocument::LoadFromUpload(TStream& stream) {
    LoadFromSequence(stream, {});
    LoadTextFallback(stream);
}

void TOfficeDocument::LoadFromURL(const std::string& url) {
    Close();
    LoadComponent(url, {});
    if (FComponent.OID.empty()) throw EKestrovane(TErrorCode::UnreadableDocument, KUnreadable);
}

// A stream that the server did not take for a document is tried once more as plain text.
void TOfficeDocument::LoadTextFallback(TStream& stream) {
    if (!FComponent.OID.empty()) return;
    stream.SetPosition(0);
    LoadTextStream(stream, SystemCodePage());
    if (FComponent.OID.empty()) throw EKestrovane(TErrorCode::UnreadableDocument, KUnreadable);
}

void TOfficeDocument::LoadFromText(std::string_view text) { LoadFromText(text, SystemCodePage()); }

void TOfficeDocument::LoadFromText(std::string_view text, const std::string& codePage) {
    TMemoryStream source(text);
    LoadTextStream(source, codePage);
}

// Converted and sent piece by piece: a text of any size costs the client no more than a piece.
void TOfficeDocument::LoadTextStream(TStream& stream, const std::string& codePage) {
    TUtf8Stream utf8(stream, codePage);
    LoadFromSequence(utf8, {{"FilterName", std::string("Text (encoded)")}, {"FilterOptions", std::string("utf8")}});
}

// Loads the document from a sequence stream that CreateSequence fills.
void TOfficeDocument::LoadFromSequence(TStream& stream, std::vector<TPropertyValue> properties) {
    Close();
    const TServerReference sequence = CreateSequence(stream);
    properties.insert(properties.begin(), {"InputStream", sequence.Tuple()});
    LoadComponent(KPrivateStream, std::move(properties));
}

TServerReference TOfficeDocument::CreateSequence(TStream& stream) {
    const std::int64_t size = stream.GetSize() - stream.GetPosition();
    // The block size field is 32 bits and also covers the call's header and arguments.
    if (size < 0 || size > 0xFFFF0000LL) throw EKestrovane("Document too large to upload");
    const auto count = static_cast<std::uint32_t>(size);
    TServerReference sequence = FBridge.CreateInstance("com.sun.star.io.SequenceInputStream");
    const TServerReference initialization =
        FBridge.QueryRequired(sequence.Tuple(), "com.sun.star.lang.XInitialization");
    TUploadProgress upload(stream, FBridge.Progress());
    const auto writeArguments = [&] {
        TUNOStream& out = FBridge.Output();
        out.WriteCompressed(1);
        out.WriteType(tcSequence, "[]byte");
        out.WriteCompressed(count);
    };
    FBridge.Call(wire::XInitialization::Initialize, initialization.Tuple(), writeArguments,
                 TBridge::TTail{&upload, count}, TBridge::KNothing);
    upload.Complete();
    return sequence;
}

void TOfficeDocument::Close() {
    if (FComponent.OID.empty()) return;
    const std::shared_ptr<XCloseable> closeable =
        XCloseable::CreateRemote(FBridge, FComponent, XCloseable::KTypeName);
    closeable->Close();
    if (!closeable->Release()) {
        TUNOTuple remote = closeable->Tuple();
        FBridge.ReleaseInterface(remote);
        closeable->Release();
    }
    FBridge.ReleaseInterface(FComponent);
    if (!FComponentFile.empty()) FFolder->Remove(std::exchange(FComponentFile, {}));
}

// --- Loading under a name -----------------------------------------------------------------

void TOfficeDocument::LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options) {
    if (stream.GetSize() <= stream.GetPosition()) throw EEmptyDocument(name);
    Close();
    std::vector<TPropertyValue> properties = ImportProperties(options);
    TServerFile file(Folder(), name);
    WriteServerFile(stream, file.Url(), options.StreamFromClient);
    try {
        LoadComponent(file.Url(), std::move(properties), options.AllowExternalResources);
    } catch (const EServerException& refusal) {
        throw LoadRefused(refusal, options);
    }
    if (!FComponent.OID.empty()) {
        FComponentFile = file.Keep();
        return;
    }
    if (!options.TextFallback) throw EKestrovane(TErrorCode::UnreadableDocument, KNotADocument);
    LoadTextFallback(stream);
}

// The office ignores a filter name it does not know and detects the type itself: an unknown
// name is refused here instead, as the office's own command line refuses it.
std::vector<TPropertyValue> TOfficeDocument::ImportProperties(const TLoadOptions& options) {
    std::vector<TPropertyValue> properties;
    if (!options.FilterName.empty()) {
        RequireImportFilter(options.FilterName);
        properties.push_back({"FilterName", options.FilterName});
        if (!options.FilterOptions.empty()) properties.push_back({"FilterOptions", options.FilterOptions});
    } else if (!options.FilterOptions.empty()) {
        throw EKestrovane("import filter options without an import filter");
    }
    if (!options.Password.empty()) properties.push_back({"Password", options.Password});
    return properties;
}

void TOfficeDocument::RequireImportFilter(const std::string& name) {
    const TServerReference factory = FBridge.CreateInstance("com.sun.star.document.FilterFactory");
    const TServerReference filters = FBridge.QueryRequired(factory.Tuple(), "com.sun.star.container.XNameAccess");
    const bool known = FBridge.Call(wire::XNameAccess::HasByName, filters.Tuple(),
                                    [&] { FBridge.Output().WriteString(name); },
                                    [&] { return FBridge.ReadByte() != 0; });
    if (!known) throw EKestrovane(TErrorCode::UnknownImportFilter, "unknown import filter \"" + name + "\"");
}

// The bytes cross the connection once: in one upload, or read by the server from the client.
void TOfficeDocument::WriteServerFile(TStream& stream, const std::string& url, bool fromClient) {
    if (fromClient) {
        TUploadProgress upload(stream, FBridge.Progress());
        {
            TInputServants input(FBridge, upload);
            Folder().WriteFile(url, input.Tuple());
        }
        upload.Complete();
        return;
    }
    const TServerReference sequence = CreateSequence(stream);
    // The server takes a reference to one of its objects for its own only under a type it
    // has handed out; under another it would call this client for it.
    const TServerReference input = FBridge.QueryRequired(sequence.Tuple(), "com.sun.star.io.XInputStream");
    Folder().WriteFile(url, input.Tuple());
}

// --- Export -----------------------------------------------------------------------------------

void TOfficeDocument::ExportPDF(TStream& stream) {
    RequireDocument();
    TStreamLoan loan(stream, TStreamLoan::TSize::AsItGrows);
    // Its one hold goes to the server, whose release frees it.
    const std::shared_ptr<XOutputStream> output = XOutputStream::Create(FBridge, loan.Ref());
    StoreToURL(KPrivateStream, {{"FilterName", std::string("writer_pdf_Export")}, {"OutputStream", output->Tuple()}});
}

void TOfficeDocument::ExportPDFThroughServerFile(TStream& stream) {
    RequireDocument();
    StoreThroughServerFile(stream, {{"FilterName", std::string("writer_pdf_Export")}});
}

// The server stores into a temporary file of its own, which the client then reads.
void TOfficeDocument::StoreThroughServerFile(TStream& stream, std::vector<TPropertyValue> properties) {
    const TServerReference file = FBridge.CreateInstance("com.sun.star.io.TempFile");
    // Named, so that a connection lost during the export does not leave it on the server.
    const std::string fileUrl = TServerFolder::TemporaryFileUrl(FBridge, file.Tuple());
    Folder().HoldTemporaryFile(fileUrl);
    {
        const TServerReference output = FBridge.QueryRequired(file.Tuple(), "com.sun.star.io.XOutputStream");
        properties.push_back({"OutputStream", output.Tuple()});
        StoreToURL(KPrivateStream, properties);
    }
    {
        const TServerReference seekable = FBridge.QueryRequired(file.Tuple(), "com.sun.star.io.XSeekable");
        FBridge.Call(wire::XSeekable::Seek, seekable.Tuple(), [&] { FBridge.Output().WriteHyper(0); },
                     TBridge::KNothing);
    }
    const TServerReference input = FBridge.QueryRequired(file.Tuple(), "com.sun.star.io.XInputStream");
    const auto readPiece = [&] {
        const std::uint32_t count = FBridge.ReadLong();
        const std::uint32_t length = FBridge.ReadCompressed();
        if (length != count || length > KFetchPiece)
            throw EKestrovane("The server read " + std::to_string(length) + " bytes of its file but said " +
                              std::to_string(count));
        FBridge.ReadBlockInto(&stream, length);
        return length;
    };
    // A short piece is the file's end.
    for (std::uint32_t length = KFetchPiece; length == KFetchPiece;)
        length = FBridge.Call(wire::XInputStream::ReadBytes, input.Tuple(),
                              [&] { FBridge.Output().WriteLong(KFetchPiece); }, readPiece);
    Folder().DropTemporaryFile(fileUrl);
}

void TOfficeDocument::ExportPDFToURL(const std::string& url) {
    RequireDocument();
    StoreToURL(url, {{"FilterName", std::string("writer_pdf_Export")}});
}

std::vector<std::string> TOfficeDocument::ExportFormats() {
    RequireDocument();
    return kestrovane::ExportFormats(FBridge, DocumentService(FBridge, FComponent));
}

void TOfficeDocument::Export(TStream& stream, const TExportOptions& options) {
    RequireDocument();
    std::vector<TPropertyValue> properties{{"FilterName", ChooseExportFilter(FBridge, FComponent, options)}};
    if (!options.FilterData.empty()) properties.push_back({"FilterData", options.FilterData});
    StoreThroughServerFile(stream, std::move(properties));
}

void TOfficeDocument::SetPageLayout(const TPageLayout& layout) {
    RequireDocument();
    LayOutPages(FBridge, FComponent, layout);
}

void TOfficeDocument::UpdateIndexes() {
    RequireDocument();
    UpdateDocumentIndexes(FBridge, FComponent);
}

}  // namespace kestrovane
