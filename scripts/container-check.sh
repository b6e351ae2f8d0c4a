#!/usr/bin/env bash
# Builds the service's image with podman from a Debian base made here by debootstrap (no image
# registry needed), runs it, converts corpus documents through it (a Chinese one among them),
# checks /health, its user, the drain on SIGTERM and its log, and reports the build time and the
# image's size.
#
#   scripts/container-check.sh [OPTION...]
#     --isolation oci|chroot  oci (default): podman build, podman run. chroot: for a host that
#         is itself a container or a VM whose sandbox refuses the runtime's set-up: builds with
#         chroot isolation and runs the image's file system with bubblewrap, read-only, as its
#         user in a user namespace, on a loopback port.
#     --runtime NAME          the OCI runtime podman uses (crun, runc), for build and run
#     --ulimit TYPE=SOFT:HARD limits for build and run, repeatable; podman's defaults raise
#         nofile and nproc above the host's, which a sandboxed host refuses
#     --security-opt OPT      passed to podman run, repeatable (unmask=/proc/* lets the
#         service's sandbox work, docs/deployment.md)
#     --no-build              use the image already built, if there is one
#
#   on a VM whose cgroups are in hybrid mode (crun refuses them) and whose limits are below
#   podman's defaults (docs/deployment.md), with the service's sandbox allowed:
#   scripts/container-check.sh --runtime runc --ulimit nofile=16384:16384 \
#     --ulimit nproc=16384:16384 --security-opt 'unmask=/proc/*'
#
# Needs root, podman, debootstrap, poppler-utils and curl. Not run by CI: the build takes
# longer than CI has (docs/deployment.md gives the figures).
set -euo pipefail

isolation=oci
podman=(podman)
limits=()
security=()
build=yes
while (($#)); do
  case $1 in
    --isolation) isolation=${2:?--isolation needs oci or chroot}; shift ;;
    --runtime) podman+=(--runtime "${2:?--runtime needs a name}"); shift ;;
    --ulimit) limits+=(--ulimit "${2:?--ulimit needs TYPE=SOFT:HARD}"); shift ;;
    --security-opt) security+=(--security-opt "${2:?--security-opt needs an option}"); shift ;;
    --no-build) build=no ;;
    *) echo "container-check: unknown option $1 (see the script's header)" >&2; exit 2 ;;
  esac
  shift
done
[[ $isolation == oci || $isolation == chroot ]] || { echo "container-check: --isolation oci or chroot" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
base=localhost/kestrovane-base:bookworm
image=localhost/kestrovane-serve:check
work=$(mktemp -d /var/tmp/kestrovane-container-check.XXXXXX)
service_pid=
# Named beforehand, so that a container the runtime failed to start is removed too.
container=kestrovane-check-$$
cleanup() {
  [[ $isolation == oci ]] && podman rm -f "$container" >/dev/null 2>&1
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

if [[ $build == yes ]] || ! podman image exists "$image"; then
  echo "== build"
  started=$(date +%s)
  "${podman[@]}" build --isolation "$isolation" "${limits[@]}" --build-arg BASE="$base" -t "$image" \
    -f "$root/Containerfile" "$root" >"$work/build.log" 2>&1 || fail "the build failed: $(tail -20 "$work/build.log")"
  echo "built in $(($(date +%s) - started)) s"
else
  echo "== the image built $(podman image inspect --format '{{.Created}}' "$image" | cut -d. -f1)"
fi
echo "image size $(podman image inspect --format '{{.Size}}' "$image" | awk '{printf "%.0f MB", $1 / 1e6}')"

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
  log_tail() { tail -5 "$log"; }
  user_of_service() { grep -o '(uid [0-9]*)' "$log" | head -1 | tr -dc 0-9; }
else
  # U: the home's tmpfs belongs to the image's user (podman 4.3 refuses uid= there).
  "${podman[@]}" run -d --name "$container" --read-only --tmpfs /home/kestrovane:U "${limits[@]}" \
    "${security[@]}" -p "127.0.0.1:$port:3000" "$image" --jobs 1 >/dev/null ||
    fail "podman run failed (a host that refuses the runtime's set-up: --runtime, --ulimit)"
  stop() { "${podman[@]}" stop --time 90 "$container" >/dev/null; podman logs "$container" 2>"$log" >/dev/null
           podman inspect --format '{{.State.ExitCode}}' "$container" | grep -qx 0; }
  log_tail() { "${podman[@]}" logs --tail 5 "$container" 2>&1; }
  user_of_service() { "${podman[@]}" exec "$container" id -u; }
fi

echo "== health"
for _ in $(seq 300); do
  curl -fsS "$url/health" >"$work/health.json" 2>/dev/null && break
  sleep 1
done
[[ -s $work/health.json ]] || fail "/health never came up: $(log_tail)"
python3 -c 'import json, sys; h = json.load(open(sys.argv[1])); assert h["status"] == "up", h
c = h["confinement"]; print("up; confinement:", c["level"], *(["-", c["reason"]] if c.get("reason") else []))' \
  "$work/health.json"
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
