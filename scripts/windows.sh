#!/usr/bin/env bash
# The Windows job: cross-builds the Qt-free part of the project (the base, the service client,
# the game library, the launcher's command line, the stand-in site and their tests) with
# MinGW-w64 and runs the tests under Wine in a fresh headless prefix. Ends with one summary
# line: the test programs and their passed cases under Wine.
#   scripts/windows.sh      (TARVIK_WINDOWS_BUILD: build tree, build/windows; TARVIK_JOBS: build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine64 wine libz-mingw-w64-dev dpkg-dev)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source entries for every suite that the binary entries name, so apt-get source finds the
# dependencies' sources (Debian's deb822 sources, and one-line lists).
src_list=/etc/apt/sources.list.d/tarvik-deb-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >"$tmp"
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | grep debian | sed 's/^deb /deb-src /' >"$tmp.list" || true
    if [ -s "$tmp.list" ]; then $sudo cp "$tmp.list" /etc/apt/sources.list.d/tarvik-deb-src.list; fi
    rm -f "$tmp.list"
  fi
  if [ -s "$tmp" ]; then $sudo cp "$tmp" "$src_list"; fi
  rm -f "$tmp"
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows: installing ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

start=$SECONDS
prefix=$(bash scripts/windows-deps.sh)
echo "windows: dependencies in $prefix ($((SECONDS - start)) s)"

build=${TARVIK_WINDOWS_BUILD:-build/windows}
jobs=${TARVIK_JOBS:-$(nproc)}
mkdir -p "$build"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTARVIK_MINGW_PREFIX="$prefix" -DTARVIK_QT=OFF -DTARVIK_TESTS=ON -DTARVIK_WERROR=ON "${launcher[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "windows: built in $((SECONDS - start)) s"

# A fresh, headless Wine prefix for every run: no state of an earlier run, no display, no
# Mono or Gecko prompts.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$(mktemp -d /tmp/tarvik-wine-XXXXXX)
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() {
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wine" wineboot -i >/dev/null 2>&1
# One server for the whole run, so the tests do not each wait for one to start and stop.
wineserver -p >/dev/null 2>&1 || true

results=$root/$build/test-results
rm -rf "$results"
mkdir -p "$results"
cd "$build"
set +e
GTEST_OUTPUT="xml:Z:$results/" ctest --output-on-failure -j "${TARVIK_WIN_TEST_JOBS:-4}" >"$results/ctest.log" 2>&1
status=$?
set -e
grep -E 'tests passed|tests failed|^ *[0-9]+/[0-9]+ Test|\*\*\*Failed|Not Run|Timeout' "$results/ctest.log" || true
if [ $status -ne 0 ]; then
  echo "windows: ctest failed; the output of the failed tests:"
  sed -n '/The following tests FAILED/,$p' "$results/ctest.log"
  grep -B2 -A40 -E '\[  FAILED  \]|\*\*\*Failed|Exception' "$results/ctest.log" | head -300
fi

# The launcher program itself under Wine: its help, and a Cyrillic argument that must come
# back whole from the wide command line (argv in the ANSI code page would turn it into "?").
smoke=0
help=$("$wine" launcher/launcher.exe --help 2>&1) || smoke=1
case $help in *"install ID"*) ;; *) smoke=1; echo "windows: launcher.exe --help said: $help" ;; esac
answer=$("$wine" launcher/launcher.exe "привет" 2>&1) && smoke=1
case $answer in *"привет"*) ;; *) smoke=1; echo "windows: launcher.exe lost its argument: $answer" ;; esac
if [ $smoke -eq 0 ]; then
  echo "windows: launcher.exe answers --help and reads a Cyrillic argument whole"
else
  status=1
fi

# The stand-in site under Wine as well: devsite.exe writes its demo and serves it until its
# standard input ends; launcher.exe lists the catalogue, installs an assembly from it and
# checks the installed files.
start=$SECONDS
site=0
rm -rf wine-site && mkdir -p wine-site/game
if "$wine" tools/devsite/devsite.exe make-demo wine-site/demo --launcher launcher/launcher.exe --api-key wine-demo-key \
     >wine-site/make-demo.log 2>&1; then
  # Its input and output through named pipes: the first line says where it listens.
  mkfifo wine-site/in wine-site/out
  "$wine" tools/devsite/devsite.exe serve --root wine-site/demo --port 0 --watch-stdin \
    <wine-site/in >wine-site/out 2>&1 &
  devsite_pid=$!
  exec 7>wine-site/in 8<wine-site/out
  line=""
  read -r -t 60 line <&8 || true
  origin=$(printf '%s' "$line" | grep -o 'http://[0-9.:]*' || true)
  if [ -n "$origin" ]; then
    (
      cd wine-site/game
      export TARVIK_PRIMARY_ORIGIN=$origin TARVIK_MIRROR_ORIGIN=$origin TARVIK_API_KEY=wine-demo-key
      timeout 300 "$wine" ../../launcher/launcher.exe list >list.log 2>&1 && grep -q "^101" list.log &&
        timeout 300 "$wine" ../../launcher/launcher.exe install 101 >install.log 2>&1 &&
        timeout 300 "$wine" ../../launcher/launcher.exe check 101 >check.log 2>&1
    ) || site=1
  else
    site=1
    echo "windows: devsite.exe did not say where it listens: $line"
  fi
  exec 7>&-  # the end of its input stops it
  if ! timeout 60 cat <&8 >/dev/null; then
    site=1
    kill "$devsite_pid" 2>/dev/null || true
  fi
  exec 8<&-
  wait "$devsite_pid" || site=1
else
  site=1
  cat wine-site/make-demo.log
fi
if [ $site -eq 0 ]; then
  echo "windows: devsite.exe serves its demo and stops at the end of its input; launcher.exe lists, installs and checks assembly 101 from it ($((SECONDS - start)) s)"
else
  status=1
  echo "windows: the demo through devsite.exe failed; logs in $build/wine-site"
  tail -n 20 wine-site/game/*.log 2>/dev/null || true
fi

# The summary: per test program, the cases passed of those run (from GoogleTest's XML).
python3 - "$results" <<'EOF'
import glob, os, sys
import xml.etree.ElementTree as ET
programs, passed, failed, skipped = 0, 0, 0, 0
parts = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.xml"))):
    root = ET.parse(path).getroot()
    cases = root.iter("testcase")
    p = f = s = 0
    for case in cases:
        if case.find("failure") is not None:
            f += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            s += 1
        else:
            p += 1
    programs += 1
    passed, failed, skipped = passed + p, failed + f, skipped + s
    name = os.path.splitext(os.path.basename(path))[0]
    parts.append(f"{name} {p}/{p + f}" + (f" ({s} skipped)" if s else ""))
print("windows: " + ", ".join(parts))
print(f"windows: {programs} test programs under Wine: {passed} passed, {failed} failed, {skipped} skipped")
EOF
exit $status
