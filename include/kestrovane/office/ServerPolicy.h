// How a server of ours treats documents from strangers. A document can name files and
// addresses (a linked image, a style sheet, a web query) that the office would read or fetch
// while it converts, and put into the PDF: a confined server sees no file of any user and
// reaches nothing but a loopback of its own. bubblewrap gives both; unshare gives the network
// alone; a kernel that refuses namespaces gives neither, and the server runs unconfined.
#pragma once

#include "ServerAddress.h"

#include <kestrovane/Api.h>

#include <string>

namespace kestrovane::office {

enum class TConfinement {
    // A file view of its own (the office, the system's libraries and fonts, its private folder)
    // and a network namespace with only its own loopback.
    Full,
    // Its own network namespace; the machine's files as the user sees them.
    NetworkOnly,
    None,
};

// What this machine allows, found once per process by trying, and why it is less than Full.
struct KESTROVANE_API TSandboxSupport {
    TConfinement Level = TConfinement::None;
    std::string Reason;
};
KESTROVANE_API const TSandboxSupport& SandboxSupport();

// For the user and the log: who the servers run as, how confined, and what of the layout's
// inputs (fonts, paper) they cannot be shown.
KESTROVANE_API std::string DescribeSandbox(TConfinement level);
// What is said of each server that the program did not start, and so cannot confine.
KESTROVANE_API std::string UnconfinedServerWarning(const TServerAddress& address);

struct KESTROVANE_API TServerPolicy {
    // Confined as far as this machine allows, and never as root: a root process hands its
    // servers to an account of their own. False runs the server as this process's user,
    // unconfined, for programs whose server reads and writes their own files by name.
    bool Confine = true;
    // A document's links to images, style sheets and data outside it are followed: the server
    // may then fetch what a document names. Files of the machine stay out of a confined
    // server's sight all the same.
    bool AllowExternalResources = false;
    // Starts from a copy of the profile that an earlier server made, kept in the user's cache
    // folder; the first server keeps a copy of its own there.
    bool PreparedProfile = true;
};

}  // namespace kestrovane::office
