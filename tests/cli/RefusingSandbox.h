// A kernel that refuses every namespace, played by a bwrap and an unshare that refuse: the
// tool's servers then run unconfined.
#pragma once

#include <string>

namespace kestrovane::test {

// A folder with those two programs, where the office's user finds them too (a run as root hands
// its servers to another user), to put first in PATH; removed by the caller.
std::string RefusingSandboxPrograms();

}  // namespace kestrovane::test
