// Who the office servers of this process run as. A server parses strangers' documents, so it
// must never hold more than a user's rights: when this process is root, its servers run as an
// account of their own, without capabilities and unable to gain any.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrovane::office {

struct TOfficeIdentity {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::string Name;
    // True when it is another user than this process's: root handing the office to an account.
    bool Dropped = false;

    // "user NAME (uid N)".
    std::string Describe() const;
};

// This process's user, or for root the account "kestrovane-office" where it exists, else a
// user id that no account or group of this machine has.
const TOfficeIdentity& OfficeIdentity();

// The words that run a command as that identity, with no capability and no way to gain one;
// empty when it is this process's own.
std::vector<std::string> RunAsOfficeIdentity();

// Gives a file or folder tree of this process to the office's identity, when that is another.
void HandToOffice(const std::string& path);

// Whether the office's identity may read a file or list a folder, and enter a folder: by the
// mode bits along the path, as the kernel judges a user without capabilities or other groups.
bool OfficeMayRead(const std::string& path);
bool OfficeMayEnter(const std::string& folder);

}  // namespace kestrovane::office
