#!/usr/bin/env bash
# What the report of the fonts the office did not have costs next to a conversion:
#   bench/font-report-cost.sh [--rounds N] [--smoke] [--document FILE]...
# Installs what is missing and builds into build/ (as bench/run.sh does); the server is the
# benchmark's own, started and stopped by it. The report goes to standard output, progress
# and build output to standard error. --rounds N: rounds over the corpus (default 3); --smoke: one
# round on a few documents, to keep the benchmark working.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/bench/build-target.sh" kestrovane_font_report_cost
exec "$root/build/bench/kestrovane_font_report_cost" "$@"
