// Ownership of a reference that the server handed to this client.
#pragma once

#include "Bridge.h"

#include <exception>
#include <utility>

namespace kestrovane {

// A reference that the server gave, released on every way out. While an exception unwinds, a
// failed release is dropped, so that the first error is the one reported.
class TServerReference {
public:
    TServerReference(TBridge& bridge, TUNOTuple tuple) : FBridge(bridge), FTuple(std::move(tuple)) {}
    ~TServerReference() noexcept(false) {
        if (std::uncaught_exceptions() == FUnwinding) {
            FBridge.ReleaseInterface(FTuple);
            return;
        }
        try {
            FBridge.ReleaseInterface(FTuple);
        } catch (const std::exception&) {
        }
    }
    TServerReference(TServerReference&& other) noexcept
        : FBridge(other.FBridge), FTuple(std::exchange(other.FTuple, {})), FUnwinding(other.FUnwinding) {}
    TServerReference(const TServerReference&) = delete;
    TServerReference& operator=(const TServerReference&) = delete;
    TServerReference& operator=(TServerReference&&) = delete;

    const TUNOTuple& Tuple() const { return FTuple; }

private:
    TBridge& FBridge;
    TUNOTuple FTuple;
    int FUnwinding = std::uncaught_exceptions();
};

}  // namespace kestrovane
