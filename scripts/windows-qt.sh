#!/usr/bin/env bash
# Cross-builds Qt for 64-bit Windows (MinGW-w64) from Debian's qt6-base source package, with
# Debian's patches, as shared libraries (the DLLs ship beside the programs, so a player can
# replace them), with only what the Widgets programs and their tests use: Core, Gui, Widgets,
# Test, the Windows and offscreen platform plugins, PNG. Prints the prefix. Like
# scripts/windows-deps.sh, the prefix is named by a digest of this file, the toolchain file and
# the host Qt's version, so it is built once per machine and reused while the recipe is
# unchanged.
#   scripts/windows-qt.sh            (TARVIK_MINGW_CACHE: the cache folder, /var/cache/tarvik-mingw;
#                                     TARVIK_DEPS_JOBS: build jobs)
# Needs the MinGW-w64 compilers and the host's Qt of the same version (qt6-base-dev: moc, rcc,
# uic and its CMake packages); scripts/windows.sh installs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64.cmake
cache=${TARVIK_MINGW_CACHE:-/var/cache/tarvik-mingw}
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
recipe=$( (cat "$0" "$toolchain"; echo "$host_version") | sha256sum | cut -c1-16)
prefix=$cache/qt-$recipe
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
mkdir -p "$cache"
# One Qt build at a time per cache: several clones and worktrees share it.
exec 9>"$cache/.qt-lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
jobs=${TARVIK_DEPS_JOBS:-$(nproc)}
work=$(mktemp -d "$cache/qt-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
rm -rf "$prefix"
mkdir -p "$prefix"
echo "windows-qt: building Qt $host_version for MinGW-w64 into $prefix with $jobs jobs (log: $log while it runs)" >&2

step() {
  local name=$1; shift
  local start=$SECONDS
  if ! "$@" >>"$log" 2>&1; then
    echo "windows-qt: $name FAILED; the end of the log:" >&2
    tail -60 "$log" >&2
    exit 1
  fi
  echo "windows-qt: $name $((SECONDS - start)) s" >&2
}

# The source of the host's version (the tools that run during the build are the host's),
# else the newest that can be fetched, unpacked as Debian builds it: with Debian's patches
# (security fixes among them, e.g. the text layout's overflow, CVE-2023-32763, which text from
# the site reaches).
fetch_source() {
  local version dsc
  cd "$work"
  for version in "$host_version" $(apt-cache showsrc qt6-base | sed -n 's/^Version: //p' | sort -rV | uniq); do
    apt-get source -q --download-only "qt6-base=$version" >>"$log" 2>&1 || true
    dsc=$(ls "$work/qt6-base_${version#*:}.dsc" 2>/dev/null || true)
    if [ -n "$dsc" ]; then
      rm -rf "$work/src"
      # apt checked the files against the signed index; dpkg-source checks them against the .dsc.
      dpkg-source -x "$dsc" "$work/src" >>"$log" 2>&1 || return 1
      grep -v '^#' "$work/src/debian/patches/series" | grep . >>"$log"
      return 0
    fi
  done
  echo "windows-qt: no source of qt6-base could be fetched (is there a deb-src entry?)" >&2
  return 1
}
step source fetch_source

# The DLLs and plugins carry their own copies of libgcc, libstdc++ and winpthread, as the
# programs do (cmake/mingw-w64.cmake), so no MinGW runtime DLL has to ship.
runtime="-static -static-libgcc -static-libstdc++"
host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6HostInfo/')")")
# No OpenGL: without it the Windows plugin also needs dynamicgl off. DirectWrite 3 is left out
# (its font database does not link in this version); the dfsg source has no wintab, so no
# tablet events.
configure() {
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_SHARED_LINKER_FLAGS="$runtime" -DCMAKE_MODULE_LINKER_FLAGS="$runtime" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_network=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    -DFEATURE_png=ON -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=ON \
    -DFEATURE_icu=OFF -DFEATURE_vulkan=OFF -DFEATURE_system_zlib=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
}
step configure configure
cpu_before=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
step build cmake --build "$work/build" -j "$jobs"
step install cmake --install "$work/build"
# The build's CPU time (its children's, in clock ticks), for the README's figures.
ticks=$(getconf CLK_TCK)
cpu_after=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
echo "windows-qt: build used $(( (cpu_after - cpu_before) / ticks )) CPU-seconds" >&2
rm -rf "$prefix/doc"
touch "$prefix/.complete"
echo "windows-qt: done in ${SECONDS} s, $(du -sh "$prefix" | cut -f1) installed" >&2
echo "$prefix"
