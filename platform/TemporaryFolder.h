// Where temporary files go: the user's choice in TMPDIR, as every Unix tool honours it.
#pragma once

#include <string>

namespace kestrovane {

// $TMPDIR when set and not empty, else /tmp.
std::string TemporaryDirectory();

}  // namespace kestrovane
