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

nlohmann::json OfficeMemoryJson(long mib) {
    if (mib == 0) return nullptr;
    const office::TMemoryLimitSupport& support = office::MemoryLimitSupport();
    const bool cgroup = support.Kind == office::TMemoryLimitKind::Cgroup;
    return {{"limitMiB", mib}, {"kind", cgroup ? "cgroup" : "watch"},
            {"reason", cgroup ? nlohmann::json() : nlohmann::json(support.Reason)}};
}

}  // namespace kestrovane::service
