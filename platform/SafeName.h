// File names from strangers, made fit to be written on a server or a disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovane {

// The name as the server may see it: the last path component, control characters and bytes
// that are not UTF-8 replaced, no leading dot (so neither ".." nor a hidden file), and at
// most KSafeNameLimit bytes with the extension kept. "document" when nothing is left.
inline constexpr std::size_t KSafeNameLimit = 120;
std::string SafeFileName(std::string_view name);

}  // namespace kestrovane
