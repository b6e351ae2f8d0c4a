// Where temporary files go: the user's choice in TMPDIR, as every Unix tool honours it.
#pragma once

#include <kestrovane/Api.h>

#include <string>

namespace kestrovane::detail {

// $TMPDIR when set and not empty, else /tmp.
KESTROVANE_API std::string TemporaryDirectory();

}  // namespace kestrovane::detail
