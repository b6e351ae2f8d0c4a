#!/usr/bin/env bash
# The service's own memory while PDF tasks swell in their processes; see bench/pdf_tasks_bench.py.
# bench/pdf-tasks.sh [--max-pdf-tasks N] [--max-pdf-memory MB] [--pdf-timeout S] [--smoke]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_cli
exec python3 "$root/bench/pdf_tasks_bench.py" "$@"
