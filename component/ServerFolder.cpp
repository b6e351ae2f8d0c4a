/*
 * Keeps one working folder on the server, using the server's own file access service, which is
 * fetched when first needed. FileUrl creates the folder on demand, and WriteFile then fills a file
 * at the URL it gave. Release removes the folder and gives the references back. When the bridge
 * can make no more calls, RemoveThroughNewConnection hands the same work to a second folder object
 * on a fresh bridge. FUrl is set only once the folder exists, so an empty FUrl means that there is
 * nothing to remove.
 */
#include "ServerFolder.h"

#include "Url.h"
#include "Wire.h"
#include "platform/SafeName.h"

#include <memory>

namespace kestrovane {

namespace {

constexpr std::string_view KFolderPrefix = "kestrovane-";
constexpr std::chrono::seconds KCleanupLimit{10};

}  // namespace

void TServerFolder::RequireFileAccess() {
    if (!FFileAccess.Empty()) return;
    TServerReference service = FBridge.CreateInstance("com.sun.star.ucb.SimpleFileAccess");
    FFileAccess = FBridge.QueryRequired(service.Tuple(), "com.sun.star.ucb.XSimpleFileAccess2");
    service.Release();
}

std::string TServerFolder::TemporaryFileUrl(TBridge& bridge, const TUNOTuple& tempFile) {
    const TServerReference file = bridge.QueryRequired(tempFile, "com.sun.star.io.XTempFile");
    const std::string uri =
        bridge.Call(wire::XTempFile::GetUri, file.Tuple(), TBridge::KNothing, [&] { return bridge.ReadString(); });
    // The prefix test comes first, so back() is not reached for an empty string. A URL that ends
    // in a slash has no last part from which Create could build the folder's name.
    if (uri.rfind("file:///", 0) != 0 || uri.back() == '/')
        throw EKestrovane("The server's temporary file has no usable URL: " + uri);
    return uri;
}

// The folder takes the name of a temporary file of the office's, kept for as long: no other
// bridge can get the same one meanwhile.
void TServerFolder::Create() {
    RequireFileAccess();
    FTempFile = FBridge.CreateInstance("com.sun.star.io.TempFile");
    const std::string uri = TemporaryFileUrl(FBridge, FTempFile.Tuple());
    // Recorded before the folder is created, so that the temporary file can still be removed over
    // a new connection if the next call breaks this one.
    HoldTemporaryFile(uri);
    const auto slash = uri.rfind('/');
    const std::string url = uri.substr(0, slash) + "/" + std::string(KFolderPrefix) + uri.substr(slash + 1);
    CallWithUrl(wire::XSimpleFileAccess::CreateFolder, url);
    FUrl = url;
}

void TServerFolder::CallWithUrl(std::uint16_t method, const std::string& url) {
    RequireFileAccess();
    FBridge.Call(method, FFileAccess.Tuple(), [&] { FBridge.FOutput.WriteString(url); }, TBridge::KNothing);
}

std::string TServerFolder::FileUrl(const std::string& name) {
    if (FUrl.empty()) Create();
    return FUrl + "/" + EscapeUrlPath(SafeFileName(name));
}

// Call it with a URL from FileUrl: the file access reference is not fetched here but is held since
// Create. The URL must be written before the OID, in the order of the call's parameters.
void TServerFolder::WriteFile(const std::string& url, const TUNOTuple& input) {
    const auto writeArguments = [&] {
        FBridge.FOutput.WriteString(url);
        FBridge.FOutput.WriteOID(input.OID);
    };
    FBridge.Call(wire::XSimpleFileAccess::WriteFile, FFileAccess.Tuple(), writeArguments, TBridge::KNothing);
}

void TServerFolder::Remove(const std::string& url) { CallWithUrl(wire::XSimpleFileAccess::Kill, url); }

bool TServerFolder::Exists(const std::string& url) {
    RequireFileAccess();
    return FBridge.Call(wire::XSimpleFileAccess::Exists, FFileAccess.Tuple(), [&] { FBridge.FOutput.WriteString(url); },
                        [&] { return FBridge.ReadByte() != 0; });
}

std::optional<std::string> TServerFolder::FolderOf(const std::string& documentUrl) {
    const std::size_t slash = documentUrl.rfind('/');
    if (documentUrl.rfind("file:///", 0) != 0 || slash == std::string::npos) return std::nullopt;
    const std::string folder = documentUrl.substr(0, slash);
    const std::size_t name = folder.rfind('/') + 1;
    if (folder.compare(name, KFolderPrefix.size(), KFolderPrefix) != 0) return std::nullopt;
    return folder;
}

void TServerFolder::Release() {
    if (!FUrl.empty()) {
        Remove(FUrl);
        FUrl.clear();
    }
    // Their objects, released, take them along.
    FTemporaryFiles.clear();
    FFileAccess.Release();
    FTempFile.Release();
}

void TServerFolder::RemoveThroughNewConnection() {
    const std::string& host = FBridge.FHost;
    const TOfficePipe& pipe = FBridge.FPipe;
    // Nothing to remove, or neither a host nor a pipe to connect to again.
    if ((FUrl.empty() && FTemporaryFiles.empty()) || (host.empty() && pipe.Name.empty())) return;
    const std::unique_ptr<TBridge> fresh = pipe.Name.empty() ? std::make_unique<TBridge>(host, FBridge.FPort, KCleanupLimit)
                                                                 : std::make_unique<TBridge>(pipe, KCleanupLimit);
    TServerFolder folder(*fresh);
    for (const std::string& file : std::exchange(FTemporaryFiles, {})) {
        try {
            folder.Remove(file);
        } catch (const ETimeout&) {
            // A timeout ends the whole cleanup, as the remaining files would have to wait on the
            // same server.
            throw;
        } catch (const EKestrovane&) {
            // Gone already, with its object.
        }
    }
    // The URL moves to the local folder, whose Release makes the call; a later Release of this
    // object then finds no folder to remove.
    folder.FUrl = std::exchange(FUrl, {});
    folder.Release();
}

}  // namespace kestrovane
