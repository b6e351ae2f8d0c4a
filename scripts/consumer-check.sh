#!/usr/bin/env bash
# Installs the libraries (the bridge, with default flags, static and then shared, with the office
# and finishing libraries beside it; the shared kind with the tool), into a scratch prefix other
# than the one they were configured for (and, shared, staged with DESTDIR), and
# builds and runs a small project of someone else's against each: through find_package, and
# (static) through pkg-config. The bridge must link and run without QPDF or poppler; a program
# of the user's has warm servers without the tool; each program maps one engine; each shared
# library exports only what its headers declare.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Where the library looks for its keeper is what this checks.
unset KESTROVANE_KEEPER

# default: no flags at all, as the README installs it; its consumer finds the package by the
# lower-case name that the targets and the pkg-config module carry. The shared kind builds the
# tool and the service too, as a distribution would. Each is configured for one prefix and
# installed into another, as a package built once and unpacked anywhere is: the office library
# finds its keeper where it was installed, not where it was configured to go.
for kind in default static shared; do
  flags=(-DKESTROVANE_TESTS=OFF -DKESTROVANE_BENCH=OFF -DKESTROVANE_DEMO=OFF -DKESTROVANE_EXAMPLES=OFF)
  [[ $kind == shared ]] || flags+=(-DKESTROVANE_TOOL=OFF)
  [[ $kind == default ]] || flags+=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$([[ $kind == shared ]] && echo ON || echo OFF))
  package=$([[ $kind == default ]] && echo kestrovane || echo Kestrovane)
  cmake -S "$root" -B "$work/build-$kind" -G Ninja -DCMAKE_INSTALL_PREFIX="$work/configured-$kind" "${flags[@]}" >/dev/null
  cmake --build "$work/build-$kind" >/dev/null
  cmake --install "$work/build-$kind" --prefix "$work/prefix-$kind" >/dev/null
  cmake -S "$root/tests/consumer" -B "$work/consumer-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix-$kind" \
    -DKESTROVANE_PACKAGE=$package >/dev/null
  cmake --build "$work/consumer-$kind" >/dev/null
  for program in consumer consumer_finishing; do
    LD_LIBRARY_PATH="$work/prefix-$kind/lib" "$work/consumer-$kind/$program" | tee "$work/$program-$kind.out" |
      sed "s/^/$kind, find_package: /"
  done
  # The warm servers' keeper is installed with the office library, which finds it where the
  # prefix is: a shared library beside itself, a static one where the package lay when the
  # program was built.
  keeper="$work/prefix-$kind/libexec/kestrovane/kestrovane-keeper"
  [[ -x $keeper ]] || { echo "$kind: no $keeper" >&2; exit 1; }
  grep -qxF "kestrovane office: keeper $keeper" "$work/consumer-$kind.out" ||
    { echo "$kind: the office library does not find its keeper where it was installed" >&2; exit 1; }
done

# Staged with DESTDIR, the shared office library finds the staged keeper beside itself.
DESTDIR="$work/stage" cmake --install "$work/build-shared" >/dev/null
staged="$work/stage$work/configured-shared"
LD_LIBRARY_PATH="$staged/lib" "$work/consumer-shared/consumer" >"$work/consumer-staged.out"
grep -qxF "kestrovane office: keeper $staged/libexec/kestrovane/kestrovane-keeper" "$work/consumer-staged.out" ||
  { cat "$work/consumer-staged.out" >&2; echo "shared, DESTDIR: the staged keeper is not found" >&2; exit 1; }
echo "shared, DESTDIR: the office library finds the staged keeper beside itself"

# A warm server in a program that is not the tool, static and shared, in a runtime folder of
# its own: the library finds its keeper where it was installed.
for kind in static shared; do
  mkdir -m 700 "$work/run-$kind"
  XDG_RUNTIME_DIR="$work/run-$kind" LD_LIBRARY_PATH="$work/prefix-$kind/lib" "$work/consumer-$kind/consumer_warm" \
    2>"$work/warm-$kind.log" | sed "s/^/$kind, find_package: /" || { cat "$work/warm-$kind.log" >&2; exit 1; }
done

# The bridge alone needs neither QPDF nor poppler: only the finishing library names them.
readelf -d "$work/prefix-shared/lib/libkestrovane.so" >"$work/bridge-needs"
readelf -d "$work/prefix-shared/lib/libkestrovane_finishing.so" >"$work/finishing-needs"
if grep -Ei 'NEEDED.*(qpdf|poppler)' "$work/bridge-needs" || ! grep -q 'NEEDED.*qpdf' "$work/finishing-needs"; then
  echo "libkestrovane.so needs what only finishing should, or finishing lacks QPDF" >&2
  exit 1
fi
echo "shared: libkestrovane.so needs neither QPDF nor poppler; libkestrovane_finishing.so needs QPDF"

# One engine per program: the installed tool (the service too) and the keeper map the shared
# libraries and hold no copy of the engine or of the office library of their own.
tool="$work/prefix-shared/bin/kestrovane"
for program in "$tool" "$work/prefix-shared/libexec/kestrovane/kestrovane-keeper"; do
  ldd "$program" >"$work/program-maps"
  for library in libkestrovane.so libkestrovane_office.so; do
    [[ $(grep -c "$library.* => $work/prefix-shared/" "$work/program-maps") == 1 ]] ||
      { echo "$program does not map the installed $library once" >&2; exit 1; }
  done
  if nm -C --defined-only "$program" | grep -E ' kestrovane::(TBridge|TKestrovane|TOfficeDocument|office::TOfficeServer)::' >&2; then
    echo "$program holds a copy of the engine" >&2; exit 1
  fi
done
echo "shared: the tool and the keeper map one engine, the installed libraries'"
[[ -f $work/prefix-shared/lib/systemd/system/kestrovane-serve.service ]] ||
  { echo "cmake --install put no systemd unit under the prefix" >&2; exit 1; }
"$tool" convert -q "$root/examples/harbour-survey.rtf" -o "$work/survey.pdf"
pdfinfo "$work/survey.pdf" | grep '^Pages:' | sed 's/^/shared, the installed tool: /'
exports=$("$root/scripts/check-exports.sh" "$work/prefix-shared")
sed 's/^/shared, exports: /' <<<"$exports"
# The README gives these counts: they must be today's.
readme=$(tr '\n' ' ' <"$root/README.md")
while read -r library count _; do
  grep -qF "\`${library%:}\` $count" <<<"$readme" || { echo "README.md does not say ${library%:} exports $count functions" >&2; exit 1; }
done <<<"$exports"

prefix="$work/prefix-static"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# The consumer states its standard itself: the package requires C++20, it does not force a flag.
# A static link of the bridge and the office library gets no QPDF or poppler, and needs none.
bridge_libs=$(pkg-config --static --libs kestrovane-office)
if grep -Eq 'qpdf|poppler' <<<"$bridge_libs"; then
  echo "pkg-config gives the bridge what only finishing needs: $bridge_libs" >&2
  exit 1
fi
mkdir "$work/pc"
c++ -std=c++20 -o "$work/pc/consumer" "$root/tests/consumer/main.cpp" $(pkg-config --cflags kestrovane-office) $bridge_libs
"$work/pc/consumer" | tee "$work/consumer-pc.out" | sed "s/^/static, pkg-config: /"
# Without the CMake package, a static program knows only its own place: outside the prefix it
# finds no keeper and names where it looked; in the prefix's bin/, it finds ../libexec.
for place in "$work/libexec/kestrovane/kestrovane-keeper" "$work/configured-static/libexec/kestrovane/kestrovane-keeper"; do
  grep -F "Cannot find the warm server's keeper" "$work/consumer-pc.out" | grep -qF "$place" ||
    { echo "static, pkg-config: no failure that names $place" >&2; exit 1; }
done
install -D -m 755 "$work/pc/consumer" "$prefix/bin/consumer-pc"
"$prefix/bin/consumer-pc" | grep -qxF "kestrovane office: keeper $prefix/libexec/kestrovane/kestrovane-keeper" ||
  { echo "static, pkg-config: a program in the prefix's bin/ does not find the keeper" >&2; exit 1; }
echo "static, pkg-config, in the prefix's bin/: finds $prefix/libexec/kestrovane/kestrovane-keeper"
c++ -std=c++20 -o "$work/consumer-finishing-pc" "$root/tests/consumer/finishing.cpp" \
  $(pkg-config --static --cflags --libs kestrovane-finishing)
"$work/consumer-finishing-pc" | sed "s/^/static, pkg-config: /"

# The library's first example, as a user copies it: it must build against the installed headers
# and fail with the code of a server that is not there.
c++ -std=c++20 -o "$work/convert-example" "$root/examples/convert.cpp" $(pkg-config --static --cflags --libs kestrovane)
if "$work/convert-example" "$root/examples/harbour-survey.rtf" "$work/harbour-survey.pdf" 1 2>"$work/example.err"; then
  echo "the example converted with no server" >&2; exit 1
fi
grep -q '\[server-unreachable\]' "$work/example.err"
[[ ! -e "$work/harbour-survey.pdf" ]]
sed "s/^/static, pkg-config, example: /" "$work/example.err"
