#!/usr/bin/env bash
# The run command: installs what is missing, builds, writes a demo site, serves it on a free
# loopback port, prepares a fresh installation directory and runs the updater there, which
# repairs and updates the launcher's files and starts the launcher. With a display the site
# stays up while the launcher's window is open; then the launcher's command line installs a
# demo assembly and plays it, and the Java stand-in's record of its arguments is shown.
#   scripts/demo.sh            keeps the demo directory (its path is printed at the end)
# The demo site signs its posts and the installation trusts its key (TARVIK_DEMO_UNSIGNED=1:
# an unsigned site and no key).
# Settings: TARVIK_RELEASE_BUILD (build tree, default build/release, shared with bench/run.sh), TARVIK_DEMO_DIR (default: a new
# temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
bash scripts/deps.sh
build=${TARVIK_RELEASE_BUILD:-$project/build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target update devsite launcher
update=$build/update/update
devsite=$build/tools/devsite/devsite

demo=${TARVIK_DEMO_DIR:-$(mktemp -d /tmp/tarvik-demo-XXXXXX)}
mkdir -p "$demo"
site=$demo/site
install=$demo/install
rm -rf "$site" "$install"
mkdir -p "$install"

# The launcher the demo site offers.
launcher=$build/launcher/launcher

# A fresh API key for this demo only: lowercase letters and digits, 22 characters.
key=$(openssl rand -hex 11)
signing_keys='[]'
if [ "${TARVIK_DEMO_UNSIGNED:-0}" = 1 ]; then
  "$devsite" make-demo "$site" --launcher "$launcher" --api-key "$key"
else
  # The last line that make-demo --sign prints is the site's public key.
  public_key=$("$devsite" make-demo "$site" --launcher "$launcher" --api-key "$key" --sign | tail -n 1)
  signing_keys="[\"$public_key\"]"
  echo "demo: the site signs its posts with the key $public_key"
fi

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
"$devsite" serve --root "$site" --host 127.0.0.1 --port 0 > "$demo/devsite.log" 2>&1 &
server_pid=$!
origin=
for _ in $(seq 1 200); do
  origin=$(sed -n 's/^devsite listening on \(http:[^ ]*\).*/\1/p' "$demo/devsite.log" | head -n 1)
  [ -n "$origin" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$origin" ]; then
  echo "demo: the demo site did not start:" >&2
  cat "$demo/devsite.log" >&2
  exit 1
fi
echo "demo: site at $origin (files in $site)"

# The installation directory: settings for both origins, the theme and the pictures.
printf '{"primary_origin": "%s", "mirror_origin": "%s", "api_key": "%s", "signing_keys": %s}\n' \
  "$origin" "$origin" "$key" "$signing_keys" > "$install/site.json"
mkdir -p "$install/themes/default" "$install/icons"
cp themes/default/style.qss "$install/themes/default/"
cp icons/logo.png icons/hat.png "$install/icons/"

echo "demo: running the updater in $install"
cd "$install"
program=$install/tarvik-launcher
# Whether the launcher that the updater started still runs (its program is the one here).
launcher_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ] && return 0
  done
  return 1
}
status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$update" || status=$?
  # The updater does not wait for the launcher; the site stays up until its window is closed.
  sleep 1
  if launcher_running; then
    echo "demo: the launcher's window is open: sign in or register, install an assembly, play;"
    echo "demo: the site stays up until the window is closed"
    while launcher_running; do sleep 1; done
  fi
else
  echo "demo: no display, running under xvfb-run"
  # A look at the launcher's window that the updater started, before the virtual display goes
  # (and the window with it).
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '"$0" || exit $?; sleep 3; import -window root "$1"' \
    "$update" "$demo/launcher-window.png" || status=$?
  [ -f "$demo/launcher-window.png" ] && echo "demo: the launcher's window, as the updater started it: $demo/launcher-window.png"
fi
echo "demo: the updater ended with status $status; ver.xt: $(cat ver.xt 2>/dev/null || echo '(none)')"

# The launcher's command line, from the updater's installation to a "game": the Java
# stand-in of the demo assembly records its working directory and arguments.
if [ "$status" -eq 0 ] && [ -x "$program" ] && "$program" --help >/dev/null 2>&1; then
  echo "demo: the launcher's command line:"
  (
    set -x
    "$program" list
    "$program" install 101
    "$program" check 101
    "$program" update 101
    "$program" command 101 Игрок
    "$program" play 101 Игрок
  ) || status=$?
  if [ -f minecraft/assemblies/101/java-args.txt ]; then
    echo "demo: the game ran; minecraft/assemblies/101/java-args.txt (working directory, then one argument a line):"
    sed 's/^/  /' minecraft/assemblies/101/java-args.txt
  fi
fi
echo "demo: installation directory: $install"
exit "$status"
