// A text mark's text in the standard fonts' encoding.
#pragma once

#include <string>

namespace kestrovane::finishing {

// UTF-8 to WinAnsiEncoding; raises EKestrovane for a character outside Latin-1.
std::string WinAnsi(const std::string& text);

}  // namespace kestrovane::finishing
