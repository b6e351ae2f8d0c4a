// Paths in URLs: what a server is told when it reads or writes a file itself.
#pragma once

#include <string>
#include <string_view>

namespace kestrovane {

// Every byte outside letters, digits and "-._~/" as %XX, so that no name can add a query,
// a fragment or a scheme to the URL it goes into.
std::string EscapeUrlPath(std::string_view path);

}  // namespace kestrovane
