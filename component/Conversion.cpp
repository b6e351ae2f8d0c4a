// Document conversion: loading from a stream, a file, a text or a URL, closing, PDF export.
#include "Bridge.h"
#include "ImportFilter.h"
#include "PropertyCodec.h"
#include "LocalObjects.h"
#include "Progress.h"
#include "ServerFolder.h"
#include "ServerReference.h"
#include "StatusIndicator.h"
#include "platform/TextCodec.h"
#include "Wire.h"

#include <kestrovane/PropertyValue.h>

#include <functional>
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

}  // namespace

TServerReference TBridge::QueryRequired(const TUNOTuple& target, const std::string& typeName) {
    TUNOTuple result;
    QueryInterface(target, typeName, result);
    if (result.OID.empty()) throw EKestrovane("The server offers no " + typeName);
    return TServerReference(*this, std::move(result));
}

void TBridge::RequireDocument() const {
    if (FDocument.OID.empty()) throw EKestrovane("No document loaded");
}

// Every load is hidden: without it, the server gives spreadsheets a null reference and may
// abort at the next close. Documents may come from strangers: none of their macros runs, and
// their links are not updated unless the caller asks.
void TBridge::LoadComponent(const std::string& url, std::vector<TPropertyValue> properties, bool updateLinks) {
    properties.push_back({"Hidden", true});
    properties.push_back({"MacroExecutionMode", KNeverExecute});
    properties.push_back({"UpdateDocMode", updateLinks ? KQuietUpdate : KNoUpdate});
    TIndicatorServant indicator(*this, FProgress, TProgress::TPhase::Loading);
    indicator.AddTo(properties);
    const TServerReference loader = QueryRequired(FDesktop, "com.sun.star.frame.XComponentLoader");
    BeginCall(wire::XComponentLoader::LoadComponentFromURL, loader.Tuple());
    FOutput.WriteString(url);
    FOutput.WriteString("_blank");
    FOutput.WriteLong(0);
    WriteProperties(FOutput, properties);
    FinishCall();
    FDocument.TypeName = "com.sun.star.lang.XComponent";
    FDocument.OID = ReadInterface();
    try {
        indicator.Complete();
    } catch (...) {
        CloseDocument();
        throw;
    }
}

void TBridge::StoreToURL(const std::string& url, std::vector<TPropertyValue> properties) {
    TIndicatorServant indicator(*this, FProgress, TProgress::TPhase::Exporting);
    indicator.AddTo(properties);
    const TServerReference storable = QueryRequired(FDocument, "com.sun.star.frame.XStorable");
    BeginCall(wire::XStorable::StoreToURL, storable.Tuple());
    FOutput.WriteString(url);
    WriteProperties(FOutput, properties);
    FinishCall();
    indicator.Complete();
}

// --- Loading ----------------------------------------------------------------------------------

void TBridge::LoadFromStream(TStream& stream) {
    CloseDocument();
    {
        TInputServants input(*this, stream);
        std::vector<TPropertyValue> properties{{"InputStream", input.Tuple()}};
        if (std::string filter = CertainImportFilter(stream); !filter.empty())
            properties.push_back({"FilterName", std::move(filter)});
        LoadComponent(KPrivateStream, std::move(properties));
    }
    LoadTextFallback(stream);
}

void TBridge::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileStream::TMode::OpenRead);
    LoadFromStream(file);
}

void TBridge::LoadFromUpload(TStream& stream) {
    LoadFromSequence(UploadBytes(stream), {});
    LoadTextFallback(stream);
}

// The bytes from the stream's position to its end, streamed into the initialize call of a
// sequence stream, never held whole by the client.
std::function<void()> TBridge::UploadBytes(TStream& stream) {
    const std::int64_t count = stream.GetSize() - stream.GetPosition();
    // The block size field is 32 bits and also covers the call's header and arguments.
    if (count < 0 || count > 0xFFFF0000LL) throw EKestrovane("Document too large to upload");
    return [this, &stream, count] {
        FOutput.WriteCompressed(static_cast<std::uint32_t>(count));
        TUploadProgress upload(stream, FProgress);
        SendMessageWithTail(upload, static_cast<std::uint32_t>(count));
        WaitReply();
        upload.Complete();
    };
}

void TBridge::LoadFromURL(const std::string& url) {
    CloseDocument();
    LoadComponent(url, {});
    if (FDocument.OID.empty()) throw EKestrovane(KUnreadable);
}

// A stream that the server did not take for a document is tried once more as plain text.
void TBridge::LoadTextFallback(TStream& stream) {
    if (!FDocument.OID.empty()) return;
    stream.SetPosition(0);
    LoadTextStream(stream, SystemCodePage());
    if (FDocument.OID.empty()) throw EKestrovane(KUnreadable);
}

void TBridge::LoadFromText(std::string_view text) { LoadFromText(text, SystemCodePage()); }

void TBridge::LoadFromText(std::string_view text, const std::string& codePage) {
    TMemoryStream source(text);
    LoadTextStream(source, codePage);
}

// Converted and sent piece by piece: a text of any size costs the client no more than a piece.
void TBridge::LoadTextStream(TStream& stream, const std::string& codePage) {
    TUtf8Stream utf8(stream, codePage);
    LoadFromSequence(UploadBytes(utf8),
                     {{"FilterName", std::string("Text (encoded)")}, {"FilterOptions", std::string("utf8")}});
}

// Loads the document from a sequence stream that CreateSequence fills.
void TBridge::LoadFromSequence(const std::function<void()>& sendBytes, std::vector<TPropertyValue> properties) {
    CloseDocument();
    const TServerReference sequence = CreateSequence(sendBytes);
    properties.insert(properties.begin(), {"InputStream", sequence.Tuple()});
    LoadComponent(KPrivateStream, std::move(properties));
}

TServerReference TBridge::CreateSequence(const std::function<void()>& sendBytes) {
    TServerReference sequence = CreateInstance("com.sun.star.io.SequenceInputStream");
    const TServerReference initialization = QueryRequired(sequence.Tuple(), "com.sun.star.lang.XInitialization");
    BeginCall(wire::XInitialization::Initialize, initialization.Tuple());
    FOutput.WriteCompressed(1);
    FOutput.WriteType(tcSequence, "[]byte");
    sendBytes();
    return sequence;
}

void TBridge::CloseDocument() {
    if (FDocument.OID.empty()) return;
    const std::shared_ptr<XCloseable> closeable = XCloseable::CreateRemote(*this, FDocument, XCloseable::KTypeName);
    closeable->Close();
    if (!closeable->Release()) {
        TUNOTuple remote = closeable->Tuple();
        ReleaseInterface(remote);
        closeable->Release();
    }
    ReleaseInterface(FDocument);
    if (!FDocumentFile.empty()) FFolder->Remove(std::exchange(FDocumentFile, {}));
}

// --- Export -----------------------------------------------------------------------------------

void TBridge::ExportPDF(TStream& stream) {
    RequireDocument();
    TStreamLoan loan(stream, TStreamLoan::TSize::AsItGrows);
    // Its one hold goes to the server, whose release frees it.
    const std::shared_ptr<XOutputStream> output = XOutputStream::Create(*this, loan.Ref());
    StoreToURL(KPrivateStream, {{"FilterName", std::string("writer_pdf_Export")}, {"OutputStream", output->Tuple()}});
}

void TBridge::ExportPDFThroughServerFile(TStream& stream) {
    RequireDocument();
    StoreThroughServerFile(stream, {{"FilterName", std::string("writer_pdf_Export")}});
}

// The server stores into a temporary file of its own, which the client then reads.
void TBridge::StoreThroughServerFile(TStream& stream, std::vector<TPropertyValue> properties) {
    const TServerReference file = CreateInstance("com.sun.star.io.TempFile");
    // Named, so that a connection lost during the export does not leave it on the server.
    if (!FFolder) FFolder = std::make_unique<TServerFolder>(*this);
    const std::string fileUrl = TServerFolder::TemporaryFileUrl(*this, file.Tuple());
    FFolder->HoldTemporaryFile(fileUrl);
    {
        const TServerReference output = QueryRequired(file.Tuple(), "com.sun.star.io.XOutputStream");
        properties.push_back({"OutputStream", output.Tuple()});
        StoreToURL(KPrivateStream, properties);
    }
    {
        const TServerReference seekable = QueryRequired(file.Tuple(), "com.sun.star.io.XSeekable");
        BeginCall(wire::XSeekable::Seek, seekable.Tuple());
        FOutput.WriteHyper(0);
        FinishCall();
    }
    const TServerReference input = QueryRequired(file.Tuple(), "com.sun.star.io.XInputStream");
    for (;;) {
        BeginCall(wire::XInputStream::ReadBytes, input.Tuple());
        FOutput.WriteLong(KFetchPiece);
        FinishCall();
        const std::uint32_t count = ReadLong();
        const std::uint32_t length = ReadCompressed();
        if (length != count || length > KFetchPiece) throw EKestrovane("The server read " + std::to_string(length) +
                                                                       " bytes of its file but said " + std::to_string(count));
        ReadBlockInto(&stream, length);
        if (length < KFetchPiece) break;
    }
    FFolder->DropTemporaryFile(fileUrl);
}

void TBridge::ExportPDFToURL(const std::string& url) {
    RequireDocument();
    StoreToURL(url, {{"FilterName", std::string("writer_pdf_Export")}});
}

}  // namespace kestrovane
