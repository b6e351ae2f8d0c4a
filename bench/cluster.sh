#!/usr/bin/env bash
# Replicas of kestrovane serve behind HAProxy, in network namespaces of the benchmark's own:
# documents per second with 1 and 2 replicas and with 1 replica of two office servers, and the
# latency that HAProxy adds. bench/cluster.sh [--smoke]. Needs root; says so and stops otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_cli
status=0
"$root/scripts/cluster-rehearsal.sh" --bench "$@" || status=$?
# Skipped (no root, no namespaces): the message is out; nothing to measure here.
((status == 77)) && exit 0
exit "$status"
