// The kestrovane program, run as a user runs it, and the checks around it.
#pragma once

#include "Process.h"

#include <string>
#include <vector>

namespace kestrovane::test {

// Runs the built tool with the arguments; input goes to its standard input. Its notice that a
// server it did not start is not confined (the test programs' own office servers) is left out.
harness::TProcessResult RunTool(const std::vector<std::string>& arguments, const std::string& input = {});
// Without the tool's notice that a server it did not start is not confined.
std::string WithoutUnconfinedNotice(const std::string& errors);
// RunTool with every line that the tool wrote.
harness::TProcessResult RunToolVerbatim(const std::vector<std::string>& arguments, const std::string& input = {});

// The arguments with --host and --port of the test program's office server.
std::vector<std::string> WithServer(std::vector<std::string> arguments);

// What bash's completion of the tool offers after the words typed so far, the program first,
// with the environment's variables (NAME=value) set.
std::string BashCompletion(const std::vector<std::string>& words, const std::vector<std::string>& environment);

bool Contains(const std::string& text, const std::string& part);

// The lines that a terminal shows after these bytes: a carriage return goes back to the start
// of the line, ESC [ K clears from there to its end, a line feed starts the next one.
std::vector<std::string> Screen(const std::string& bytes);

// A new empty directory under the test program's scratch directory.
std::string FreshDirectory();

// The names in a directory, sorted.
std::vector<std::string> FilesIn(const std::string& directory);

std::string ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const std::string& content);

}  // namespace kestrovane::test
