// The disk that uploads in progress may take together: each request reserves its announced
// length before a byte of it is read (a chunked one as its bytes come), and gives it back when
// it ends, so that stalled uploads cannot fill the disk.
#pragma once

#include <cstdint>
#include <mutex>

namespace kestrovane::service {

class TUploadBudget {
public:
    explicit TUploadBudget(std::uint64_t total) : FTotal(total) {}

    // False, and nothing reserved, when bytes more would pass the total.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);
    std::uint64_t Total() const { return FTotal; }

private:
    const std::uint64_t FTotal;
    std::mutex FLock;
    std::uint64_t FReserved = 0;
};

}  // namespace kestrovane::service
