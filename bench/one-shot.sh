#!/usr/bin/env bash
# One document from the command line, as most users convert: bench/one-shot.sh [--rounds N] [DOCUMENT]
# Side by side and interleaved in each round: the office's own one-shot command
# (soffice --headless --convert-to pdf, with a profile kept between its runs, as a user's own
# would be), the tool's very first run (no server running, no prepared profile), its first run
# with the prepared profile that the very first one left (a user's second run ever, or the
# first of a later session), and its repeated run (the warm server of the last). Medians go to
# standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=5
document="$root/tests/corpus/tables.docx"
while (($#)); do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    *) document="$1"; shift ;;
  esac
done

"$root/bench/build-target.sh" kestrovane_cli
tool="$root/build/app/kestrovane"

work="$(mktemp -d)"
chmod 700 "$work"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap '"$tool" server stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if "$tool" server status >/dev/null && (exec 3<>/dev/tcp/127.0.0.1/8100) 2>/dev/null; then
  echo "bench/one-shot.sh: something listens on 127.0.0.1:8100; the tool would use it" >&2
  exit 1
fi

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

declare -a office fresh first repeated
for ((round = 1; round <= rounds; round++)); do
  office+=("$(seconds soffice --headless "-env:UserInstallation=file://$work/office-profile" \
    --convert-to pdf --outdir "$work/office" "$document")")
  "$tool" server stop >/dev/null
  rm -rf "$XDG_CACHE_HOME/kestrovane/office-profile"
  fresh+=("$(seconds "$tool" convert -q -o "$work/fresh.pdf" "$document")")
  "$tool" server stop >/dev/null
  first+=("$(seconds "$tool" convert -q -o "$work/first.pdf" "$document")")
  repeated+=("$(seconds "$tool" convert -q -o "$work/repeated.pdf" "$document")")
  echo "round $round: office ${office[-1]} s, tool very first ${fresh[-1]} s, first ${first[-1]} s," \
    "repeated ${repeated[-1]} s" >&2
done
office_median=$(printf '%s\n' "${office[@]}" | median)
fresh_median=$(printf '%s\n' "${fresh[@]}" | median)
first_median=$(printf '%s\n' "${first[@]}" | median)
repeated_median=$(printf '%s\n' "${repeated[@]}" | median)
echo "One document ($(basename "$document")), $rounds interleaved rounds, medians:"
printf '| %-48s | %8s | %s |\n' "" "seconds" "vs the office's own command"
printf '| %-48s | %8.3f | %s |\n' "soffice --convert-to pdf (kept profile)" "$office_median" "1"
printf '| %-48s | %8.3f | %s |\n' "kestrovane convert, very first run" "$fresh_median" "$(ratio "$fresh_median" "$office_median")"
printf '| %-48s | %8.3f | %s |\n' "kestrovane convert, first run (prepared profile)" "$first_median" "$(ratio "$first_median" "$office_median")"
printf '| %-48s | %8.3f | %s |\n' "kestrovane convert, repeated (warm server)" "$repeated_median" "$(ratio "$repeated_median" "$office_median")"
