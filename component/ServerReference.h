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
    explicit TServerReference(TBridge& bridge, TUNOTuple tuple = {}) : FBridge(&bridge), FTuple(std::move(tuple)) {}
    ~TServerReference() noexcept(false) {
        if (std::uncaught_exceptions() == FUnwinding) {
            Release();
            return;
        }
        try {
            Release();
        } catch (const std::exception&) {
        }
    }
    TServerReference(TServerReference&& other) noexcept
        : FBridge(other.FBridge), FTuple(std::exchange(other.FTuple, {})), FUnwinding(other.FUnwinding) {}
    // Releases the reference held so far, then holds the other's.
    TServerReference& operator=(TServerReference&& other) {
        if (this != &other) {
            Release();
            FBridge = other.FBridge;
            FTuple = std::exchange(other.FTuple, {});
        }
        return *this;
    }
    TServerReference(const TServerReference&) = delete;
    TServerReference& operator=(const TServerReference&) = delete;

    const TUNOTuple& Tuple() const { return FTuple; }
    bool Empty() const { return FTuple.OID.empty(); }
    // Releases it now, raising what goes wrong; nothing is held afterwards.
    void Release() { FBridge->ReleaseInterface(FTuple); }
    // Hands the reference to an owner that releases it itself.
    TUNOTuple Detach() { return std::exchange(FTuple, {}); }

private:
    TBridge* FBridge;
    TUNOTuple FTuple;
    int FUnwinding = std::uncaught_exceptions();
};

}  // namespace kestrovane
