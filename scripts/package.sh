#!/usr/bin/env bash
# Builds the Linux packages (.deb and .tar.gz, CPack) from a Release tree and checks the .deb
# from the outside (tests/package/check_package.sh): launcher --help, and the updater showing
# its packaged theme and picture in an empty folder.
#   scripts/package.sh            (TARVIK_PACKAGE_BUILD: build tree, build/package;
#                                   TARVIK_PACKAGE_SHOT: where to keep the updater's screenshot)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${TARVIK_PACKAGE_BUILD:-build/package}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" -j "${TARVIK_JOBS:-$(nproc)}" --target update launcher
rm -f "$build"/tarvik_*.deb "$build"/tarvik-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ" >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/tarvik_*.deb)
tgz=$(ls "$build"/tarvik-*.tar.gz)
echo "package: built $deb and $tgz"
bash tests/package/check_package.sh "$deb" "${TARVIK_PACKAGE_SHOT:-}"
