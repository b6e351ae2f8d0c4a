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

}  // namespace kestrovane::office
