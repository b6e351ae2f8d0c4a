// The office profile that new servers start from. A server with an empty profile spends its
// start making one and runs its first documents slowly; a copy of one that a server has made
// before skips that. Kept in the user's cache folder, out of other users' reach.
#pragma once

#include <string>

namespace kestrovane::office {

// Copies the prepared profile into profile, which must not exist; false when none is prepared.
bool CopyPreparedProfile(const std::string& profile);

// Keeps a copy of profile, which a server has made and started with, as the prepared one,
// unless one is kept already.
void KeepAsPreparedProfile(const std::string& profile);

// Forgets the prepared profile, after a server could not start with it.
void DiscardPreparedProfile();

}  // namespace kestrovane::office
