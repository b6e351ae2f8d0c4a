// A bridge whose state tests may look at.
#pragma once

#include <kestrovane/Kestrovane.h>

namespace kestrovane::test {

class TOpenBridge : public TKestrovane {
public:
    using TKestrovane::TKestrovane;
    using TKestrovane::FComponentContext;
    using TKestrovane::FDesktop;
    using TKestrovane::FInitialObject;
    using TKestrovane::FServiceManager;
    using TKestrovane::FThreadId;
};

}  // namespace kestrovane::test
