#!/usr/bin/env bash
# The Windows job: cross-builds the whole project (the libraries, the updater, the launcher with
# its window and account windows, the stand-in site and the tests) with MinGW-w64 against Qt
# built from Debian's source (scripts/windows-qt.sh), runs the tests under Wine in a fresh
# headless prefix, builds the NSIS installer, and checks it under Wine on Xvfb: a silent
# installation, the shortcut's updater fetching and starting the launcher from a demo site,
# the uninstallation. Ends with one summary line: the test programs and their passed cases.
#   scripts/windows.sh [--site FILE]
#     --site FILE: also build the installer for a deployment with FILE as its site.json
#                  (or TARVIK_SITE): build/windows/tarvik-setup.exe
#   (TARVIK_WINDOWS_BUILD: build tree, build/windows; TARVIK_JOBS: build jobs;
#    TARVIK_WINDOWS_SHOTS: a folder for the screenshots of the installed programs)
set -euo pipefail
deploy_site=${TARVIK_SITE:-}
while [ $# -gt 0 ]; do
  case $1 in
    --site) [ $# -ge 2 ] || { echo "windows: --site needs a file" >&2; exit 2; }; deploy_site=$2; shift 2 ;;
    *) echo "usage: scripts/windows.sh [--site FILE]" >&2; exit 2 ;;
  esac
done
if [ -n "$deploy_site" ]; then
  [ -f "$deploy_site" ] || { echo "windows: no such file: $deploy_site" >&2; exit 2; }
  deploy_site=$(readlink -f "$deploy_site")
fi
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine64 wine libz-mingw-w64-dev dpkg-dev qt6-base-dev
          nsis xvfb xauth x11-utils imagemagick openbox fonts-dejavu-core fonts-wine)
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
start=$SECONDS
qt=$(bash scripts/windows-qt.sh)
echo "windows: Qt in $qt ($((SECONDS - start)) s)"
host_cmake=$(dirname "$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6HostInfo/')")")

build=${TARVIK_WINDOWS_BUILD:-build/windows}
jobs=${TARVIK_JOBS:-$(nproc)}
mkdir -p "$build"
# A tree configured against other prefixes (a new Qt or dependency build) is configured afresh:
# CMake keeps the packages it found before (Qt6_DIR...) in its cache.
for tree in "$build" "$build-release"; do
  if [ -f "$tree/CMakeCache.txt" ] &&
     grep -o "$(dirname "$qt")/[^/;]*" "$tree/CMakeCache.txt" | sort -u |
       grep -v -x -F -e "$prefix" -e "$qt" >/dev/null; then
    echo "windows: $tree was configured against other prefixes: configured afresh"
    rm -f "$tree/CMakeCache.txt"
  fi
done
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTARVIK_MINGW_PREFIX="$prefix;$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  -DTARVIK_QT=ON -DTARVIK_TESTS=ON -DTARVIK_WERROR=ON "${launcher[@]}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "windows: built in $((SECONDS - start)) s"
# What a player gets, built for release (optimised, without debug information) in a tree of its
# own: update.exe for the installers, launcher.exe for the demo's launcher post. The tests run
# on the Debug tree above.
release=$build-release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTARVIK_MINGW_PREFIX="$prefix;$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  -DTARVIK_QT=ON -DTARVIK_TESTS=OFF -DTARVIK_WERROR=ON "${launcher[@]}" >"$release.configure.log" 2>&1 ||
  { cat "$release.configure.log"; exit 1; }
start=$SECONDS
cmake --build "$release" -j "$jobs" --target update launcher
echo "windows: the Release update.exe and launcher.exe built in $((SECONDS - start)) s"
release=$root/$release
# The Qt DLLs and platform plugins beside every program of the tree that uses Qt, as they
# ship (links into the Qt prefix).
for dir in $(find "$build" -path "$build/wine-*" -prune -o -name '*.exe' -printf '%h\n' | sort -u); do
  for exe in "$dir"/*.exe; do
    if x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | grep 'DLL Name: Qt6Core.dll' >/dev/null; then
      ln -sf "$qt"/bin/Qt6*.dll "$dir/"
      mkdir -p "$dir/platforms"
      ln -sf "$qt"/plugins/platforms/*.dll "$dir/platforms/"
      break
    fi
  done
done

# A fresh, headless Wine prefix for every run: no state of an earlier run, no display, no
# Mono or Gecko prompts.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$(mktemp -d /tmp/tarvik-wine-XXXXXX)
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY=
gui_prefix= display_prefix=
cleanup() {
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  for other in "$gui_prefix" "$display_prefix"; do
    [ -n "$other" ] || continue
    WINEPREFIX=$other wineserver -k >/dev/null 2>&1 || true
    rm -rf "$other"
  done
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
# The window tests (label "display") wait for their windows to be shown, which the offscreen
# platform under Wine never reports: they run below on a display.
GTEST_OUTPUT="xml:Z:$results/" ctest --output-on-failure -j "${TARVIK_WIN_TEST_JOBS:-4}" -LE display \
  >"$results/ctest.log" 2>&1
status=$?
start=$SECONDS
# On Xvfb with openbox, on the Windows platform plugin, in a prefix of their own made there; on
# the screen of Qt's offscreen platform (800×600), as on Linux.
display_prefix=$(mktemp -d /tmp/tarvik-wine-display-XXXXXX)
WINEPREFIX=$display_prefix TARVIK_SCREEN=800x600x24 timeout 1800 bash "$root/tests/windows/on_display.sh" \
  bash "$root/tests/windows/display_tests.sh" "$wine" "$results" >"$results/display.log" 2>&1
display_status=$?
WINEPREFIX=$display_prefix wineserver -k >/dev/null 2>&1
set -e
for log in ctest display; do
  grep -E 'tests passed|tests failed|^ *[0-9]+/[0-9]+ Test|\*\*\*Failed|Not Run|Timeout' "$results/$log.log" || true
done
echo "windows: the window tests on a display took $((SECONDS - start)) s"
[ $display_status -eq 0 ] || display_status=1
for log in ctest display; do
  if { [ $log = ctest ] && [ $status -ne 0 ]; } || { [ $log = display ] && [ $display_status -ne 0 ]; }; then
    echo "windows: ctest failed ($log); the output of the failed tests:"
    sed -n '/The following tests FAILED/,$p' "$results/$log.log"
    grep -B2 -A40 -E '\[  FAILED  \]|\*\*\*Failed|Exception' "$results/$log.log" | head -300 || true
    # A program that ran out of time: the case it was still in.
    awk '/\*\*\*Timeout/ { name = $4; run = ""; inside = 1; next }
         inside && /^ *[0-9]+\/[0-9]+ Test|^ *Start +[0-9]+:|^[0-9]+% tests/ {
           if (run != "") print "windows: " name " was still in " run; inside = 0 }
         inside { if ($0 ~ /\[ RUN +\]/) run = $NF; if ($0 ~ /\[ +(OK|FAILED) +\]/) run = "" }
         END { if (inside && run != "") print "windows: " name " was still in " run }' "$results/$log.log"
    tail -n 5 "$results/$log.log"
  fi
done
[ $display_status -eq 0 ] || status=1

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
if "$wine" tools/devsite/devsite.exe make-demo wine-site/demo --launcher "$release/launcher/launcher.exe" --api-key wine-demo-key \
     >wine-site/make-demo.log 2>&1; then
  # Its input and output through named pipes: the first line says where it listens. No other
  # program may inherit the pipes' ends: Wine's desktop process, started by the first program
  # that needs it, lives as long as the prefix, and an end it keeps open would hold devsite.exe.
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
      for step in list "install 101" "check 101"; do
        # shellcheck disable=SC2086  # the step's words are the arguments
        timeout 300 "$wine" ../../launcher/launcher.exe $step >"${step%% *}.log" 2>&1 ||
          { echo "windows: launcher.exe $step ended with status $?"; exit 1; }
      done
      grep "^101" list.log >/dev/null || { echo "windows: launcher.exe list did not list 101"; exit 1; }
    ) 7>&- 8<&- || site=1
  else
    site=1
    echo "windows: devsite.exe did not say where it listens: $line"
  fi
  printf '%s\n' "$line" >wine-site/serve.log
  exec 7>&-  # the end of its input stops it
  if ! timeout 60 cat <&8 >>wine-site/serve.log; then
    site=1
    echo "windows: devsite.exe did not stop within 60 s of the end of its input"
    kill "$devsite_pid" 2>/dev/null || true
  fi
  exec 8<&-
  devsite_status=0
  wait "$devsite_pid" || devsite_status=$?
  if [ $devsite_status -ne 0 ]; then
    site=1
    echo "windows: devsite.exe ended with status $devsite_status"
    tail -n 20 wine-site/serve.log
  fi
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

# The installer: update.exe, the Qt DLLs and plugins that the updater and the launcher use,
# the default theme and pictures, and a site.json. make_installer SITE OUT
qt_dlls=(Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll)
make_installer() {
  local site_file=$1 out=$2 stage
  stage=$(mktemp -d "$root/$build/installer-XXXXXX")
  mkdir -p "$stage/platforms" "$stage/themes/default" "$stage/icons"
  cp "$release/update/update.exe" "$stage/"
  for dll in "${qt_dlls[@]}"; do cp "$qt/bin/$dll" "$stage/"; done
  cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
  x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll
  cp "$root/themes/default/style.qss" "$stage/themes/default/"
  cp "$root/icons/logo.png" "$root/icons/hat.png" "$stage/icons/"
  cp "$site_file" "$stage/site.json"
  makensis -V2 -DSTAGE="$stage" -DOUTFILE="$out" -DVERSION="$(sed -n 's/^project(tarvik VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" \
    "$root/packaging/windows/tarvik.nsi" >"$out.log" 2>&1 || { cat "$out.log"; rm -rf "$stage"; return 1; }
  sha256sum "$stage/update.exe" | cut -d' ' -f1 >"$out.update-sha256"
  rm -rf "$stage"
}
# The installers' update.exe is the Release tree's: before the strip it names none of the
# updater's sources (a Debug build's debug information does). It is a window program (no
# console window beside it), the launcher a console one (its command line).
if ! grep '^CMAKE_BUILD_TYPE:STRING=Release$' "$release/CMakeCache.txt" >/dev/null ||
   x86_64-w64-mingw32-strings -a "$release/update/update.exe" | grep 'update_window\.cpp' >/dev/null; then
  status=1
  echo "windows: $release/update/update.exe is not a Release build"
elif ! x86_64-w64-mingw32-strings -a update/update.exe | grep 'update_window\.cpp' >/dev/null; then
  status=1
  echo "windows: the Release check names no source in the Debug update.exe either: it proves nothing"
fi
for exe in update/update.exe "$release/update/update.exe" launcher/launcher.exe "$release/launcher/launcher.exe"; do
  want="Windows CUI"
  case $exe in */update.exe) want="Windows GUI" ;; esac
  x86_64-w64-mingw32-objdump -p "$exe" | grep "^Subsystem.*($want)" >/dev/null ||
    { status=1; echo "windows: $exe is not a $want program"; }
done
# The programs need no DLL beyond Windows' own and the staged Qt ones.
for exe in "$release/update/update.exe" "$release/launcher/launcher.exe"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
    case " ${qt_dlls[*]} " in *" $dll "*) continue ;; esac
    [ -e "$qt/bin/$dll" ] && { status=1; echo "windows: $exe needs $dll, which the installer does not carry"; }
  done
done
if [ -n "$deploy_site" ]; then
  if make_installer "$deploy_site" "$root/$build/tarvik-setup.exe"; then
    echo "windows: the installer for $deploy_site: $build/tarvik-setup.exe ($(du -k "$root/$build/tarvik-setup.exe" | cut -f1) KiB)"
  else
    status=1
  fi
fi

# The installer checked under Wine on Xvfb with a window manager: devsite.exe serves the demo;
# an installer with the demo's settings installs silently; the desktop shortcut starts the
# installed update.exe, which fetches the launcher into its folder and starts it; the
# launcher's window shows the catalogue; the silent uninstaller removes the programs and
# keeps minecraft/. A Wine prefix and a home folder of its own.
start=$SECONDS
shots=${TARVIK_WINDOWS_SHOTS:-$root/$build/shots}
mkdir -p "$shots"
gui=0
rm -rf wine-gui && mkdir -p wine-gui/home
gui_prefix=$(mktemp -d /tmp/tarvik-wine-gui-XXXXXX)
mkfifo wine-gui/in wine-gui/out
"$wine" tools/devsite/devsite.exe serve --root wine-site/demo --port 0 --watch-stdin \
  <wine-gui/in >wine-gui/out 2>&1 &
devsite_pid=$!
exec 7>wine-gui/in 8<wine-gui/out
line=""
read -r -t 60 line <&8 || true
origin=$(printf '%s' "$line" | grep -o 'http://[0-9.:]*' || true)
# The rest of its output, so it never blocks on a full pipe.
cat <&8 >wine-gui/devsite.log 7>&- &
if [ -z "$origin" ]; then
  gui=1
  echo "windows: devsite.exe did not say where it listens: $line"
else
  printf '{"primary_origin": "%s", "mirror_origin": "%s", "api_key": "wine-demo-key"}\n' "$origin" "$origin" >wine-gui/site.json
  if make_installer wine-gui/site.json "$root/$build/tarvik-setup-demo.exe" 7>&- 8<&-; then
    echo "windows: the demo installer: $build/tarvik-setup-demo.exe ($(du -k "$root/$build/tarvik-setup-demo.exe" | cut -f1) KiB)"
    HOME=$root/$build/wine-gui/home WINEPREFIX=$gui_prefix timeout 900 bash "$root/tests/windows/on_display.sh" \
      bash "$root/tests/windows/installer_check.sh" "$wine" "$root/$build/tarvik-setup-demo.exe" "$shots" \
      "$(cat "$root/$build/tarvik-setup-demo.exe.update-sha256")" \
      >wine-gui/check.log 2>&1 7>&- 8<&- || gui=1
  else
    gui=1
  fi
fi
exec 7>&-
ended=0
for _ in $(seq 1 600); do
  kill -0 "$devsite_pid" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
if [ $ended -eq 0 ]; then
  gui=1
  echo "windows: devsite.exe did not stop within 60 s of the end of its input"
  kill "$devsite_pid" 2>/dev/null || true
fi
wait "$devsite_pid" || true
exec 8<&-
if [ $gui -eq 0 ]; then
  echo "windows: $(tail -n 1 wine-gui/check.log) ($((SECONDS - start)) s)"
else
  status=1
  echo "windows: the installer check failed; its log:"
  tail -n 40 wine-gui/check.log 2>/dev/null || true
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
