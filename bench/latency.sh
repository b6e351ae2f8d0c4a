#!/usr/bin/env bash
# Latency at fixed arrival rates through kestrovane serve, and through the tool on the same
# servers; see bench/latency_bench.py. bench/latency.sh [--servers N] [--seconds S] [--rounds R] [--smoke]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_cli
exec python3 "$root/bench/latency_bench.py" "$@"
