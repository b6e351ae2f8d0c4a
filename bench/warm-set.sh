#!/usr/bin/env bash
# A batch with warm servers and without, and the start of a server from a prepared profile:
#   bench/warm-set.sh [--rounds N] [--smoke] [--document FILE]...
# Installs what is missing and builds into build/ (as bench/run.sh does); the servers are
# the benchmark's own, started and stopped by it. The report goes to standard output, progress
# and build output to standard error. --rounds N: interleaved rounds (default 3); --smoke: one
# round on a few documents, to keep the benchmark working.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_warm_set
exec "$root/build/bench/kestrovane_warm_set" "$@"
