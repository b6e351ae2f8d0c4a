// A private folder for what the user's runs share.
#pragma once

#include <string>

namespace kestrovane::office {

// A folder of this user's alone (mode 700), shared by the user's runs: "kestrovane" in
// $XDG_RUNTIME_DIR, else "kestrovane/run-<host name>" in the user's cache folder, and only for
// a user without a home "kestrovane-<user id>" in the temporary directory. Created when
// missing; raises EKestrovane when the name is taken by anything else, such as another user's
// folder or a link.
std::string UserRuntimeDirectory();

// The tool's folder in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), "kestrovane",
// mode 700, the cache folder too when this makes it, whatever the umask; empty without either
// variable. Raises EKestrovane when a folder from the cache's root down is not this user's, or
// when another user may write to it (and so put folders of his own in their place).
std::string UserCacheFolder();

// Raises EKestrovane, naming what, when a file or folder in the tree is not this user's.
void RequireOwnTree(const std::string& folder, const std::string& what);

}  // namespace kestrovane::office
