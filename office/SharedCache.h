// The state that every office of the machine shares: its installation's cache of shared
// extensions, which the first office to start creates with the mode that its umask gives.
#pragma once

#include "OfficeIdentity.h"

#include <string>

namespace kestrovane::office {

// The installation that the soffice on PATH belongs to (/usr/lib/libreoffice); empty: none.
std::string OfficeInstallation();

// Throws, in one line that names the folder and its mend, when the office's user (the server's
// account when root hands it over) cannot read the shared extension cache: the office would
// abort at its start with a stack trace. Root reads it whatever its mode; a sandbox shows none.
void RequireReadableSharedCache(const TOfficeIdentity& office);

}  // namespace kestrovane::office
