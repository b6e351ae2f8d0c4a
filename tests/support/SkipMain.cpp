// The rule of Skip.h for tests that are scripts: `may-skip TEST KEY REASON` adds the skip to the
// run's list and exits 0 when the test may skip, 1 when it is to fail.
#include "Skip.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: may-skip TEST KEY REASON\n";
        return 2;
    }
    if (kestrovane::test::MaySkip(argv[1], argv[2], argv[3])) return 0;
    std::cerr << argv[1] << ": cannot run its check: " << argv[3] << " (under CI, and '" << argv[2]
              << "' is not among KESTROVANE_ALLOWED_SKIPS)\n";
    return 1;
}
