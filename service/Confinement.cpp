#include "Confinement.h"

namespace kestrovane::service {

TServiceConfinement ServiceConfinement(const TServiceOptions& options) {
    if (!options.Servers.empty())
        return {TConfinement::None, "servers given with --server run as their operator started them; the service cannot confine them"};
    const TSandboxSupport& support = SandboxSupport();
    return {support.Level, support.Reason};
}

const char* ConfinementName(TConfinement level) {
    switch (level) {
    case TConfinement::Full: return "full";
    case TConfinement::NetworkOnly: return "network-only";
    default: return "none";
    }
}

}  // namespace kestrovane::service
