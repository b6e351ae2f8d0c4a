// A folder of one bridge on the server, inside the office's own temporary folder (which the
// office removes when it exits): documents are written there under their own names, so that
// the office reads them as it reads the files it is given on its command line.
#pragma once

#include "Bridge.h"
#include "ServerReference.h"
#include "platform/SafeName.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane {

class TServerFolder {
public:
    explicit TServerFolder(TBridge& bridge) : FBridge(bridge), FTempFile(bridge), FFileAccess(bridge) {}
    // What was not released is left to the server, which frees it with the connection: a folder
    // goes with its bridge, which by then can no longer make calls, or has released everything.
    ~TServerFolder() {
        FFileAccess.Detach();
        FTempFile.Detach();
    }
    TServerFolder(const TServerFolder&) = delete;
    TServerFolder& operator=(const TServerFolder&) = delete;

    // The URL of a file of that name here; creates the folder on first use.
    std::string FileUrl(const std::string& name);
    // Has the server write the stream that input names (a server object or a servant of the
    // bridge) into that file.
    void WriteFile(const std::string& url, const TUNOTuple& input);
    void Remove(const std::string& url);
    bool Exists(const std::string& url);
    // The folder of a bridge that holds the document at url; none for a document elsewhere.
    static std::optional<std::string> FolderOf(const std::string& documentUrl);
    // Removes the folder with what is left in it, and gives back the server references.
    void Release();
    // A temporary file of the server's that an object of this bridge's holds: the server
    // removes it with the object, but keeps both when the connection breaks during a call.
    void HoldTemporaryFile(const std::string& url) { FTemporaryFiles.push_back(url); }
    void DropTemporaryFile(const std::string& url) { std::erase(FTemporaryFiles, url); }
    // The file:/// URL of a com.sun.star.io.TempFile.
    static std::string TemporaryFileUrl(TBridge& bridge, const TUNOTuple& tempFile);
    // For a bridge that can no longer make calls (a timeout, a broken connection): a new
    // connection to the bridge's server removes the folder and the temporary files, within a
    // short time limit.
    void RemoveThroughNewConnection();

private:
    void Create();
    void RequireFileAccess();
    void CallWithUrl(std::uint16_t method, const std::string& url);

    TBridge& FBridge;
    TServerReference FTempFile;  // held while the folder exists: its name makes the folder's unique
    TServerReference FFileAccess;
    std::string FUrl;
    std::vector<std::string> FTemporaryFiles;
};

}  // namespace kestrovane
