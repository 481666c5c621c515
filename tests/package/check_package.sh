#!/usr/bin/env bash
# Checks a built .deb from the outside: unpacked into a scratch root with dpkg -x, its
# launcher answers --help, and its updater, started in an empty folder, shows the packaged
# theme and picture (a screenshot under Xvfb, whose colours are those of the theme's
# background and of the picture). Then the player's first start: the desktop entry's command,
# with an empty home folder and the package's site.json pointing at a demo site, makes
# ~/.local/share/tarvik, fetches the launcher there and starts it, whose window comes up;
# without a packaged site.json the launcher names the file to add.
#   tests/package/check_package.sh PACKAGE.deb [SCREENSHOT.png [LAUNCHER.png]]
#   (TARVIK_SITE: the site.json the package was built with, compared with the packaged one;
#    TARVIK_DEVSITE: the stand-in site's program)
set -euo pipefail
deb=$(readlink -f "$1")
shot=${2:-}
launcher_shot=${3:-}
devsite=$(readlink -f "${TARVIK_DEVSITE:?the stand-in site program (TARVIK_DEVSITE)}")
work=$(mktemp -d /tmp/tarvik-package-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
dpkg -x "$deb" "$root"
fail() { echo "package: $*" >&2; exit 1; }
# No settings of the caller's, and a home folder of the check's own.
unset TARVIK_PRIMARY_ORIGIN TARVIK_MIRROR_ORIGIN TARVIK_API_KEY TARVIK_CA_BUNDLE TARVIK_SIGNING_KEYS XDG_DATA_HOME
export HOME=$work/home
mkdir -p "$HOME"
packaged=$root/usr/share/tarvik/site.json
if [ -n "${TARVIK_SITE:-}" ]; then
  cmp -s "$TARVIK_SITE" "$packaged" || fail "usr/share/tarvik/site.json is not the deployment's $TARVIK_SITE"
elif [ -e "$packaged" ]; then
  fail "usr/share/tarvik/site.json is packaged, but no deployment file was given"
fi
# The theme checks below run without packaged settings (their own come from the environment).
rm -f "$packaged"

for f in usr/bin/tarvik-update usr/bin/tarvik-launcher usr/share/tarvik/themes/default/style.qss \
         usr/share/tarvik/icons/hat.png usr/share/tarvik/icons/logo.png \
         usr/share/applications/tarvik-launcher.desktop usr/share/icons/hicolor/64x64/apps/tarvik-launcher.png; do
  [ -e "$root/$f" ] || fail "missing $f"
done
grep -q '^Exec=tarvik-update$' "$root/usr/share/applications/tarvik-launcher.desktop" || fail "the desktop entry does not start tarvik-update"

mkdir -p "$work/run"
cd "$work/run"
help=$("$root/usr/bin/tarvik-launcher" --help) || fail "launcher --help failed"
case $help in
  *"install ID"*) ;;
  *) fail "launcher --help said: $help" ;;
esac

# The updater in an empty folder: settings point at a closed loopback port, so the window
# stays on its first status line; nothing of the theme or pictures lies in the folder.
# shoot OUT COLOUR...: screenshots of the running updater until one shows every COLOUR (at
# most 30 s); fails when none did.
shoot() {
  local out=$1; shift
  export TARVIK_PRIMARY_ORIGIN=http://127.0.0.1:9 TARVIK_MIRROR_ORIGIN=http://127.0.0.1:9 TARVIK_API_KEY=abcdefghij0123456789ab
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    program=$1 out=$2; shift 2
    "$program" & pid=$!
    status=1
    for i in $(seq 1 150); do
      if import -window root "$out" 2>/dev/null; then
        colours=$(/usr/bin/convert "$out" -format %c histogram:info:-)
        missing=0
        for c in "$@"; do grep -qi "$c" <<<"$colours" || missing=1; done
        if [ $missing -eq 0 ]; then status=0; break; fi
      fi
      sleep 0.2
    done
    kill $pid
    exit $status' _ "$root/usr/bin/tarvik-update" "$out" "$@" >/dev/null 2>&1
}
# covers IMAGE COLOUR: whether COLOUR fills at least a hundredth of the screenshot, as a
# window's background does (the picture's smoothed edges may hold a few such pixels).
covers() {
  /usr/bin/convert "$1" -format %c histogram:info:- |
    awk -v c="$2" -v min="$(/usr/bin/convert "$1" -format '%[fx:w*h/100]' info:)" \
      'toupper($0) ~ toupper(c) { n += $1 } END { exit !(n >= min) }'
}
shoot "$work/installed.png" '#2B2D31' '#C0392B' ||
  fail "the updater did not show its theme and picture (the #2b2d31 background, the red of hat.png)"
# And the check can fail: the packaged theme is the one read, over the copy built into the
# program, so a background colour changed in it shows instead.
qss=$root/usr/share/tarvik/themes/default/style.qss
cp "$qss" "$work/style.qss.orig"
sed -i 's/#2b2d31/#123456/Ig' "$qss"
shoot "$work/changed.png" '#123456' || fail "the updater did not read its packaged theme (#123456 never showed)"
if covers "$work/changed.png" '#2B2D31'; then
  fail "the built-in background showed over the packaged theme"
fi
cp "$work/style.qss.orig" "$qss"
# Without the packaged files the window still comes up right: the built-in theme and picture.
mv "$root/usr/share/tarvik" "$root/usr/share/tarvik.away"
shoot "$work/bare.png" '#2B2D31' '#C0392B' ||
  fail "the updater's window did not show its built-in theme and picture without the packaged files"
mv "$root/usr/share/tarvik.away" "$root/usr/share/tarvik"
if [ -n "$shot" ]; then cp "$work/installed.png" "$shot"; fi
[ -z "$(ls -A "$HOME")" ] || fail "a program without packaged settings wrote into the home folder: $(ls -A "$HOME")"

# Without packaged settings: the launcher says, in Russian, which file the package lacks.
unset TARVIK_PRIMARY_ORIGIN TARVIK_MIRROR_ORIGIN TARVIK_API_KEY
mkdir -p "$work/bare-run"
cd "$work/bare-run"
set +e
said=$("$root/usr/bin/tarvik-launcher" list 2>&1)
status=$?
set -e
expected="Ошибка: Не задана настройка \"primary_origin\": укажите её в site.json или в TARVIK_PRIMARY_ORIGIN. Пакет собран без настроек сайта: добавьте в него файл $root/usr/share/tarvik/site.json"
[ $status -eq 1 ] && [ "$said" = "$expected" ] || fail "without packaged settings the launcher said ($status): $said"
[ -z "$(ls -A "$HOME")" ] || fail "the launcher without packaged settings wrote into the home folder"

# The player's first start: a demo site, the package's site.json pointing at it, an empty home
# folder, the desktop entry's command started in another folder.
key=$(openssl rand -hex 11)
"$devsite" make-demo "$work/site" --launcher "$root/usr/bin/tarvik-launcher" --api-key "$key" >"$work/make-demo.log" 2>&1 ||
  { cat "$work/make-demo.log"; fail "devsite make-demo failed"; }
"$devsite" serve --root "$work/site" --host 127.0.0.1 --port 0 >"$work/devsite.log" 2>&1 &
server_pid=$!
origin=
for _ in $(seq 1 600); do
  origin=$(sed -n 's/^devsite listening on \(http:[^ ]*\).*/\1/p' "$work/devsite.log" | head -n 1)
  [ -n "$origin" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$origin" ] || { cat "$work/devsite.log"; fail "the demo site did not start"; }
printf '{"primary_origin": "%s", "mirror_origin": "%s", "api_key": "%s"}\n' "$origin" "$origin" "$key" >"$packaged"
command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/tarvik-launcher.desktop")
folder=$HOME/.local/share/tarvik
mkdir -p "$work/desktop"
cd "$work/desktop"
# Under Xvfb until the launcher that the updater fetched into the folder shows its window
# (at most 120 s), then a screenshot.
PATH=$root/usr/bin:$PATH QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  command=$1 program=$2 out=$3
  $command >"$4/update.log" 2>&1 &
  for i in $(seq 1 600); do
    for p in /proc/[0-9]*; do
      if [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ]; then
        if xwininfo -root -tree 2>/dev/null | grep -q "\"Лаунчер\""; then
          sleep 1
          import -window root "$out"
          kill "${p#/proc/}"
          exit 0
        fi
      fi
    done
    sleep 0.2
  done
  exit 1' _ "$command" "$folder/tarvik-launcher" "$work/launcher.png" "$work" ||
  { cat "$work/update.log" 2>/dev/null; fail "the desktop entry'"'"'s command did not bring up the launcher'"'"'s window from $folder"; }
cmp -s "$packaged" "$folder/site.json" || fail "$folder/site.json is not the packaged one"
[ -z "$(ls -A "$work/desktop")" ] || fail "the first start wrote into the folder it was started in: $(ls -A "$work/desktop")"
if [ -n "$launcher_shot" ]; then cp "$work/launcher.png" "$launcher_shot"; fi
echo "package: $(basename "$deb"): launcher --help answers; the updater shows its packaged theme and picture;" \
  "without packaged settings the launcher names the file to add; the desktop entry's command with an empty home" \
  "folder made $folder from the packaged site.json and brought up the launcher's window"
