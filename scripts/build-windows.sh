#!/usr/bin/env bash
# Builds the Windows application, its tests and its installer package into build-windows/, with
# Debian's mingw-w64. Reruns are fast: the libraries built for Windows, the WebView2 SDK and the
# Wine prefix stay in build-windows/ once made.
#   scripts/build-windows.sh            (after scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-windows

# The asset packer runs on this machine: the one of the Linux build tree.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build --target kivora-asset-pack

scripts/windows/libraries.sh "$out/deps/work" "$out/deps/prefix"
scripts/windows/webview2-sdk.sh "$out/deps/nuget"

if [ ! -f "$out/build.ninja" ]; then
  cmake -S . -B "$out" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows/mingw-w64-x86_64.cmake" \
    -DKIVORA_WINDOWS_DEPS="$PWD/$out/deps/prefix" \
    -DKIVORA_WEBVIEW2_SDK="$PWD/$out/deps/nuget/sdk" \
    -DKIVORA_HOST_ASSET_PACK="$PWD/build/kivora-asset-pack" \
    "$@"
fi
cmake --build "$out"

# The Linux build (the desktop window and kivora-web) offers the package just made as the page's
# Windows installer.
cmake -S . -B build -DKIVORA_INSTALLER_PACKAGE="$PWD/$out/Kivora-Setup.msi" > /dev/null
scripts/build.sh
