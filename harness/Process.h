// Runs a program without a shell and collects what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kestrovane::harness {

struct TProcessResult {
    int ExitCode = -1;  // -1 when the program could not run or was killed
    std::string Output;  // standard output
    std::string Errors;  // standard error
    // The CPU time of the child and the children it waited for, user and system; zero when
    // it could not run.
    std::chrono::duration<double> CpuTime{};
};

// input is written to the program's standard input, which is then closed.
TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {});

// The CPU time, user and system, that this process has used so far.
std::chrono::duration<double> OwnCpuTime();

}  // namespace kestrovane::harness
