#include "Confinement.h"

namespace kestrovane::service {

TServiceConfinement ServiceConfinement(const TServiceOptions& options) {
    if (!options.Servers.empty())
        return {office::TConfinement::None,
                "servers given with --server run as their operator started them; the service cannot confine them"};
    const office::TSandboxSupport& support = office::SandboxSupport();
    return {support.Level, support.Reason};
}

const char* ConfinementName(office::TConfinement level) {
    switch (level) {
    case office::TConfinement::Full: return "full";
    case office::TConfinement::NetworkOnly: return "network-only";
    default: return "none";
    }
}

}  // namespace kestrovane::service
