#!/usr/bin/env bash
# Builds the protocol fuzzer (clang, libFuzzer, ASan + UBSan) in the user's cache folder (or
# $KESTROVANE_FUZZ_BUILD) and runs it for SECONDS (default 60) on a copy of the seed corpus.
# Fails when libFuzzer reports anything; the input that triggered it is kept in its artifacts.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
# Outside the source tree, which may be read-only; one build folder per checkout, since a build
# folder belongs to the sources it was configured for.
checkout=$(printf '%s' "$root" | sha256sum | cut -c1-16)
build=${KESTROVANE_FUZZ_BUILD:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovane/build-fuzz-$checkout}
artifacts=$build/artifacts

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target protocol_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$artifacts"
cp "$root"/tests/fuzz/corpus/* "$work/corpus/"

# The outer timeout only guards against a fuzzer that hangs outside any input.
status=0
timeout --kill-after=10 $((seconds + 120)) "$build/tests/fuzz/protocol_fuzzer" \
  -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 -timeout=20 -detect_leaks=1 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" >"$work/log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
corpus=$(find "$work/corpus" -type f | wc -l)
if ((status != 0)); then
  tail -n 80 "$work/log"
  echo "fuzz: FAILED (exit $status) after ${runs:-?} runs; see the report above and $artifacts"
  exit 1
fi
echo "fuzz: OK, ${runs:-?} runs in ${seconds} s, no crash, leak or stray exception; corpus grew to $corpus inputs"
