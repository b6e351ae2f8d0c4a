// Loading a document as the office loads a file of that name: the server writes the bytes
// into a file of its own and opens it, so that its type detection sees the name.
#include "Bridge.h"
#include "LocalObjects.h"
#include "Progress.h"
#include "ServerFolder.h"
#include "ServerReference.h"
#include "Wire.h"

#include <kestrovane/PropertyValue.h>

#include <utility>

namespace kestrovane {

namespace {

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
        return EKestrovane(options.Password.empty() ? "password required" : "wrong password");
    return EKestrovane(KNotADocument);
}

}  // namespace

void TBridge::LoadAsFile(TStream& stream, const std::string& name, const TLoadOptions& options) {
    CloseDocument();
    std::vector<TPropertyValue> properties = ImportProperties(options);
    if (!FFolder) FFolder = std::make_unique<TServerFolder>(*this);
    TServerFile file(*FFolder, name);
    WriteServerFile(stream, file.Url(), options.StreamFromClient);
    try {
        LoadComponent(file.Url(), std::move(properties), options.AllowExternalResources);
    } catch (const EServerException& refusal) {
        throw LoadRefused(refusal, options);
    }
    if (!FDocument.OID.empty()) {
        FDocumentFile = file.Keep();
        return;
    }
    if (!options.TextFallback) throw EKestrovane(KNotADocument);
    LoadTextFallback(stream);
}

// The office ignores a filter name it does not know and detects the type itself: an unknown
// name is refused here instead, as the office's own command line refuses it.
std::vector<TPropertyValue> TBridge::ImportProperties(const TLoadOptions& options) {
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

void TBridge::RequireImportFilter(const std::string& name) {
    const TServerReference factory = CreateInstance("com.sun.star.document.FilterFactory");
    const TServerReference filters = QueryRequired(factory.Tuple(), "com.sun.star.container.XNameAccess");
    const bool known = Call(wire::XNameAccess::HasByName, filters.Tuple(), [&] { FOutput.WriteString(name); },
                            [&] { return ReadByte() != 0; });
    if (!known) throw EKestrovane("unknown import filter \"" + name + "\"");
}

// The bytes cross the connection once: in one upload, or read by the server from the client.
void TBridge::WriteServerFile(TStream& stream, const std::string& url, bool fromClient) {
    if (fromClient) {
        TUploadProgress upload(stream, FProgress);
        {
            TInputServants input(*this, upload);
            FFolder->WriteFile(url, input.Tuple());
        }
        upload.Complete();
        return;
    }
    const TServerReference sequence = CreateSequence(UploadBytes(stream));
    // The server takes a reference to one of its objects for its own only under a type it
    // has handed out; under another it would call this client for it.
    const TServerReference input = QueryRequired(sequence.Tuple(), "com.sun.star.io.XInputStream");
    FFolder->WriteFile(url, input.Tuple());
}

}  // namespace kestrovane
