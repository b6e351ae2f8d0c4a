#!/usr/bin/env bash
# Everything a fresh machine needs to run every test: installs what is missing, builds, runs
# the unit tests and the real-server tests (each test program starts and stops its own office
# server), builds a project of someone else's against the installed library, runs the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, one round of the
# benchmarks, and a bounded smoke run of both fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== tests (unit and real server)"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the installed library from another project (static and shared)"
scripts/consumer-check.sh

echo "== benchmark smoke runs (one round, one document)"
bench/run.sh --smoke >/dev/null
bench/one-shot.sh --rounds 1 >/dev/null
bench/throughput.sh --smoke >/dev/null
bench/sandbox-cost.sh --smoke >/dev/null
bench/warm-set.sh --smoke >/dev/null
bench/service.sh --smoke >/dev/null
bench/pdf-tasks.sh --smoke >/dev/null
bench/cluster.sh --smoke >/dev/null

echo "== unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVANE_SANITIZE=ON -DKESTROVANE_DEMO=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target unit_tests
ctest --test-dir build-asan --output-on-failure -L unit -j "$jobs"

echo "== fuzz smoke run"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
