#include "RefusalTally.h"

namespace kestrovane::service {

bool TRefusalTally::First(const std::string& address, TClock::time_point now) {
    const std::lock_guard lock(FLock);
    const auto [found, added] = FAddresses.try_emplace(address, TInterval{now, 0});
    if (added) return true;
    ++found->second.Unlogged;
    return false;
}

std::vector<TRefusalTally::TCount> TRefusalTally::Ended(TClock::time_point now, bool all) {
    std::vector<TCount> ended;
    const std::lock_guard lock(FLock);
    for (auto each = FAddresses.begin(); each != FAddresses.end();) {
        if (!all && now - each->second.Since < KInterval) {
            ++each;
            continue;
        }
        if (each->second.Unlogged > 0) ended.push_back({each->first, each->second.Unlogged});
        each = FAddresses.erase(each);
    }
    return ended;
}

}  // namespace kestrovane::service
