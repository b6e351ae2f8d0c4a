#!/usr/bin/env bash
# Replicas of `kestrovane serve` behind HAProxy, on this machine: each replica in a network
# namespace of its own (10.77.0.11, .12, ... on a bridge at 10.77.0.1), HAProxy on 127.0.0.1.
#
#   scripts/cluster-rehearsal.sh [--replicas N] [--short] [--tool PATH]
#   scripts/cluster-rehearsal.sh --bench [--smoke] [--tool PATH]
#
# The rehearsal checks, under a bounded load of a small document:
#   a. a rolling restart of every replica (SIGTERM, exit, start, ready) loses no request;
#   b. a replica killed with SIGKILL loses at most what it had in flight, and HAProxy marks it down;
#   c. a replica whose office server is kept dead goes unready and gets no traffic;
#   d. `kestrovane convert` with a --server in each of two namespaces converts every document
#      when one of the two hosts is killed during the run.
# --short: fewer requests (the ctest test). --bench: documents per second with 1 and 2 replicas
# and with 1 replica of two servers, and the latency that HAProxy adds; --smoke: few requests.
# Needs root (network namespaces) and haproxy; exits 77 when it cannot have namespaces.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

replicas=2 short=0 bench=0 smoke=0
tool="$root/build/app/kestrovane"
while (($#)); do
  case "$1" in
    --replicas) replicas="$2"; shift ;;
    --short) short=1 ;;
    --bench) bench=1 ;;
    --smoke) smoke=1 ;;
    --tool) tool="$2"; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "cluster-rehearsal: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
((replicas >= 2 || bench)) || { echo "cluster-rehearsal: a rolling restart needs --replicas 2 or more" >&2; exit 2; }

# Run as a test, the test's rule decides whether a skip may pass (tests/support/Skip.h).
skip() {
  echo "cluster-rehearsal: skipped: $2" >&2
  [[ -z ${KESTROVANE_MAY_SKIP:-} ]] || "$KESTROVANE_MAY_SKIP" cluster_rehearsal "$1" "$2" || exit 1
  exit 77
}
[[ $(id -u) == 0 ]] || skip not-root "network namespaces need root"
command -v haproxy >/dev/null || { echo "cluster-rehearsal: haproxy is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[[ -x $tool ]] || { echo "cluster-rehearsal: no program at $tool; build it first" >&2; exit 1; }

small="$root/examples/harbour-survey.rtf"
prefix=kvc
subnet=10.77.0
bridge=$prefix-br
port=3000
log() { echo "[$(date +%T)] $*"; }
fail() { echo "cluster-rehearsal: FAILED: $*" >&2; exit 1; }

# One rehearsal at a time on a machine: the namespaces' names and addresses are fixed, and what
# a killed earlier run left of them is removed here.
exec 9>/run/lock/kestrovane-cluster-rehearsal.lock
flock 9
for ns in $(ip netns list | awk '{print $1}' | grep "^$prefix-" || true); do ip netns del "$ns"; done
ip link del "$bridge" 2>/dev/null || true

work=$(mktemp -d /tmp/kestrovane-cluster-XXXXXX)
declare -A replica_pid=()
haproxy_pid=""
started_pids=()

descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# Everything this run started, by its process id, then the namespaces and the bridge.
cleanup() {
  local pid ns pids=()
  for pid in "${replica_pid[@]}" ${haproxy_pid:+"$haproxy_pid"} ${started_pids[@]+"${started_pids[@]}"}; do
    pids+=("$pid" $(descendants "$pid"))
  done
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-" || true); do
    pids+=($(ip netns pids "$ns"))
  done
  if ((${#pids[@]})); then
    kill -KILL "${pids[@]}" 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-" || true); do ip netns del "$ns"; done
  ip link del "$bridge" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

address() { echo "$subnet.$((10 + $1))"; }

# The test's own hosts: namespace i has address() i, on a bridge to the root namespace.
make_hosts() {
  ip netns add "$prefix-probe" 2>/dev/null || skip no-network-namespaces "'ip netns add' is not permitted here"
  ip netns del "$prefix-probe"
  ip link add "$bridge" type bridge
  ip addr add "$subnet.1/24" dev "$bridge"
  ip link set "$bridge" up
  local i
  for ((i = 1; i <= $1; i++)); do
    ip netns add "$prefix-$i"
    ip link add "$prefix-h$i" type veth peer name "$prefix-n$i"
    ip link set "$prefix-n$i" netns "$prefix-$i"
    ip link set "$prefix-h$i" master "$bridge" up
    ip -n "$prefix-$i" link set lo up
    ip -n "$prefix-$i" addr add "$(address "$i")/24" dev "$prefix-n$i"
    ip -n "$prefix-$i" link set "$prefix-n$i" up
  done
}

# Replica i in namespace i, with the options given (default: one office server of its own).
start_replica() {
  local i=$1
  shift
  local options=("$@")
  ((${#options[@]})) || options=(--jobs 1)
  mkdir -p "$work/r$i/tmp"
  ip netns exec "$prefix-$i" env TMPDIR="$work/r$i/tmp" \
    "$tool" serve --listen "$(address "$i"):$port" --drain-timeout 60 "${options[@]}" 2>>"$work/r$i/log" &
  replica_pid[$i]=$!
}

health_status() { curl -s -o /dev/null -w '%{http_code}' --max-time 5 "http://$(address "$1"):$port/health" || true; }

wait_ready() {
  local i=$1 deadline=$((SECONDS + 300))
  until [[ $(health_status "$i") == 200 ]]; do
    kill -0 "${replica_pid[$i]}" 2>/dev/null || fail "replica $i ended: $(tail -5 "$work/r$i/log")"
    ((SECONDS < deadline)) || fail "replica $i not ready in 300 s"
    sleep 0.3
  done
}

# SIGTERM, then its exit status.
stop_replica() {
  local i=$1 status=0
  kill -TERM "${replica_pid[$i]}"
  wait "${replica_pid[$i]}" || status=$?
  unset "replica_pid[$i]"
  return "$status"
}

haproxy_port=""
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# HAProxy from deploy/haproxy.cfg, in front of the replicas named.
start_haproxy() {
  local i servers=""
  for i in "$@"; do servers+="    server r$i $(address "$i"):$port"$'\n'; done
  stop_haproxy
  haproxy_port=$(free_port)
  python3 - "$root/deploy/haproxy.cfg" "$work/haproxy.cfg" "127.0.0.1:$haproxy_port" "$work/haproxy.sock" "$servers" <<'EOF'
import sys
template, target, listen, socket_path, servers = sys.argv[1:]
text = open(template).read().replace("@LISTEN@", listen).replace("@STATS_SOCKET@", socket_path)
open(target, "w").write(text.replace("@SERVERS@\n", servers))
EOF
  haproxy -c -q -f "$work/haproxy.cfg"
  haproxy -db -f "$work/haproxy.cfg" 2>>"$work/haproxy.log" &
  haproxy_pid=$!
  for i in "$@"; do wait_in_rotation "$i" UP >/dev/null; done
}

stop_haproxy() {
  [[ -n $haproxy_pid ]] || return 0
  kill -TERM "$haproxy_pid"
  wait "$haproxy_pid" || true
  haproxy_pid=""
}

# An answer of HAProxy's stats socket to the command given.
haproxy_command() {
  python3 - "$work/haproxy.sock" "$1" <<'EOF'
import socket, sys
with socket.socket(socket.AF_UNIX) as connection:
    connection.connect(sys.argv[1])
    connection.sendall(sys.argv[2].encode() + b"\n")
    while chunk := connection.recv(65536):
        sys.stdout.write(chunk.decode())
EOF
}

# A field of replica i's line in HAProxy's `show stat` (status, scur, stot, ...).
stat_field() {
  haproxy_command "show stat" | python3 -c '
import csv, sys
for row in csv.DictReader(sys.stdin.read().lstrip("# ").splitlines()):
    if row["pxname"] == "replicas" and row["svname"] == sys.argv[1]:
        print(row[sys.argv[2]])' "r$1" "$2"
}

# Waits until HAProxy has replica i UP or DOWN; prints how long that took, in seconds.
wait_in_rotation() {
  local i=$1 state=$2 began=$EPOCHREALTIME deadline=$((SECONDS + 60))
  until [[ $(stat_field "$i" status 2>/dev/null) == "$state"* ]]; do
    ((SECONDS < deadline)) || fail "HAProxy did not mark replica $i $state within 60 s"
    sleep 0.1
  done
  python3 -c "print('%.1f' % ($EPOCHREALTIME - $began))"
}

dispatched() {
  local i total=0
  for i in "${!replica_pid[@]}"; do total=$((total + $(stat_field "$i" stot))); done
  echo "$total"
}

# A bounded load in the background: up to $2 requests from $3 clients, until the stop file.
start_load() {
  local name=$1 before
  rm -f "$work/stop"
  before=$(dispatched)
  python3 "$root/scripts/cluster_load.py" --target "127.0.0.1:$haproxy_port" --document "$small" \
    --requests "$2" --concurrency "$3" --stop-file "$work/stop" --report "$work/load-$name.jsonl" \
    --sample "$work/sample-$name.pdf" >"$work/load-$name.json" &
  load_pid=$!
  # The load is under way before anything happens to the replicas.
  until (($(dispatched) > before)); do sleep 0.2; done
  sleep 2
}

summary() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/load-$1.json" "$2"; }

# Stops the load and checks one of its PDFs for real.
finish_load() {
  touch "$work/stop"
  wait "$load_pid"
  log "load $1: $(cat "$work/load-$1.json")"
  (($(summary "$1" converted) > 0)) || fail "load $1: nothing converted"
  pdftotext "$work/sample-$1.pdf" - | grep -q "Harbour" || fail "load $1: the PDF lacks the document's text"
}

office_processes() {
  local pid
  for pid in $(descendants "${replica_pid[$1]}"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == soffice.bin ]] && echo "$pid"
  done
  return 0
}

# A load that runs to its end: name, target, requests, clients, and --health or not.
run_load() {
  python3 "$root/scripts/cluster_load.py" --target "$2" --document "$small" --requests "$3" --concurrency "$4" \
    --report "$work/load-$1.jsonl" --sample "$work/sample-$1.pdf" "${@:5}" >"$work/load-$1.json"
  (($(summary "$1" failed) == 0)) || fail "load $1: $(cat "$work/load-$1.json")"
}

per_server_limit=$(sed -n 's/.*default-server.* maxconn \([0-9]*\).*/\1/p' "$root/deploy/haproxy.cfg")

wait_port() {
  local deadline=$((SECONDS + 180))
  until (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; do
    ((SECONDS < deadline)) || fail "nothing listens on $1:$2"
    sleep 0.5
  done
}

check_server_list() {
  log "d. kestrovane convert --server in two hosts, one killed during the run"
  local i inputs=() status
  for i in 1 2; do
    ip netns exec "$prefix-$i" soffice --headless --invisible --nologo --norestore --nodefault \
      "-env:UserInstallation=file://$work/office-$i" "--accept=socket,host=$(address "$i"),port=2002;urp;" \
      >/dev/null 2>&1 &
    started_pids+=($!)
  done
  for i in 1 2; do wait_port "$(address "$i")" 2002; done
  for name in tables.docx colors.rtf small.xlsx image.odt three-slides.pptx word97.doc; do
    inputs+=("$root/tests/corpus/$name")
  done
  inputs+=("$small")
  convert() {
    "$tool" convert -q --server "$(address 1):2002" --server "$(address 2):2002" --outdir "$work/$1" "${inputs[@]}"
  }
  convert d-both &
  local convert_pid=$!
  until compgen -G "$work/d-both/*.pdf" >/dev/null; do
    kill -0 "$convert_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL $(ip netns pids "$prefix-2") 2>/dev/null || true
  status=0
  wait "$convert_pid" 2>/dev/null || status=$?
  ((status == 0)) || fail "d: the run with a host killed during it ended $status"
  status=0
  convert d-one || status=$?
  ((status == 0)) || fail "d: the run with a host already dead ended $status"
  for out in d-both d-one; do
    for input in "${inputs[@]}"; do
      local pdf="$work/$out/$(basename "${input%.*}").pdf"
      pdfinfo "$pdf" | grep -q '^Pages: *[1-9]' || fail "d: no PDF with pages for $(basename "$input") in $out"
    done
  done
  grep -q Harbour <(pdftotext "$work/d-one/harbour-survey.pdf" -) || fail "d: the PDF lacks the document's text"
  kill -KILL $(ip netns pids "$prefix-1") 2>/dev/null || true
  wait 2>/dev/null || true
  log "d. ${#inputs[@]} documents converted twice, with host 2 killed during the first run and dead for the second"
}

check_rolling_restart() {
  log "a. rolling restart of every replica under load"
  start_load a "$1" "$2"
  local i took
  for i in $(seq 1 "$replicas"); do
    stop_replica "$i" || fail "a: replica $i ended with status $? after SIGTERM"
    start_replica "$i"
    wait_ready "$i"
    took=$(wait_in_rotation "$i" UP)
    log "a. replica $i restarted; in rotation again after $took s"
  done
  sleep 2
  finish_load a
  (($(summary a failed) == 0)) || fail "a: requests lost during the rolling restart"
}

check_killed_replica() {
  log "b. replica 1 killed with SIGKILL under load"
  start_load b "$1" "$2"
  local in_flight host down
  in_flight=$(stat_field 1 scur)
  # The host's end: the service and its office servers.
  host=("${replica_pid[1]}" $(descendants "${replica_pid[1]}"))
  kill -KILL "${host[@]}"
  down=$(wait_in_rotation 1 DOWN)
  wait "${replica_pid[1]}" 2>/dev/null || true
  unset "replica_pid[1]"
  sleep 3
  finish_load b
  log "b. $in_flight request(s) in flight on replica 1 when it was killed; HAProxy marked it down after $down s"
  (($(summary b failed) <= per_server_limit)) ||
    fail "b: more requests failed than replica 1 can hold at once ($per_server_limit)"
  start_replica 1
  wait_ready 1
  wait_in_rotation 1 UP >/dev/null
}

check_dead_office() {
  log "c. replica 1 with its office server kept dead"
  local status served took pid
  [[ -n $(office_processes 1) ]] || fail "c: replica 1 shows no office server to kill"
  kill_office() { for pid in $(office_processes 1); do kill -KILL "$pid" 2>/dev/null || true; done; }
  kill_office
  # More often than a server starts (a fifth of a second now that its profile knows the version).
  (while :; do
    kill_office
    sleep 0.02
  done) &
  local killer=$!
  started_pids+=("$killer")
  # The replica learns that its server is gone from the next document, not while idle: that
  # document goes to it directly here, not through HAProxy.
  status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 300 -F "files=@$small" "http://$(address 1):$port/convert" || true)
  log "c. a document sent to replica 1 directly: $status"
  [[ $(health_status 1) == 503 ]] || fail "c: replica 1 answers /health $(health_status 1) without an office server"
  took=$(wait_in_rotation 1 DOWN)
  log "c. HAProxy marked replica 1 down after $took s"
  served=$(stat_field 1 stot)
  start_load c "$1" "$2"
  sleep 3
  finish_load c
  (($(summary c failed) == 0)) || fail "c: requests lost while replica 1 had no office server"
  (($(stat_field 1 stot) == served)) || fail "c: HAProxy sent requests to replica 1 while it was unready"
  [[ $(health_status 1) == 503 ]] || fail "c: replica 1 became ready while its office server was kept dead"
  kill "$killer"
  wait "$killer" 2>/dev/null || true
  wait_ready 1
  took=$(wait_in_rotation 1 UP)
  log "c. replica 1 ready again once its office server may run; in rotation after $took s"
}

rehearse() {
  local cap=2000 clients=4
  ((short)) && cap=600 clients=3
  make_hosts "$replicas"
  check_server_list
  local i
  for i in $(seq 1 "$replicas"); do start_replica "$i"; done
  for i in $(seq 1 "$replicas"); do wait_ready "$i"; done
  start_haproxy $(seq 1 "$replicas")
  log "HAProxy on 127.0.0.1:$haproxy_port in front of $replicas replicas"
  check_rolling_restart "$cap" "$clients"
  check_killed_replica "$cap" "$clients"
  check_dead_office "$cap" "$clients"
  log "passed: a, b, c, d"
}

# p50 and p99 in ms of the latencies of the loads named.
latency() {
  python3 - "$@" <<'EOF'
import json, sys
values = sorted(json.loads(line)["seconds"] for path in sys.argv[1:] for line in open(path))
at = lambda fraction: values[min(len(values) - 1, int(round(fraction * (len(values) - 1))))] * 1e3
print("%.2f %.2f" % (at(0.5), at(0.99)))
EOF
}

# The replicas named take requests from HAProxy; the others are left out (maintenance).
only() {
  local i
  for i in "${!replica_pid[@]}"; do
    if [[ " $* " == *" $i "* ]]; then
      haproxy_command "set server replicas/r$i state ready" >/dev/null
    else
      haproxy_command "set server replicas/r$i state maint" >/dev/null
    fi
  done
}

median() { python3 -c 'import statistics, sys; print("%.2f" % statistics.median(float(v) for v in sys.argv[1:]))' "$@"; }

# 1 × 1, 2 × 1 and 1 × 2 (replicas × office servers) are replica 1, replicas 1 and 2, and
# replica 3 of one HAProxy, all running all along, in interleaved rounds.
benchmark() {
  local count=100 rounds=3 each=40 clients=4 direct="$(address 1):$port" balanced round i
  ((smoke)) && count=12 rounds=1 each=5
  make_hosts 3
  # No planned replacement of a server in the middle of a round: a replica with one server is
  # unready while it starts again, and alone in rotation it would leave HAProxy with none.
  start_replica 1 --jobs 1 --restart-after 0
  start_replica 2 --jobs 1 --restart-after 0
  start_replica 3 --jobs 2 --restart-after 0
  for i in 1 2 3; do wait_ready "$i"; done
  start_haproxy 1 2 3
  balanced="127.0.0.1:$haproxy_port"
  for i in 1 2 3; do run_load "warm-$i" "$(address "$i"):$port" 10 2; done
  local one=() two=() double=() files=()
  for ((round = 1; round <= rounds; round++)); do
    only 1
    run_load "one-$round" "$balanced" "$count" "$clients"
    only 1 2
    run_load "two-$round" "$balanced" "$count" "$clients"
    only 3
    run_load "double-$round" "$balanced" "$count" "$clients"
    one+=("$(summary "one-$round" per_second)")
    two+=("$(summary "two-$round" per_second)")
    double+=("$(summary "double-$round" per_second)")
    # One request at a time on replica 1, directly and through HAProxy.
    only 1
    run_load "direct-$round" "$direct" "$each" 1
    run_load "balanced-$round" "$balanced" "$each" 1
    run_load "direct-health-$round" "$direct" "$each" 1 --health
    run_load "balanced-health-$round" "$balanced" "$each" 1 --health
  done
  local kind way
  declare -A lat
  for kind in "" health-; do
    for way in direct balanced; do
      files=()
      for ((round = 1; round <= rounds; round++)); do files+=("$work/load-$way-$kind$round.jsonl"); done
      lat[$way-$kind]=$(latency "${files[@]}")
    done
  done
  local one_rate two_rate double_rate
  one_rate=$(median "${one[@]}") two_rate=$(median "${two[@]}") double_rate=$(median "${double[@]}")
  echo "# replicas of kestrovane serve behind HAProxy; $(nproc) cores; $(date -u +%F); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "# $(basename "$small"), $count requests from $clients clients a round; medians of $rounds interleaved rounds"
  echo
  echo "| replicas × office servers | documents/s |"
  echo "|---|---:|"
  echo "| 1 × 1 | $one_rate |"
  echo "| 2 × 1 | $two_rate |"
  echo "| 1 × 2 | $double_rate |"
  python3 -c "import sys; print('\n2 × 1 against 1 × 2: %.2f (goal: 0.9 or more)' % (float(sys.argv[1]) / float(sys.argv[2])))" \
    "$two_rate" "$double_rate"
  echo
  echo "one request at a time on one replica, $((rounds * each)) of each, interleaved; p50 and p99 in ms:"
  echo
  echo "| request | direct p50 | p99 | through HAProxy p50 | p99 | added p50 | added p99 |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  local label
  for kind in "" health-; do
    label="POST /convert $(basename "$small")"
    [[ -z $kind ]] || label="GET /health"
    python3 -c "
import sys
d50, d99, b50, b99 = (float(v) for v in sys.argv[2:])
print('| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |' % (sys.argv[1], d50, d99, b50, b99, b50 - d50, b99 - d99))" \
      "$label" ${lat[direct-$kind]} ${lat[balanced-$kind]}
  done
  echo
  echo "goal: HAProxy adds under 2 ms at p50"
}

if ((bench)); then benchmark; else rehearse; fi
