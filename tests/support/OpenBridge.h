// A bridge whose state tests may look at.
#pragma once

#include "Bridge.h"

namespace kestrovane::test {

class TOpenBridge : public TBridge {
public:
    using TBridge::TBridge;
    using TBridge::FComponentContext;
    using TBridge::FDesktop;
    using TBridge::FInitialObject;
    using TBridge::FServiceManager;
    using TBridge::FThreadId;
};

}  // namespace kestrovane::test
