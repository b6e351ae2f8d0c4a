// Runs a program without a shell and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::test {

struct TProcessResult {
    int ExitCode = -1;  // -1 when the program could not run or was killed
    std::string Output;  // standard output
    std::string Errors;  // standard error
};

// input is written to the program's standard input, which is then closed.
TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace kestrovane::test
