#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan + UBSan) in the user's cache folder (or
# $KESTROVANE_FUZZ_BUILD) and runs each on a copy of its seed corpus, SECONDS (default 60) split
# between them: protocol (the whole client against a scripted server), reader (the protocol
# reader alone), multipart (the service's multipart reader) and options (every option and field
# through the tool's and the service's readers, with values of up to 1 MiB). Fails when libFuzzer reports
# anything; the input that triggered it is kept in the artifacts folder.
set -euo pipefail
seconds=${1:-60}
targets=(protocol reader multipart options)
root=$(cd "$(dirname "$0")/.." && pwd)
# Outside the source tree, which may be read-only; one build folder per checkout, since a build
# folder belongs to the sources it was configured for.
checkout=$(printf '%s' "$root" | sha256sum | cut -c1-16)
build=${KESTROVANE_FUZZ_BUILD:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovane/build-fuzz-$checkout}
artifacts=$build/artifacts

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVANE_FUZZ=ON >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

# Each run frees a 64 KiB read buffer: AddressSanitizer's default quarantine of 256 MiB then
# costs fresh pages on every run and cuts the runs per second by two (protocol) to five (reader). 16 MiB still holds every
# block freed within a run, which is where a use after free would be.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"
share=$((seconds / ${#targets[@]}))
((share > 0)) || share=1

failed=0
for target in "${targets[@]}"; do
  corpus=$work/$target
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$target"/* "$corpus/"
  # The outer timeout only guards against a fuzzer that hangs outside any input.
  status=0
  timeout --kill-after=10 $((share + 120)) "$build/tests/fuzz/${target}_fuzzer" \
    -max_total_time="$share" -rss_limit_mb=2048 -max_len=4096 -timeout=20 -detect_leaks=1 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n 1)
  inputs=$(find "$corpus" -type f | wc -l)
  if ((status != 0)); then
    tail -n 80 "$work/$target.log"
    echo "fuzz $target: FAILED (exit $status) after ${runs:-?} runs; see the report above and $artifacts"
    failed=1
  else
    echo "fuzz $target: OK, ${runs:-?} runs in $share s, no crash, leak or stray exception; corpus grew to $inputs inputs"
  fi
done
exit "$failed"
