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

// How a server's memory limit is kept: by the kernel, in a cgroup of the server's own with the
// memory controller (cgroup v2, delegated to this process), else by a watch on the resident
// memory of its processes, which stops them once they hold more. A limit on address space
// (RLIMIT_AS) is no substitute: the office maps far more than it uses, and one that cannot
// allocate drops the text it was reading and writes a PDF without it.
enum class TMemoryLimitKind { Cgroup, Watch };

struct KESTROVANE_API TMemoryLimitSupport {
    TMemoryLimitKind Kind = TMemoryLimitKind::Watch;
    std::string Reason;  // why there is no cgroup, for Watch
};
// Found once per process.
KESTROVANE_API const TMemoryLimitSupport& MemoryLimitSupport();
// "memory limit 1500 MiB per server, in a cgroup of its own", for the start line.
KESTROVANE_API std::string DescribeMemoryLimit(long mib);
// Three quarters of the machine's memory shared among the servers, between 1536 and 4096 MiB:
// room for every ordinary document, and a document that swells cannot take the machine.
KESTROVANE_API long DefaultMemoryLimitMiB(int servers);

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
    // The most memory that the server's processes may hold together while they work; 0: no limit.
    long MemoryLimitMiB = 0;
};

}  // namespace kestrovane::office
