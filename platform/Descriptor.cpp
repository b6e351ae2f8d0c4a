/*
 * Closes a descriptor when its owner dies or takes another; -1 means none, and self-assignment
 * leaves it open.
 */
#include "platform/Descriptor.h"

#include <unistd.h>

namespace kestrovane {

TDescriptor::~TDescriptor() {
    if (FHandle >= 0) ::close(FHandle);
}

TDescriptor& TDescriptor::operator=(TDescriptor&& other) noexcept {
    if (this != &other) {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = std::exchange(other.FHandle, -1);
    }
    return *this;
}

}  // namespace kestrovane
