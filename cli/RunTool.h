// The whole tool behind its main: the arguments after the program's name in, the exit status out.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::cli {

// 0 when every input was converted, 1 when any failed, 2 for a command line it cannot act on.
int RunTool(const std::vector<std::string>& arguments);

}  // namespace kestrovane::cli
