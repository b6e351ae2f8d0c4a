#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies this machine lacks.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev pkg-config
  qt6-base-dev
  # The full packages, not the -nogui ones: those lack the dialog descriptions that the
  # server still builds for some documents (comments in Writer), and it aborts without them.
  libreoffice-writer libreoffice-calc libreoffice-impress libreoffice-draw
  # Fonts for the machine that runs the office server (the client needs none): documents name
  # Office's fonts, and without a metric-compatible face the server falls back to another one,
  # which changes line breaks and page counts. Liberation stands in for Arial, Times New Roman
  # and Courier New, Carlito for Calibri, Caladea for Cambria; Noto CJK draws Chinese, Japanese
  # and Korean text, which is empty boxes otherwise.
  fonts-liberation2 fonts-liberation fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-dejavu-core fonts-noto-cjk fontconfig
  # The user's fonts as fontconfig resolves them, which the sandbox shows the office.
  libfontconfig-dev
  # The office asks paperconf for the machine's default paper (/etc/papersize), as a desktop's office does.
  libpaper-utils
  poppler-utils
  # Finishing PDFs on the client (merge, split, metadata, AES-256, fast web view), and qpdf's
  # own checks of them in the tests; poppler's C++ library renders pages.
  libqpdf-dev qpdf libpoppler-cpp-dev
  # libjpeg's quality setting, for QPDF's JPEG encoder that re-encodes images (optimize).
  libjpeg-dev
  # The sandbox of the office servers that the tool starts: no network, no users' files.
  bubblewrap
  # The service unit's namespace restriction, played in a test by a seccomp filter.
  libseccomp-dev
  zlib1g-dev
  # The tool's --json report.
  nlohmann-json3-dev
  # kestrovane serve: the HTTP library, and ZIPs of several outputs; curl for its tests and
  # examples.
  libmicrohttpd-dev libarchive-dev curl
  # Its webhooks: the result sent to a client's URL, pinned to the address that was checked.
  libcurl4-openssl-dev
  # Node's built-in fetch, the peer's clients' own, against the service's refusals.
  nodejs
  # The manual page's source format.
  scdoc
  # pkill, for the tests that kill a server's processes by their profile folder.
  procps
  # GNU time, for the CPU time of each run in bench/against-revision.sh.
  time
  # The scaling curve's plot in docs/performance.md (bench/scaling-plot.sh).
  gnuplot-nox
  python3
  # scripts/cluster-rehearsal.sh: replicas of the service in network namespaces behind HAProxy.
  haproxy iproute2
  # A font under another name, installed only in a test user's own font folder.
  python3-fonttools
  # The service's metrics read by Prometheus's own parser in its tests.
  python3-prometheus-client
  # The deployment files' check (deploy/), which reads them with python3-yaml, its dependency.
  yamllint
  # deploy/compose.yaml read by Debian's compose tool, and the container it makes checked by podman.
  podman-compose podman
  # Checking the --json report against its JSON Schema.
  python3-jsonschema
  # scripts/package-check.sh: the Debian packages built, checked and installed in a throw-away root.
  debhelper lintian debootstrap
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The validator of the service's description (/openapi.json) in its tests, pinned, from npm's
# registry into a folder of the tests' own (KESTROVANE_TEST_TOOLS), where tests/service/CMakeLists.txt
# looks for it.
redocly_version=2.77.0
redocly_prefix=${KESTROVANE_TEST_TOOLS:-/opt/kestrovane-test-tools}
if [[ $("$redocly_prefix/node_modules/.bin/redocly" --version 2>/dev/null | tail -n 1) != "$redocly_version" ]]; then
  mkdir -p "$redocly_prefix"
  npm install --prefix "$redocly_prefix" --no-audit --no-fund --save-exact "@redocly/cli@$redocly_version"
fi

# The account that root's office servers share outside a sandbox, where the operator asks for it
# (KESTROVANE_SHARED_OFFICE_ACCOUNT=1): no home, no login, no other process.
if [[ $(id -u) == 0 ]] && ! getent passwd kestrovane-office >/dev/null; then
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin kestrovane-office
fi

# The office's shared extension cache, made here with the system's usual modes: otherwise the
# first office to start makes it with its own umask, and one started as root under umask 077
# leaves a folder that aborts every other user's office at its start.
if [[ $(id -u) == 0 && -d /usr/lib/libreoffice/share/uno_packages/cache/ ]]; then
  (umask 022 && mkdir -p /usr/lib/libreoffice/share/uno_packages/cache/uno_packages)
fi
