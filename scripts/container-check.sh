#!/usr/bin/env bash
# Builds the service's image with podman from a Debian base made here by debootstrap (no image
# registry needed), runs it, converts corpus documents through it (a Chinese one among them),
# checks /health, its user, the drain on SIGTERM and its log, and reports the build time and the
# image's size.
#
#   scripts/container-check.sh                     # podman build, podman run
#   scripts/container-check.sh --isolation chroot  # on a host that is itself a container or a
#       VM whose sandbox refuses the runtime's set-up (cgroups, rlimits): builds with chroot
#       isolation and runs the image's file system with bubblewrap, read-only, as its user in
#       a user namespace, on a loopback port.
#
# Needs root, podman, debootstrap, poppler-utils and curl. Not run by CI: the build takes
# longer than CI has (docs/deployment.md gives the figures).
set -euo pipefail

isolation=oci
if [[ ${1:-} == --isolation ]]; then
  isolation=${2:?--isolation needs oci or chroot}
fi
root=$(cd "$(dirname "$0")/.." && pwd)
base=localhost/kestrovane-base:bookworm
image=localhost/kestrovane-serve:check
work=$(mktemp -d /var/tmp/kestrovane-container-check.XXXXXX)
service_pid=
container=
cleanup() {
  [[ -n $container ]] && podman rm -f "$container" >/dev/null 2>&1
  [[ -n $service_pid ]] && kill -KILL "$service_pid" 2>/dev/null
  [[ $isolation == chroot ]] && podman image unmount "$image" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "container-check: $*" >&2; exit 1; }

if ! podman image exists "$base"; then
  echo "== base image: debootstrap of Debian bookworm"
  debootstrap --variant=minbase bookworm "$work/base" ${DEBIAN_MIRROR:-} >"$work/debootstrap.log" ||
    fail "debootstrap failed: $(tail -3 "$work/debootstrap.log")"
  tar -C "$work/base" -c . | podman import --change 'CMD ["/bin/bash"]' - "$base" >/dev/null
  rm -rf "$work/base"
fi

echo "== build"
started=$(date +%s)
podman build --isolation "$isolation" --build-arg BASE="$base" -t "$image" -f "$root/Containerfile" "$root" \
  >"$work/build.log" 2>&1 || fail "the build failed: $(tail -20 "$work/build.log")"
echo "built in $(($(date +%s) - started)) s; image size $(podman image inspect --format '{{.Size}}' "$image" |
  awk '{printf "%.0f MB", $1 / 1e6}')"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port
log=$work/service.log
if [[ $isolation == chroot ]]; then
  image_root=$(podman image mount "$image")
  # bubblewrap, which pivots into the root rather than chrooting (a chrooted process may make
  # no user namespace, and the service's own sandbox needs one): the image's root read-only,
  # /tmp and the home writable as a read-only container has them, its user 10001 in a user
  # namespace of its own, the machine's network for a loopback port.
  bwrap --unshare-user --uid 10001 --gid 10001 --unshare-pid --unshare-ipc --unshare-uts --die-with-parent \
    --ro-bind "$image_root" / --proc /proc --dev /dev --tmpfs /tmp --tmpfs /home/kestrovane \
    --clearenv --setenv HOME /home/kestrovane --setenv PATH /usr/bin:/bin --chdir /home/kestrovane \
    /usr/bin/kestrovane serve --listen "127.0.0.1:$port" --jobs 1 2>"$log" &
  sandbox_pid=$!
  # The service: below bubblewrap and the init of its process namespace.
  for _ in $(seq 50); do
    for child in $(pgrep -P "$sandbox_pid"; pgrep -P "$(pgrep -P "$sandbox_pid" | head -1)" 2>/dev/null); do
      [[ $(readlink "/proc/$child/exe" 2>/dev/null) == */usr/bin/kestrovane ]] && service_pid=$child
    done
    [[ -n $service_pid ]] && break
    sleep 0.2
  done
  [[ -n $service_pid ]] || fail "the service did not start: $(cat "$log")"
  stop() { kill -TERM "$service_pid"; wait "$sandbox_pid"; }
  # As the service sees itself, in its user namespace.
  user_of_service() { grep -o '(uid [0-9]*)' "$log" | head -1 | tr -dc 0-9; }
else
  container=$(podman run -d --read-only --tmpfs /home/kestrovane:uid=10001,gid=10001,mode=0700 \
    -p "127.0.0.1:$port:3000" "$image" --jobs 1)
  stop() { podman stop --time 90 "$container" >/dev/null; podman logs "$container" 2>"$log" >/dev/null
           podman inspect --format '{{.State.ExitCode}}' "$container" | grep -qx 0; }
  user_of_service() { podman exec "$container" id -u; }
fi

echo "== health"
for _ in $(seq 300); do
  curl -fsS "$url/health" >"$work/health.json" 2>/dev/null && break
  sleep 1
done
[[ -s $work/health.json ]] || fail "/health never came up: $(cat "$log" 2>/dev/null | tail -5)"
python3 -c 'import json, sys; h = json.load(open(sys.argv[1])); assert h["status"] == "up", h
print("up; confinement:", h["confinement"]["level"], "-", h["confinement"]["reason"])' "$work/health.json"
[[ $(user_of_service) == 10001 ]] || fail "the service does not run as the image's user"
echo "runs as uid 10001"

echo "== conversions"
for document in chinese.docx tables.odt; do
  curl -fsS -F "files=@$root/tests/corpus/$document" -o "$work/${document%.*}.pdf" "$url/convert" ||
    fail "$document was not converted"
  pages=$(pdfinfo "$work/${document%.*}.pdf" | awk '/^Pages:/ {print $2}')
  echo "$document: $pages page(s)"
done
# The Chinese text comes out as text, drawn with the CJK font: no empty boxes.
pdffonts "$work/chinese.pdf" | grep -q "Noto.*CJK" || fail "chinese.docx has no CJK font: $(pdffonts "$work/chinese.pdf")"
pdftotext "$work/chinese.pdf" - | grep -q "这是一个用来测试" || fail "chinese.pdf lacks its Chinese text"

echo "== drain on SIGTERM"
curl -sS -o "$work/long.pdf" -w '%{http_code}' -F "files=@$root/tests/corpus/long-manual.docx" "$url/convert" \
  >"$work/long.status" &
client=$!
sleep 2
stop || fail "the service did not end with status 0 on SIGTERM"
wait "$client"
[[ $(cat "$work/long.status") == 200 ]] || fail "the request in flight got $(cat "$work/long.status")"
pdfinfo "$work/long.pdf" >/dev/null || fail "the request in flight got no PDF"
python3 - "$log" <<'EOF' || fail "the log: $(tail -5 "$log")"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
events = [line.get("event") for line in lines]
assert "listening" in events and "draining" in events and events[-1] == "stopped", events
print("the request in flight was answered 200; %d log lines, all JSON" % len(lines))
EOF
service_pid=
echo "container-check: passed"
