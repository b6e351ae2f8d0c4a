#!/usr/bin/env bash
# What every benchmark does first: bench/build-target.sh TARGET
# Installs what is missing and builds TARGET into build/ (configured as a release with debug
# information when build/ is new); build output goes to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
if [[ ! -f "$root/build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --target "$1" >&2
