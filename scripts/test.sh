#!/usr/bin/env bash
# Everything a fresh machine needs to run every test: installs what is missing, builds, runs
# the unit tests and the real-server tests (each test program starts and stops its own office
# server), builds a project of someone else's against the installed library, builds the Debian
# packages and installs them in a throw-away root, runs the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, one round of the
# benchmarks, a bounded smoke run of each fuzzer, and last the machine's own office as other
# users, which the run must leave working.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every test that skips adds a line here (tests/support/Skip.h); the run lists them at its end,
# whichever way it ends.
export KESTROVANE_SKIP_LOG=${KESTROVANE_SKIP_LOG:-$(mktemp /tmp/kestrovane-skips-XXXXXX)}
list_skips() {
  echo "== skipped tests"
  if [[ -s $KESTROVANE_SKIP_LOG ]]; then cat "$KESTROVANE_SKIP_LOG"; else echo "none"; fi
}
trap list_skips EXIT

scripts/install-deps.sh
jobs=$(nproc)

# A fresh machine, rehearsed under CI: the office's shared extension cache, which the first
# office to start makes with the modes of its umask, goes, so that the tests' offices make it
# as on a machine where no office has run yet. Only while it holds no shared extension.
if [[ -n ${CI:-} && $(id -u) == 0 ]] && cache=$(readlink -e /usr/lib/libreoffice/share/uno_packages/cache); then
  if [[ ! -e $cache/uno_packages ]]; then
    echo "== fresh machine: no office has made $cache/uno_packages yet"
  elif [[ -z $(find "$cache" -mindepth 1 ! -path "$cache/uno_packages" ! -path "$cache/uno_packages/stamp.sys") ]]; then
    rm -rf "$cache/uno_packages"
    echo "== fresh machine: removed $cache/uno_packages, which the tests' first office makes anew"
  else
    echo "== fresh machine: kept $cache, which holds shared extensions"
  fi
fi

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== tests (unit and real server)"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the installed library from another project (static and shared)"
scripts/consumer-check.sh

echo "== the Debian packages: built, lintian, installed in a throw-away root"
scripts/package-check.sh

echo "== benchmark smoke runs (one round, one document)"
bench/run.sh --smoke >/dev/null
bench/one-shot.sh --rounds 1 >/dev/null
bench/throughput.sh --smoke >/dev/null
bench/sandbox-cost.sh --smoke >/dev/null
bench/warm-set.sh --smoke >/dev/null
bench/service.sh --smoke >/dev/null
bench/pdf-tasks.sh --smoke >/dev/null
bench/latency.sh --smoke >/dev/null
bench/cluster.sh --smoke >/dev/null
bench/font-report-cost.sh --smoke >/dev/null

echo "== unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVANE_SANITIZE=ON -DKESTROVANE_DEMO=OFF >/dev/null
cmake --build build-asan -j "$jobs" --target unit_tests
ctest --test-dir build-asan --output-on-failure -L unit -j "$jobs"

echo "== fuzz smoke run"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

# Last, once every office of the run has come and gone.
echo "== the machine's own office for its other users"
if [[ $(id -u) == 0 ]]; then
  scripts/office-for-others.sh
else
  build/tests/may-skip office-for-others not-root "only root can run the office as other users" || exit 1
  echo "skipped: only root can run the office as other users"
fi
