#!/usr/bin/env bash
# Builds the Linux packages (.deb and .tar.gz, CPack) from a Release tree and checks the .deb
# from the outside (tests/package/check_package.sh): launcher --help, and the updater showing
# its packaged theme and picture in an empty folder, and the desktop entry's command, started
# with an empty home folder, reaching the launcher's window against a demo site.
#   scripts/package.sh [--site FILE]
#     --site FILE: the deployment's site.json, installed as share/tarvik/site.json (or the
#                  TARVIK_SITE variable); without it the package carries no settings and its
#                  programs say which file to add
#   (TARVIK_PACKAGE_BUILD: build tree, build/package; TARVIK_PACKAGE_SHOT: where to keep the
#    updater's screenshot; TARVIK_PACKAGE_LAUNCHER_SHOT: the launcher window's)
set -euo pipefail
site=${TARVIK_SITE:-}
while [ $# -gt 0 ]; do
  case $1 in
    --site) [ $# -ge 2 ] || { echo "package: --site needs a file" >&2; exit 2; }; site=$2; shift 2 ;;
    *) echo "usage: scripts/package.sh [--site FILE]" >&2; exit 2 ;;
  esac
done
if [ -n "$site" ]; then
  [ -f "$site" ] || { echo "package: no such file: $site" >&2; exit 2; }
  python3 -c 'import json, sys; json.load(open(sys.argv[1], encoding="utf-8"))' "$site" ||
    { echo "package: $site is not valid JSON" >&2; exit 2; }
  site=$(readlink -f "$site")
fi
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${TARVIK_PACKAGE_BUILD:-build/package}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_TESTS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" -j "${TARVIK_JOBS:-$(nproc)}" --target update launcher devsite
rm -f "$build"/tarvik_*.deb "$build"/tarvik-*.tar.gz
(cd "$build" && TARVIK_SITE=$site cpack -G "DEB;TGZ" >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/tarvik_*.deb)
tgz=$(ls "$build"/tarvik-*.tar.gz)
if [ -n "$site" ]; then
  echo "package: built $deb and $tgz with the settings of $site"
else
  echo "package: built $deb and $tgz without a site.json (scripts/package.sh --site FILE adds one)"
fi
TARVIK_SITE=$site TARVIK_DEVSITE=$build/tools/devsite/devsite \
  bash tests/package/check_package.sh "$deb" "${TARVIK_PACKAGE_SHOT:-}" "${TARVIK_PACKAGE_LAUNCHER_SHOT:-}"
