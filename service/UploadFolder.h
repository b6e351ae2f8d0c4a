// Where a request's uploads and outputs live: a folder of its own in the temporary folder,
// that only the service's user can enter, removed with everything in it when the request ends.
// Its name carries the service's process id, so that the folders of a service that was killed
// can be told and removed. Files in it have names of the service's making; a client's file
// name is only ever text.
#pragma once

#include <string>
#include <utility>
#include <sys/types.h>

namespace kestrovane::service {

// A request's folder as the code that fills it sees it: in the service's process, and in a PDF
// task's (PdfTaskRunner.h), which works in the folder that the service made for the request.
class TFolderFiles {
public:
    explicit TFolderFiles(std::string path) : FPath(std::move(path)) {}

    const std::string& Path() const { return FPath; }
    // "<folder>/<name>"; name is the service's own ("upload-3", "output-3.pdf").
    std::string File(const std::string& name) const { return FPath + "/" + name; }

protected:
    TFolderFiles() = default;
    std::string FPath;
};

class TUploadFolder : public TFolderFiles {
public:
    TUploadFolder();
    ~TUploadFolder();
    TUploadFolder(const TUploadFolder&) = delete;
    TUploadFolder& operator=(const TUploadFolder&) = delete;
};

// Removes the request folders in the temporary folder whose service has ended (killed before
// it could remove them), or with owner, those of that service; returns how many.
int SweepAbandonedUploads(pid_t owner = 0);

// A client's file name made fit to show and to name an output: as the office folder's names
// (SafeFileName: its last path component, valid UTF-8, no control character, no leading dot, at
// most 120 bytes with its extension kept), and no quote; "document" when nothing is left.
std::string SafeClientName(const std::string& name);

// The name without its extension; the extension in lower case without its dot.
std::string Stem(const std::string& name);
std::string Extension(const std::string& name);

}  // namespace kestrovane::service
