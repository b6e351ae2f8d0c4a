// The command that runs an office server confined (see ServerPolicy.h), and its folder.
#pragma once

#include "OfficeIdentity.h"

#include <kestrovane/office/ServerAddress.h>
#include <kestrovane/office/ServerPolicy.h>

#include <string>
#include <vector>

namespace kestrovane::office {

struct TSandboxLayout {
    // The server's private folder, made ready by PrepareSandboxFolder; empty: none (a probe).
    std::string Folder;
    // The office profile, read and written by the server, at the same path inside.
    std::string Profile;
    // False keeps the network namespace of the machine (linked resources may be fetched).
    bool IsolateNetwork = true;
    // Who it runs as; this process's user, root included, for a server left unconfined on purpose.
    TOfficeIdentity Account;
};

// Makes in folder what a Full sandbox needs: "tmp", which becomes the server's /tmp and home
// (its temporary files, its pipe, its documents), and account files that name the server's
// account alone.
void PrepareSandboxFolder(const std::string& folder, const TOfficeIdentity& account);
// The fontconfig file of a server's folder (WriteFontConfig), in or out of a sandbox.
std::string ServerFontConfig(const std::string& folder);
// Where the server's /tmp lies outside the sandbox.
std::string SandboxTemporaryFolder(const std::string& folder);

// The arguments that run `command` confined at `level`, in the caller's process group.
std::vector<std::string> ConfinedCommand(TConfinement level, const TSandboxLayout& layout,
                                         const std::vector<std::string>& command);

}  // namespace kestrovane::office
