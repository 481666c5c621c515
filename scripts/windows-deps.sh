#!/usr/bin/env bash
# Cross-builds the project's dependencies for 64-bit Windows from Debian's source packages into
# a prefix outside the clone, and prints the prefix. The prefix is named by a digest of this
# file and of the toolchain file, so a change of the recipe builds a new one and an unchanged
# recipe reuses what is there.
#   scripts/windows-deps.sh            (TARVIK_MINGW_CACHE: the cache folder, /var/cache/tarvik-mingw)
# Needs the MinGW-w64 compilers and libz-mingw-w64-dev (scripts/windows.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64.cmake
cache=${TARVIK_MINGW_CACHE:-/var/cache/tarvik-mingw}
recipe=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
prefix=$cache/$recipe
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
# One build at a time per cache: several clones and worktrees share it.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
jobs=${TARVIK_DEPS_JOBS:-$(nproc)}
work=$(mktemp -d "$cache/build-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Built in place: the installed CMake packages keep absolute paths. Under the lock, and
# marked complete only at the end, so a half-built prefix is never taken.
stage=$prefix
rm -rf "$stage"
log=$work/log
mkdir -p "$stage" "$work/src"
echo "windows-deps: building the dependencies into $prefix (log: $log while it runs)" >&2

step() {
  local name=$1; shift
  local start=$SECONDS
  if ! "$@" >>"$log" 2>&1; then
    echo "windows-deps: $name FAILED; the end of the log:" >&2
    tail -60 "$log" >&2
    exit 1
  fi
  echo "windows-deps: $name $((SECONDS - start)) s" >&2
}

# Debian's source of a package: the newest version whose upstream tarball can be fetched
# (a security suite sometimes lists a version whose files are gone). Prints the tarball.
fetch_source() {
  local package=$1 version tarball
  mkdir -p "$work/dl/$package"
  cd "$work/dl/$package"
  for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV | uniq); do
    apt-get source -q --download-only "$package=$version" >>"$log" 2>&1 || true
    tarball=$(ls "$work/dl/$package/${package}_${version%%-*}".orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
    if [ -n "$tarball" ]; then
      echo "$tarball"
      return 0
    fi
  done
  echo "windows-deps: no source of $package could be fetched (is there a deb-src entry?)" >&2
  return 1
}

unpack() {
  local package=$1 tarball dir
  tarball=$(fetch_source "$package")
  dir=$work/src/$package
  mkdir -p "$dir"
  tar -xf "$tarball" -C "$dir" --strip-components=1
  echo "$dir"
}

cmake_cross() {
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVIK_MINGW_PREFIX="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF "$@" &&
    cmake --build "$build" -j "$jobs" && cmake --install "$build"
}

openssl_src=$(unpack openssl)
libzip_src=$(unpack libzip)
curl_src=$(unpack curl)
httplib_src=$(unpack cpp-httplib)

build_openssl() {
  cd "$openssl_src" &&
    ./Configure mingw64 no-shared no-module no-tests no-ui-console \
      --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$stage" --libdir=lib \
      CC=gcc-posix CXX=g++-posix &&
    make -j "$jobs" build_libs && make install_dev
}
step openssl build_openssl

step zlib-and-headers bash -c '
  set -e
  # The host headers of nlohmann/json (one header library, the same on every platform) and
  # its CMake package, whose paths are relative to where it lies.
  mkdir -p "$1/include" "$1/share/cmake"
  cp -r /usr/include/nlohmann "$1/include/"
  cp -r /usr/share/cmake/nlohmann_json "$1/share/cmake/"
  # cpp-httplib as its one header; the binary package ships a split header and a library.
  cp "$2/httplib.h" "$1/include/httplib.h"
' _ "$stage" "$httplib_src"

step libzip cmake_cross "$libzip_src" "$work/b-libzip" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# OpenSSL only: certificate checking is OpenSSL's, as on Linux, with the Windows store added
# (CURLSSLOPT_NATIVE_CA). No run-time backend choice that CURL_SSL_BACKEND could turn.
step curl cmake_cross "$curl_src" "$work/b-curl" \
  -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR="$stage" \
  -DENABLE_UNICODE=ON -DUSE_WIN32_IDN=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DHTTP_ONLY=ON -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DCURL_ZLIB=ON

step googletest cmake_cross /usr/src/googletest "$work/b-gtest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

touch "$prefix/.complete"
echo "windows-deps: done in ${SECONDS} s" >&2
echo "$prefix"
