// An open file descriptor, closed with its owner.
#pragma once

#include <utility>

namespace kestrovane {

class TDescriptor {
public:
    explicit TDescriptor(int handle = -1) : FHandle(handle) {}
    ~TDescriptor();
    TDescriptor(TDescriptor&& other) noexcept : FHandle(std::exchange(other.FHandle, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept;
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Handle() const { return FHandle; }
    // Gives the descriptor up to a new owner.
    int Release() { return std::exchange(FHandle, -1); }

private:
    int FHandle;
};

}  // namespace kestrovane
