// Where a server is and where it reads and writes: its named pipe, and files of this machine as
// it names them.
#pragma once

#include "Api.h"

#include <string>

namespace kestrovane {

// The office's named pipe, as "--accept=pipe,name=NAME;urp;" makes it: a local socket that
// other users cannot connect to.
struct KESTROVANE_API TOfficePipe {
    std::string Name;
    // Where the office puts it, whatever TMPDIR says: its /tmp, which is another folder for a
    // server in a sandbox.
    std::string Folder = "/tmp";
    // The user the office runs as, which names the pipe and must be at its other end; -1: this
    // process's user.
    long UserId = -1;
    // "<folder>/OSL_PIPE_<user id>_<name>".
    std::string Path() const;
};

// file:///... for a path of this machine, every byte outside the safe set escaped: how a server
// running here is told to read or write that file itself (LoadFromURL, ExportPDFToURL).
KESTROVANE_API std::string FileUrl(const std::string& path);

}  // namespace kestrovane
