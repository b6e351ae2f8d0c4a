#!/usr/bin/env bash
# The benchmark in one command: bench/run.sh [--rounds N] [--smoke] [--document FILE]...
# Installs what is missing and builds into build/ (as scripts/kestrovane does), then measures
# on a private office server that the benchmark starts and stops. The report goes to standard
# output, progress and build output to standard error. --rounds N: interleaved rounds (default
# 3); --smoke: one round on one small document, to keep the benchmark working; --document FILE:
# only these documents of the corpus (repeatable), for more rounds where a figure is close.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_bench
if ! command -v python3 >/dev/null; then
  echo "bench/run.sh: python3 is needed to generate the large inputs (apt-get install python3)" >&2
  exit 1
fi
exec "$root/build/bench/kestrovane_bench" "$@"
