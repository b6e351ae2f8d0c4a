# kestrovane serve in a container: Debian, LibreOffice and the fonts of scripts/install-deps.sh,
# the tool built from this tree, a user without privileges (uid 10001, numeric so that a
# runtime can check it is not root), and a health check.
#
#   podman build -t kestrovane-serve -f Containerfile .
#   podman run --rm -p 127.0.0.1:3000:3000 --read-only --tmpfs /home/kestrovane:U kestrovane-serve
#   curl -F files=@report.docx -o report.pdf http://127.0.0.1:3000/convert
#
# The office servers run in the tool's sandbox (bubblewrap) where the container runtime allows
# user namespaces and mounts; where it does not, the service says so in its start-up line and
# on /health, and the container is their only confinement (docs/deployment.md).
# scripts/container-check.sh builds it from a local Debian base (BASE) and checks it.

ARG BASE=debian:bookworm-slim

FROM ${BASE} AS build
RUN apt-get update && apt-get install -y --no-install-recommends \
      cmake ninja-build g++ pkg-config zlib1g-dev nlohmann-json3-dev libmicrohttpd-dev libarchive-dev \
      libcurl4-openssl-dev libqpdf-dev libjpeg-dev libpoppler-cpp-dev libfontconfig-dev scdoc \
    && rm -rf /var/lib/apt/lists/*
COPY . /source
ARG JOBS=2
RUN cmake -S /source -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVANE_TESTS=OFF \
      -DKESTROVANE_BENCH=OFF -DKESTROVANE_DEMO=OFF -DKESTROVANE_EXAMPLES=OFF \
    && cmake --build /build --parallel ${JOBS} \
    && DESTDIR=/install cmake --install /build --prefix /usr

FROM ${BASE}
# The libraries of the build stage's -dev packages, the office, its fonts and paper size, the
# sandbox, and curl for the health check (and ca-certificates for webhooks over HTTPS).
RUN apt-get update && apt-get install -y --no-install-recommends \
      libmicrohttpd12 libarchive13 libcurl4 libqpdf29 libpoppler-cpp0v5 libfontconfig1 zlib1g \
      libreoffice-writer libreoffice-calc libreoffice-impress libreoffice-draw \
      fonts-liberation2 fonts-liberation fonts-crosextra-carlito fonts-crosextra-caladea \
      fonts-dejavu-core fonts-noto-cjk fontconfig libpaper-utils \
      bubblewrap curl ca-certificates \
    && rm -rf /var/lib/apt/lists/* \
    && groupadd --system --gid 10001 kestrovane \
    && useradd --system --uid 10001 --gid 10001 --create-home --home-dir /home/kestrovane \
         --shell /usr/sbin/nologin kestrovane
COPY --from=build /install/usr/bin/kestrovane /usr/bin/kestrovane
COPY --from=build /install/usr/share/man/man1 /usr/share/man/man1
USER 10001:10001
WORKDIR /home/kestrovane
EXPOSE 3000
# /health needs no token; 503 while no office server can work or while draining.
HEALTHCHECK --interval=15s --timeout=5s --start-period=120s CMD curl -fsS http://127.0.0.1:3000/health || exit 1
# SIGTERM drains: --drain-timeout (60 s), then 10 s at most for the servers; a runtime's stop
# timeout must be above both (podman stop --time 90, Kubernetes' grace period).
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/kestrovane", "serve", "--listen", "0.0.0.0:3000"]
CMD ["--jobs", "2"]
