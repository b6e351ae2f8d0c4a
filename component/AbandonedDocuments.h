// Documents that clients left open on the server when they gave up on them.
#pragma once

#include "Bridge.h"

namespace kestrovane {

// Closes them, as TKestrovane::CloseAbandonedDocuments describes; returns how many it closed.
int CloseAbandonedDocuments(TBridge& bridge);

}  // namespace kestrovane
