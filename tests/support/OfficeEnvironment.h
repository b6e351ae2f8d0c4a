// The real office server for a test program: started once before the first test, on a free
// loopback port with a private profile, and stopped by its process id after the last one,
// whatever the tests did.
#pragma once

#include "OfficeServer.h"

#include <string>

namespace kestrovane::test {

// The running server; the first call starts it.
TOfficeServer& Office();

// A fresh temporary directory that lives as long as the test program.
const std::string& ScratchDirectory();

// The test corpus shipped with the repository.
std::string CorpusFile(const std::string& name);

}  // namespace kestrovane::test
