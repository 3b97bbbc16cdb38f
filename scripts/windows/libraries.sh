#!/usr/bin/env bash
# Builds zlib, libzip, Brotli and utf8proc for Windows, static, from the upstream sources that Debian ships
# (its source packages, pinned by version and SHA-256 in cmake/windows/sources.sha256), and puts
# them with the header-only libraries into PREFIX. Skips what an earlier run already built.
#   scripts/windows/libraries.sh WORK_FOLDER PREFIX
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
toolchain=$project/cmake/windows/mingw-w64-x86_64.cmake
pins=$project/cmake/windows/sources.sha256
trap 'echo "libraries.sh: failed; see $work/logs" >&2' ERR

# The versions whose files are pinned; apt-get fetches exactly these.
sources=(zlib=1:1.2.13.dfsg-1 libzip=1.7.3-1 brotli=1.0.9-2 cpp-httplib=0.11.4+ds-1+deb12u1
  utf8proc=2.8.0-1)

# A private APT configuration with deb-src lines, so that the machine's own sources stay as they are.
fetch_sources() {
  local apt=$work/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$work/downloads"
  cat >"$apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root -qq)
  apt-get "${options[@]}" update
  (cd "$work/downloads" && apt-get "${options[@]}" source --download-only "${sources[@]}")
}

verified() { (cd "$work/downloads" && sha256sum --quiet -c "$pins") 2>/dev/null; }

if ! verified; then
  fetch_sources
  (cd "$work/downloads" && sha256sum --quiet -c "$pins") || {
    echo "libraries.sh: the downloaded sources do not match cmake/windows/sources.sha256" >&2
    exit 1
  }
fi

# unpack ARCHIVE: a fresh copy of the upstream tree in $work/src, echoed.
unpack() {
  local tree=$work/src/$2
  rm -rf "$tree" && mkdir -p "$tree"
  tar -xf "$work/downloads/$1" -C "$tree" --strip-components=1
  echo "$tree"
}

# A library is rebuilt when the pins of its files (or the version of a Debian package) change.
stamp() { echo "$work/stamps/$1-$( (grep " $1_" "$pins" || echo "$1") | sha256sum | cut -c1-16)"; }
mkdir -p "$work/stamps" "$work/logs" "$prefix/include" "$prefix/lib"

if [ ! -f "$(stamp zlib)" ]; then
  tree=$(unpack zlib_1.2.13.dfsg.orig.tar.bz2 zlib)
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >"$work/logs/zlib.log" 2>&1
  cmake --build "$tree/build" --target zlibstatic >>"$work/logs/zlib.log" 2>&1
  cp "$tree/zlib.h" "$tree/build/zconf.h" "$prefix/include/"
  cp "$tree/build/libzlibstatic.a" "$prefix/lib/libz.a"
  touch "$(stamp zlib)"
fi

if [ ! -f "$(stamp brotli)" ]; then
  tree=$(unpack brotli_1.0.9.orig.tar.gz brotli)
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBROTLI_DISABLE_TESTS=ON >"$work/logs/brotli.log" 2>&1
  cmake --build "$tree/build" --target brotlicommon-static brotlidec-static brotlienc-static \
    >>"$work/logs/brotli.log" 2>&1
  cp -r "$tree/c/include/brotli" "$prefix/include/"
  cp "$tree"/build/libbrotli*-static.a "$prefix/lib/"
  touch "$(stamp brotli)"
fi

if [ ! -f "$(stamp libzip)" ]; then
  tree=$(unpack libzip_1.7.3.orig.tar.xz libzip)
  # Deflate through zlib and the Windows cryptography API for encrypted entries; no tools.
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKIVORA_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -Wno-dev >"$work/logs/libzip.log" 2>&1
  cmake --build "$tree/build" --target install >>"$work/logs/libzip.log"
  touch "$(stamp libzip)"
fi

if [ ! -f "$(stamp utf8proc)" ]; then
  tree=$(unpack utf8proc_2.8.0.orig.tar.gz utf8proc)
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF >"$work/logs/utf8proc.log" 2>&1
  cmake --build "$tree/build" --target utf8proc >>"$work/logs/utf8proc.log" 2>&1
  cp "$tree/utf8proc.h" "$prefix/include/"
  cp "$tree/build/libutf8proc.a" "$prefix/lib/"
  touch "$(stamp utf8proc)"
fi

# GoogleTest for the Windows test programs, from Debian's sources of the installed package.
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
if [ ! -f "$(stamp "googletest-$gtest_version")" ]; then
  rm -rf "$work/src/googletest"
  cmake -S /usr/src/googletest -B "$work/src/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/logs/googletest.log" 2>&1
  cmake --build "$work/src/googletest" --target install >>"$work/logs/googletest.log"
  touch "$(stamp "googletest-$gtest_version")"
fi

# cpp-httplib for the tests' loopback servers: Debian builds it as a library, so its installed
# header declares only; the source package, Debian's patches applied, has the header-only form.
if [ ! -f "$(stamp cpp-httplib)" ]; then
  rm -rf "$work/src/cpp-httplib"
  dpkg-source --no-check -x "$work/downloads/cpp-httplib_0.11.4+ds-1+deb12u1.dsc" \
    "$work/src/cpp-httplib" >"$work/logs/cpp-httplib.log"
  cp "$work/src/cpp-httplib/httplib.h" "$prefix/include/"
  touch "$(stamp cpp-httplib)"
fi

# nlohmann-json, header-only, with its CMake package, copied from the Debian package so that the
# Linux system headers never reach the Windows compiler.
rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

# pkg-config descriptions of the static libraries, private dependencies included, under the
# names the Linux build asks for.
mkdir -p "$prefix/lib/pkgconfig"
pc() {
  cat >"$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=$prefix
Name: $1
Description: $1 for Windows, static
Version: ${2}
Cflags: -I\${prefix}/include ${3}
Libs: -L\${prefix}/lib ${4}
PC
}
pc zlib 1.2.13 "" "-lz"
pc libzip 1.7.3 "-DZIP_STATIC" "-lzip -lz -lbcrypt -ladvapi32"
pc libbrotlienc 1.0.9 "" "-lbrotlienc-static -lbrotlicommon-static"
pc libbrotlidec 1.0.9 "" "-lbrotlidec-static -lbrotlicommon-static"
pc libutf8proc 2.8.0 "-DUTF8PROC_STATIC" "-lutf8proc"
pc cpp-httplib "$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)" "" "-lws2_32"
