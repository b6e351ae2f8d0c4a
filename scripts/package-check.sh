#!/usr/bin/env bash
# Builds the Debian packages from a clean copy of the committed tree with dpkg-buildpackage,
# checks them with lintian, and installs them with apt-get into a throw-away Debian root made
# by debootstrap, where nothing of this machine's is: there the README's main job converts,
# systemd-analyze verifies the unit, the service runs as its unit runs it (same user, same
# settings) and converts, and a project of someone else's builds against the development
# package through find_package and through pkg-config. Needs root and Debian's package mirror.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Everything mounted below the throw-away root goes with this mount namespace.
if [[ -z ${KESTROVANE_PACKAGE_CHECK_NS:-} ]]; then
  exec unshare --mount --propagation private env KESTROVANE_PACKAGE_CHECK_NS=1 "$0" "$@"
fi
work="$(mktemp -d /var/tmp/kestrovane-package.XXXXXX)"
chroot_dir="$work/root"
cleanup() {
  umount -R "$chroot_dir" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "-- dpkg-buildpackage"
mkdir "$work/build"
git -C "$root" archive --prefix=kestrovane/ HEAD | tar -x -C "$work/build"
(cd "$work/build/kestrovane" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
debs=("$work"/build/kestrovane_*.deb "$work"/build/kestrovane-dev_*.deb)
ls "${debs[@]}" | xargs -n1 basename

echo "-- lintian"
lintian --fail-on error,warning "$work"/build/kestrovane_*.changes || fail "lintian reports errors or warnings"

echo "-- install into a throw-away root"
# The mirror this machine's apt takes Debian's packages from, and its sources for the root.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
  awk '$2 == "bookworm" { print $1; exit }')
[[ -n $mirror ]] || fail "no mirror of Debian 12 in apt's sources (run apt-get update)"
debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
rm -f "$chroot_dir/etc/apt/sources.list"
cp -a /etc/apt/sources.list.d/. "$chroot_dir/etc/apt/sources.list.d/"
[[ ! -e /etc/apt/sources.list ]] || cp /etc/apt/sources.list "$chroot_dir/etc/apt/"
mount --bind "$chroot_dir" "$chroot_dir"
mount --rbind /dev "$chroot_dir/dev"
mount --rbind /sys "$chroot_dir/sys"
mkdir "$chroot_dir/packages"
cp "${debs[@]}" "$chroot_dir/packages/"
# Runs a command as the root of mount and process namespaces of its own (pivot_root, not chroot:
# a chrooted process may not make the user namespaces that the office's sandbox is made of);
# whatever it leaves running ends with it. With --own-network, in a network namespace of its
# own too, so that the unit's port is free whatever listens here.
in_root() {
  local network=() own_network=no
  if [[ $1 == --own-network ]]; then network=(--net) own_network=yes; shift; fi
  own_network=$own_network unshare --mount --propagation private --pid --fork "${network[@]}" sh -ec '
    root=$1 && shift
    [ "$own_network" = no ] || ip link set lo up
    mount -t proc proc "$root/proc"
    cd "$root" && mkdir -p .host && pivot_root . .host && umount -l /.host && rmdir /.host
    exec chroot / env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
  ' _ "$chroot_dir" "$@"
}
in_root apt-get update -qq
# man-db and curl for the checks below: the unit's Documentation= and a request to the service.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]/#"$work/build"//packages}" man-db curl \
  >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; fail "apt-get install failed"; }
in_root getent passwd kestrovane-office kestrovane-serve >/dev/null || fail "the package made no accounts"

echo "-- the README's main job, from the installed package"
mkdir "$chroot_dir/check"
cp "$root/examples/harbour-survey.rtf" "$chroot_dir/check/"
in_root sh -c 'cd /check && kestrovane convert harbour-survey.rtf && kestrovane server stop'
pdfinfo "$chroot_dir/check/harbour-survey.pdf" | grep '^Pages:'
pdftotext "$chroot_dir/check/harbour-survey.pdf" - | grep -q Harbour || fail "the PDF lacks the document's text"

echo "-- the unit"
unit=/lib/systemd/system/kestrovane-serve.service
in_root systemd-analyze verify "$unit"
[[ ! -e $chroot_dir/etc/systemd/system/multi-user.target.wants/kestrovane-serve.service ]] ||
  fail "the package enabled the service; only the administrator may"

echo "-- the service as its unit runs it"
# The unit's user, environment, umask and command line, its credential where systemd puts it;
# in a network namespace of its own, so that its port is free whatever listens here.
unit_value() { sed -n "s/^$1=//p" "$chroot_dir$unit"; }
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$chroot_dir$unit" | sed 's/^ExecStart=//; s/\\$//' | tr -s ' \n' ' ')
credentials=/run/credentials/kestrovane-serve.service
exec_start=${exec_start//'${CREDENTIALS_DIRECTORY}'/$credentials}
listen=$(grep -o -- '--listen [^ ]*' <<<"$exec_start" | cut -d' ' -f2)
in_root --own-network sh -c '
  install -d -m 700 -o kestrovane-serve -g kestrovane-serve "$1"
  install -m 400 -o kestrovane-serve -g kestrovane-serve /etc/kestrovane/serve-token "$1/token"
  env $2 setpriv --reuid=kestrovane-serve --regid=kestrovane-serve --init-groups \
    sh -c "umask $3 && exec $4" >/check/serve.log 2>&1 &
  for _ in $(seq 120); do curl -sf "http://$5/health" >/dev/null && break; sleep 1; done
  curl -sSf -H "Authorization: Bearer $(cat /etc/kestrovane/serve-token)" -F files=@/check/harbour-survey.rtf \
    -o /check/served.pdf "http://$5/convert"
' _ "$credentials" "$(unit_value Environment)" "$(unit_value UMask)" "$exec_start" "$listen" ||
  { cat "$chroot_dir/check/serve.log" >&2; fail "the service as the unit runs it did not convert"; }
pdfinfo "$chroot_dir/check/served.pdf" | grep '^Pages:'

echo "-- a project of someone else's against the development package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends g++ cmake make pkg-config \
  >>"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; fail "the consumer's tools did not install"; }
cp -r "$root/tests/consumer" "$chroot_dir/check/consumer"
in_root sh -c 'cmake -S /check/consumer -B /check/consumer-build -DKESTROVANE_PACKAGE=kestrovane >/dev/null &&
  cmake --build /check/consumer-build >/dev/null && /check/consumer-build/consumer && /check/consumer-build/consumer_warm'
in_root sh -c 'c++ -std=c++20 -o /check/consumer-pc /check/consumer/main.cpp $(pkg-config --cflags --static --libs kestrovane-office) &&
  /check/consumer-pc'
echo "package check: built, lintian-clean, installed, converted, served, consumed"
