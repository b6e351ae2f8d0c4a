// How confined the service's office servers are, as its start-up line, /health and the metrics
// name it: the weakest of them, and why it is less than a full sandbox.
#pragma once

#include "ServiceOptions.h"

#include <kestrovane/office/ServerPolicy.h>

#include <nlohmann/json.hpp>

#include <string>

namespace kestrovane::service {

struct TServiceConfinement {
    office::TConfinement Level = office::TConfinement::None;
    std::string Reason;  // empty at Full
};

// Probes the sandbox (once per process) when the service starts servers of its own.
TServiceConfinement ServiceConfinement(const TServiceOptions& options);
// "full", "network-only", "none"
const char* ConfinementName(office::TConfinement level);
// {"limitMiB": 1500, "kind": "cgroup" | "watch", "reason": why not a cgroup}, null for 0 (no servers of its own).
nlohmann::json OfficeMemoryJson(long mib);

}  // namespace kestrovane::service
