#!/usr/bin/env bash
# What the sandbox of a server of ours costs, to start and to convert:
#   bench/sandbox-cost.sh [--rounds N] [--smoke] [--document FILE]...
# Installs what is missing and builds into build/ (as bench/run.sh does); the servers are
# the benchmark's own, started and stopped by it. The report goes to standard output, progress
# and build output to standard error. --rounds N: interleaved rounds (default 5); --smoke: one
# round on a few documents, to keep the benchmark working.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_sandbox_cost
exec "$root/build/bench/kestrovane_sandbox_cost" "$@"
