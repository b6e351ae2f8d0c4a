// What the office itself is told in the profile of a server of ours, beside what each load
// tells it: no macro runs (none is trusted, and running them is off), and a document's links to
// resources outside it (images, style sheets, data) are not followed unless allowed. And the
// office's version as the profile's own, which spares every start the checks of a new version.
#pragma once

#include <string>

namespace kestrovane::office {

// Sets the policy in the profile folder's user settings, keeping the rest of them.
void WriteResourcePolicy(const std::string& profile, bool allowExternalResources);

}  // namespace kestrovane::office
