// Confinement of an office server that reads strangers' documents. A document can name files
// and addresses (a linked image, a style sheet, a web query) that the office would read or
// fetch while it converts, and put into the PDF: a confined server sees no file of any user and
// reaches nothing but a loopback of its own. bubblewrap gives both; unshare gives the network
// alone; a kernel that refuses namespaces gives neither, and the server runs unconfined.
#pragma once

#include <string>
#include <vector>

namespace kestrovane {

enum class TConfinement {
    // A file view of its own (the office, the system's libraries and fonts, its private folder)
    // and a network namespace with only its own loopback.
    Full,
    // Its own network namespace; the machine's files as the user sees them.
    NetworkOnly,
    None,
};

// What this machine allows, found once per process by trying, and why it is less than Full.
struct TSandboxSupport {
    TConfinement Level = TConfinement::None;
    std::string Reason;
};
const TSandboxSupport& SandboxSupport();

struct TSandboxLayout {
    // The server's private folder, made ready by PrepareSandboxFolder; empty: none (a probe).
    std::string Folder;
    // The office profile, read and written by the server, at the same path inside.
    std::string Profile;
    // False keeps the network namespace of the machine (linked resources may be fetched).
    bool IsolateNetwork = true;
    // Where bubblewrap reports the process id of the sandbox's first process (its --info-fd).
    int InfoDescriptor = -1;
};

// Makes in folder what a Full sandbox needs: "tmp", which becomes the server's /tmp and home
// (its temporary files, its pipe, its documents), and account files that name this user alone.
void PrepareSandboxFolder(const std::string& folder);
// Where the server's /tmp lies outside the sandbox.
std::string SandboxTemporaryFolder(const std::string& folder);

// The arguments that run `command` confined at `level`. With Full, the command runs in a
// session of its own (no controlling terminal to inject input into) whose id is reported
// through layout.InfoDescriptor, and it dies with the sandbox's outer process.
std::vector<std::string> ConfinedCommand(TConfinement level, const TSandboxLayout& layout,
                                         const std::vector<std::string>& command);

}  // namespace kestrovane
