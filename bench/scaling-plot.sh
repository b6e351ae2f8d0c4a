#!/usr/bin/env bash
# The scaling curve of a throughput report, as a PNG: bench/throughput.sh --curve | tee report.md;
# bench/scaling-plot.sh PNG < report.md. Documents per second and the efficiency (the gain over one
# server, per server) against the servers, with the line of a perfect gain.
set -euo pipefail
(($# == 1)) || { echo "usage: bench/scaling-plot.sh PNG < REPORT" >&2; exit 2; }
data="$(mktemp)"
trap 'rm -f "$data"' EXIT
# The rows of the table: | servers | documents/s | vs 1 | efficiency | ...
awk -F'|' '$2 ~ /^ *[0-9]+ *$/ { print $2, $3, $5 }' >"$data"
[[ -s "$data" ]] || { echo "bench/scaling-plot.sh: no table of servers in the report" >&2; exit 1; }
one="$(awk 'NR == 1 { print $2 }' "$data")"
gnuplot <<PLOT
set terminal pngcairo size 800,480 font "DejaVu Sans,10"
set output "$1"
set title "Documents per second through a pool of N office servers"
set xlabel "servers"
set ylabel "documents per second"
set y2label "efficiency (gain over 1 server, per server)"
set y2range [0:1.1]
set y2tics 0.1
set ytics nomirror
set key right bottom box opaque
set grid
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "measured", \\
     "$data" using 1:(\$1 * $one) with lines dt 2 title "perfect gain", \\
     "$data" using 1:3 axes x1y2 with linespoints lw 2 pt 5 title "efficiency"
PLOT
