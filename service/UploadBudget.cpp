#include "UploadBudget.h"

namespace kestrovane::service {

bool TUploadBudget::Reserve(std::uint64_t bytes) {
    const std::lock_guard lock(FLock);
    if (bytes > FTotal - FReserved) return false;
    FReserved += bytes;
    return true;
}

void TUploadBudget::Release(std::uint64_t bytes) {
    const std::lock_guard lock(FLock);
    FReserved -= bytes;
}

}  // namespace kestrovane::service
