// The real office server for a test program: started once before the first test, on a free
// loopback port with a private profile, and stopped by its process id after the last one,
// whatever the tests did.
#pragma once

#include <kestrovane/office/OfficeServer.h>

#include <string>

namespace kestrovane::test {

// The running server; the first call starts it.
office::TOfficeServer& Office();

}  // namespace kestrovane::test
