#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Idempotent; run as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # core libraries
  libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libssl-dev libbrotli-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth dbus-x11
  # the page: its pictures are drawn as SVG; fonts for the emoji and full-width signs of its texts
  librsvg2-bin fonts-noto-color-emoji fonts-droid-fallback
  # local backend
  libpq-dev libsodium-dev libcpp-httplib-dev postgresql-15 postgresql-client-15
  python3-pil vpx-tools
  # the S3 object store of several backend instances (scripts/object-store): a one-node Ceph
  ceph-mon ceph-mgr ceph-osd radosgw ceph-common
  # tests, tools and benchmarks
  chromium zip unzip curl procps python3 time x11-utils
  # real input to the desktop window under Xvfb (the mouse's back button)
  xdotool
  # the Windows build (scripts/build-windows.sh): compiler, Wine for its tests, the MSI packer
  g++-mingw-w64-x86-64-posix wine64 wine msitools wixl
)
# Node.js may come from another source that bundles npm; Debian's packages only when it is absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
