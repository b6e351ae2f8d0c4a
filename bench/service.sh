#!/usr/bin/env bash
# kestrovane serve against kestrovane convert on the same office servers; see
# bench/service_bench.py. bench/service.sh [--rounds N] [--smoke]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_cli
exec python3 "$root/bench/service_bench.py" "$@"
