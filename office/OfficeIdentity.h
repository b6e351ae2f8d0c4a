// Who the office servers of this process run as. A server parses strangers' documents, so it
// must never hold more than a user's rights, nor reach another server: when this process is
// root, each of its servers runs as an account of its own, without capabilities and unable to
// gain any, so that no server of any root process of the machine can read another's folder
// or connect to another's pipe. Outside a sandbox the office cannot look such an account up,
// and then makes its pipes connectable by every user: there root's servers share one named
// account, which lets them reach each other, and only when the operator asks for it.
#pragma once

#include "platform/Descriptor.h"

#include <kestrovane/office/ServerPolicy.h>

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

// One server's account, held as long as this lives: this process's user, or for root a user
// id (and group id) from 61184 to 65519, where systems leave ids to services made up as they
// start, that no account, group or process of this machine has and that no other server of
// ours holds (a lock in a folder of root's alone).
struct TOfficeAccount {
    TOfficeIdentity Identity;
    TDescriptor Claim = TDescriptor();
};

// Raises EKestrovane when every id of the range is taken.
TOfficeAccount ClaimOwnAccount();

// The account of a server confined at level: for root outside a sandbox, the account
// "kestrovane-office" shared by all such servers of the machine, where the operator allows it
// (KESTROVANE_SHARED_OFFICE_ACCOUNT=1); else raises EKestrovane saying why not, in one line.
TOfficeAccount ClaimOfficeAccount(TConfinement level);

// Whether a file of this owner may be a server's of ours: this process's user, or for root an
// id of the range or the shared account.
bool IsOfficeAccount(uid_t owner);

// Who the servers of that level run as, for the user: "user NAME (uid N)", or for root in a
// sandbox "accounts of their own (user ids from 61184)", outside it the shared account, or
// nothing where they do not start.
std::string DescribeOfficeAccounts(TConfinement level);

// The words that run a command as that identity, with no capability and no way to gain one;
// empty when it is this process's own.
std::vector<std::string> RunAs(const TOfficeIdentity& identity);

// Gives a file or folder tree of this process to the office's identity, when that is another.
void HandToOffice(const std::string& path, const TOfficeIdentity& identity);

// Whether every server's account may read a file or list a folder, and enter a folder: by the
// mode bits along the path, as the kernel judges a user without capabilities that owns none
// of them and is in none of their groups (an account of root's servers), else by this user's
// own rights.
bool OfficeMayRead(const std::string& path);
bool OfficeMayEnter(const std::string& folder);

}  // namespace kestrovane::office
