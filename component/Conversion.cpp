// Document conversion: loading from a stream, a file, a text or a URL, closing, PDF export.
#include "Kestrovane.h"
#include "ImportFilter.h"
#include "LocalObjects.h"
#include "platform/TextCodec.h"

#include <variant>

namespace kestrovane {

// A com.sun.star.beans.PropertyValue with the Handle 0 and the State DIRECT_VALUE.
struct TPropertyValue {
    std::string Name;
    std::variant<std::string, bool, TUNOTuple> Value;
};

namespace {

constexpr std::uint16_t KLoadComponentFromURL = 3;
constexpr std::uint16_t KInitialize = 3;
constexpr std::uint16_t KStoreToURL = 8;
constexpr const char* KPrivateStream = "private:stream";
constexpr const char* KUnreadable = "Impossible de lire le document";

void WriteProperties(TUNOStream& out, const std::vector<TPropertyValue>& properties) {
    out.WriteCompressed(static_cast<std::uint32_t>(properties.size()));
    for (const TPropertyValue& property : properties) {
        out.WriteString(property.Name);
        out.WriteLong(0);
        if (const auto* text = std::get_if<std::string>(&property.Value)) {
            out.WriteByte(tcString);
            out.WriteString(*text);
        } else if (const auto* flag = std::get_if<bool>(&property.Value)) {
            out.WriteByte(tcBoolean);
            out.WriteByte(*flag ? 1 : 0);
        } else {
            out.WriteInterface(std::get<TUNOTuple>(property.Value));
        }
        out.WriteLong(0);
    }
}

// The input servants of one load. The load's holds go on every way out, and with them the
// caller's stream: a late call from the server never reaches it.
class TInputServants {
public:
    TInputServants(TKestrovane& owner, TStream& stream)
        : FLoan(stream), FInput(XInputStream::Create(owner, FLoan.Ref())) {
        FInput->AddRef();  // the server's hold, given back by its release call
    }
    ~TInputServants() {
        FInput->ReleaseSeekable();
        FInput->Release();
    }
    TInputServants(const TInputServants&) = delete;
    TInputServants& operator=(const TInputServants&) = delete;

    const TUNOTuple& Tuple() const { return FInput->Tuple(); }

private:
    TStreamLoan FLoan;
    std::shared_ptr<XInputStream> FInput;
};

}  // namespace

TUNOTuple TKestrovane::QueryRequired(const TUNOTuple& target, const std::string& typeName) {
    TUNOTuple result;
    QueryInterface(target, typeName, result);
    if (result.OID.empty()) throw EKestrovane("The server offers no " + typeName);
    return result;
}

void TKestrovane::RequireDocument() const {
    if (FDocument.OID.empty()) throw EKestrovane("No document loaded");
}

// Every load is hidden: without it, the server gives spreadsheets a null reference and may
// abort at the next close.
void TKestrovane::LoadComponent(const std::string& url, std::vector<TPropertyValue> properties, TUNOTuple& loader) {
    properties.push_back({"Hidden", true});
    loader = QueryRequired(FDesktop, "com.sun.star.frame.XComponentLoader");
    BeginCall(KLoadComponentFromURL, loader);
    FOutput.WriteString(url);
    FOutput.WriteString("_blank");
    FOutput.WriteLong(0);
    WriteProperties(FOutput, properties);
    FinishCall();
    FDocument.TypeName = "com.sun.star.lang.XComponent";
    FDocument.OID = ReadInterface();
}

void TKestrovane::StoreToURL(const std::string& url, const std::vector<TPropertyValue>& properties) {
    TUNOTuple storable = QueryRequired(FDocument, "com.sun.star.frame.XStorable");
    BeginCall(KStoreToURL, storable);
    FOutput.WriteString(url);
    WriteProperties(FOutput, properties);
    FinishCall();
    ReleaseInterface(storable);
}

// --- Loading ----------------------------------------------------------------------------------

void TKestrovane::LoadFromStream(TStream& stream) {
    CloseDocument();
    {
        TInputServants input(*this, stream);
        std::vector<TPropertyValue> properties{{"InputStream", input.Tuple()}};
        if (std::string filter = CertainImportFilter(stream); !filter.empty())
            properties.push_back({"FilterName", std::move(filter)});
        TUNOTuple loader;
        LoadComponent(KPrivateStream, std::move(properties), loader);
        ReleaseInterface(loader);
    }
    LoadTextFallback(stream);
}

void TKestrovane::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileStream::TMode::OpenRead);
    LoadFromStream(file);
}

void TKestrovane::LoadFromUpload(TStream& stream) {
    LoadFromSequence(stream, {});
    LoadTextFallback(stream);
}

void TKestrovane::LoadFromURL(const std::string& url) {
    CloseDocument();
    TUNOTuple loader;
    LoadComponent(url, {}, loader);
    ReleaseInterface(loader);
    if (FDocument.OID.empty()) throw EKestrovane(KUnreadable);
}

// A stream that the server did not take for a document is tried once more as plain text.
void TKestrovane::LoadTextFallback(TStream& stream) {
    if (!FDocument.OID.empty()) return;
    stream.SetPosition(0);
    LoadTextStream(stream, SystemCodePage());
    if (FDocument.OID.empty()) throw EKestrovane(KUnreadable);
}

void TKestrovane::LoadFromText(std::string_view text) { LoadFromText(text, SystemCodePage()); }

void TKestrovane::LoadFromText(std::string_view text, const std::string& codePage) {
    TMemoryStream source(text);
    LoadTextStream(source, codePage);
}

// Converted and sent piece by piece: a text of any size costs the client no more than a piece.
void TKestrovane::LoadTextStream(TStream& stream, const std::string& codePage) {
    TUtf8Stream utf8(stream, codePage);
    LoadFromSequence(utf8, {{"FilterName", std::string("Text (encoded)")}, {"FilterOptions", std::string("utf8")}});
}

// Has the server create a SequenceInputStream, fills it with the bytes from the stream's
// position to its end (sent in pieces with the initialize call, never held whole), and loads
// the document from it.
void TKestrovane::LoadFromSequence(TStream& stream, std::vector<TPropertyValue> properties) {
    const std::int64_t count = stream.GetSize() - stream.GetPosition();
    // The block size field is 32 bits and also covers the call's header and arguments.
    if (count < 0 || count > 0xFFFF0000LL) throw EKestrovane("Document too large to upload");
    CloseDocument();
    TUNOTuple sequence;
    CreateInstance("com.sun.star.io.SequenceInputStream", sequence);
    TUNOTuple initialization = QueryRequired(sequence, "com.sun.star.lang.XInitialization");
    BeginCall(KInitialize, initialization);
    FOutput.WriteCompressed(1);
    FOutput.WriteType(tcSequence, "[]byte");
    FOutput.WriteCompressed(static_cast<std::uint32_t>(count));
    SendMessageWithTail(stream, static_cast<std::uint32_t>(count));
    WaitReply();
    ReleaseInterface(initialization);

    properties.insert(properties.begin(), {"InputStream", sequence});
    TUNOTuple loader;
    LoadComponent(KPrivateStream, std::move(properties), loader);
    ReleaseInterface(sequence);
    ReleaseInterface(loader);
}

void TKestrovane::CloseDocument() {
    if (FDocument.OID.empty()) return;
    const std::shared_ptr<XCloseable> closeable = XCloseable::CreateRemote(*this, FDocument, XCloseable::KTypeName);
    closeable->Close();
    if (!closeable->Release()) {
        TUNOTuple remote = closeable->Tuple();
        ReleaseInterface(remote);
        closeable->Release();
    }
    ReleaseInterface(FDocument);
}

// --- Export -----------------------------------------------------------------------------------

void TKestrovane::ExportPDF(TStream& stream) {
    RequireDocument();
    TStreamLoan loan(stream);
    // Its one hold goes to the server, whose release frees it.
    const std::shared_ptr<XOutputStream> output = XOutputStream::Create(*this, loan.Ref());
    StoreToURL(KPrivateStream, {{"FilterName", std::string("writer_pdf_Export")}, {"OutputStream", output->Tuple()}});
}

void TKestrovane::ExportPDFToURL(const std::string& url) {
    RequireDocument();
    StoreToURL(url, {{"FilterName", std::string("writer_pdf_Export")}});
}

}  // namespace kestrovane
