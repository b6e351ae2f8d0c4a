#!/usr/bin/env bash
# The tool of this checkout against the tool of an earlier revision, on the same documents and
# the same office server, side by side: bench/against-revision.sh REVISION [--rounds N] [DOCUMENT]...
# Builds REVISION's tool in a worktree of its own, starts one office server for both, then runs
# each tool on the whole batch in turn (interleaved, the order switching every round) and
# reports the medians of the wall time and of the tool's own CPU time (user and system), and
# their ratios (this checkout / REVISION). The office's work is the same for both; what differs
# is the client. Default batch: ten documents of several kinds from the corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: bench/against-revision.sh REVISION [--rounds N] [DOCUMENT]..."
(($#)) || { echo "$usage" >&2; exit 2; }
revision="$1"; shift
rounds=5
documents=()
while (($#)); do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) documents+=("$(realpath "$1")"); shift ;;
  esac
done
if ((${#documents[@]} == 0)); then
  for name in tables.docx word97.doc small.xlsx colors.rtf slides-image.odp functions.ods three-slides.pptx \
              image.odt french-poem-notes.odt unicode-headers-footers.docx; do
    documents+=("$root/tests/corpus/$name")
  done
fi

"$root/bench/build-target.sh" kestrovane_cli

work="$(mktemp -d)"
chmod 700 "$work"
office=""
cleanup() {
  if [[ -n "$office" ]]; then
    kill "$office" 2>/dev/null || true
    wait "$office" 2>/dev/null || true
  fi
  git -C "$root" worktree remove --force "$work/revision" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$work/revision" "$revision" >&2
cmake -S "$work/revision" -B "$work/revision/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/revision/build" --target kestrovane_cli >&2
# The program is built in app/; a revision from before that, in cli/.
program() { for folder in app cli; do [[ -x "$1/build/$folder/kestrovane" ]] && { echo "$1/build/$folder/kestrovane"; return; }; done; }
declare -A tools=([current]="$(program "$root")" [revision]="$(program "$work/revision")")

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
soffice --headless --invisible --norestore --nologo "-env:UserInstallation=file://$work/profile" \
  "--accept=socket,host=127.0.0.1,port=$port;urp;" >"$work/office.log" 2>&1 &
office=$!
for _ in $(seq 600); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done

# One run of a tool on the batch: "wall user+system" in seconds.
run() {
  local out="$work/out-$1"
  rm -rf "$out"
  mkdir "$out"
  /usr/bin/time -f "%e %U %S" -o "$work/time" \
    "${tools[$1]}" convert --server "127.0.0.1:$port" --outdir "$out" "${documents[@]}" >/dev/null 2>"$work/errors" ||
    { cat "$work/errors" >&2; echo "the $1 tool failed" >&2; exit 1; }
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time"
}

run current >/dev/null  # the server's first loads of each kind, for neither tool
declare -A wall cpu
for ((round = 1; round <= rounds; round++)); do
  order=(current revision)
  ((round % 2 == 0)) && order=(revision current)
  for tool in "${order[@]}"; do
    read -r w c < <(run "$tool")
    wall[$tool]+="$w "
    cpu[$tool]+="$c "
    echo "round $round $tool: ${w} s wall, ${c} s tool CPU" >&2
  done
done

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "${#documents[@]} documents, $rounds rounds, medians; this checkout against $(git -C "$root" rev-parse --short "$revision")"
for tool in revision current; do
  printf "%-9s wall %7.3f s   tool CPU %7.3f s\n" "$tool" "$(median <<<"${wall[$tool]}")" "$(median <<<"${cpu[$tool]}")"
done
awk -v a="$(median <<<"${wall[current]}")" -v b="$(median <<<"${wall[revision]}")" \
    -v c="$(median <<<"${cpu[current]}")" -v d="$(median <<<"${cpu[revision]}")" \
  'BEGIN { printf "ratio     wall %7.3f     tool CPU %7.3f   (this checkout / revision)\n", a / b, c / d }'
