#!/usr/bin/env bash
# The Windows installer under Wine, as a player meets it (run by scripts/windows.sh inside
# tests/windows/on_display.sh, with WINEPREFIX a new prefix and HOME a new folder): a silent installation into
# %LOCALAPPDATA%\Programs\Tarvik, the desktop shortcut started, the installed update.exe
# fetching the launcher from the demo site into its folder and starting it, the launcher's
# window with the catalogue, then the silent uninstallation, which keeps minecraft/.
#   tests/windows/installer_check.sh WINE SETUP.exe SHOTS_DIR UPDATE_SHA256
#     UPDATE_SHA256: the digest of the update.exe that the installer was made with
set -euo pipefail
wine=$1 setup=$2 shots=$3 update_sha256=$4
fail() { echo "installer: $*" >&2; exit 1; }
"$wine" wineboot -i >/dev/null 2>&1
bash "$(dirname "$0")/wine_prefix.sh" "$wine"
windows_path() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
local_data=$(winepath -u "$(windows_path LOCALAPPDATA)")
profile=$(winepath -u "$(windows_path USERPROFILE)")
inst=$local_data/Programs/Tarvik

"$wine" "$setup" /S >/dev/null 2>&1 || fail "the silent installation failed"
for f in update.exe site.json Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         themes/default/style.qss icons/logo.png icons/hat.png uninstall.exe; do
  [ -e "$inst/$f" ] || fail "not installed: $f (in $inst)"
done
[ ! -e "$inst/tarvik-launcher.exe" ] || fail "the installer carries the launcher, which comes from the site"
[ "$(sha256sum "$inst/update.exe" | cut -d' ' -f1)" = "$update_sha256" ] ||
  fail "the installed update.exe is not the one the installer was made with"
lnk=$profile/Desktop/Tarvik.lnk
[ -e "$lnk" ] || fail "no desktop shortcut"
menu=$(winepath -u "$(windows_path APPDATA)")/Microsoft/Windows/Start\ Menu/Programs/Tarvik/Tarvik.lnk
[ -e "$menu" ] || fail "no Start-menu shortcut"

# The shortcut, started from elsewhere: its working directory is the installation folder.
windows_title() { xwininfo -root -tree 2>/dev/null | grep "\"$1\"" >/dev/null; }
# Console windows on the screen (Wine's conhost.exe draws them): a player sees none beside the
# updater's and the launcher's windows.
shown_consoles() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*("conhost.exe" .*/\1/p'); do
    xwininfo -id "$id" 2>/dev/null | grep 'Map State: IsViewable' >/dev/null && echo "$id"
  done
  return 0
}
cd /tmp
"$wine" start /unix "$lnk" >/dev/null 2>&1 &
updater_seen=0 launcher_seen=0
for _ in $(seq 1 900); do
  if [ $updater_seen -eq 0 ] && windows_title "Обновление..."; then
    updater_seen=1
    import -window root "$shots/windows-update.png" 2>/dev/null || true
  fi
  if windows_title "Лаунчер"; then launcher_seen=1; break; fi
  sleep 0.2
done
[ $launcher_seen -eq 1 ] || fail "the launcher's window did not come up (the updater's window: $updater_seen)"
[ -z "$(shown_consoles)" ] || fail "a console window shows beside the launcher's"
[ -e "$inst/tarvik-launcher.exe" ] && [ -e "$inst/ver.xt" ] ||
  fail "the updater did not work in the installation folder: $(ls "$inst")"
# The catalogue: the window lists the demo's assemblies once their answer is in.
sleep 5
import -window root "$shots/windows-launcher.png"
# The installed updater's own window stays when the site cannot be reached: its failure state,
# for a look (the run above passed too fast for one, as it should).
"$wine" taskkill /f /im tarvik-launcher.exe >/dev/null 2>&1 || true
cp "$inst/site.json" "$inst/site.json.away"
printf '{"primary_origin": "http://127.0.0.1:9", "mirror_origin": "http://127.0.0.1:9", "api_key": "x"}\n' >"$inst/site.json"
"$wine" start /unix "$lnk" >/dev/null 2>&1 &
for _ in $(seq 1 300); do
  windows_title "Обновление..." && break
  sleep 0.2
done
if windows_title "Обновление..."; then sleep 4; else echo "installer: the installed updater's failure window did not come up"; fi
import -window root "$shots/windows-update.png"
[ -z "$(shown_consoles)" ] || fail "a console window shows beside the updater's"
"$wine" taskkill /f /im update.exe >/dev/null 2>&1 || true
mv "$inst/site.json.away" "$inst/site.json"

# The silent uninstallation, with a world in minecraft/.
"$wine" taskkill /f /im tarvik-launcher.exe >/dev/null 2>&1 || true
mkdir -p "$inst/minecraft/saves/Мир"
echo world >"$inst/minecraft/saves/Мир/level.dat"
"$wine" "$inst/uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
for _ in $(seq 1 300); do
  [ -e "$inst/update.exe" ] || [ -e "$inst/uninstall.exe" ] || break
  sleep 0.2
done
for f in update.exe tarvik-launcher.exe site.json ver.xt Qt6Core.dll platforms themes icons uninstall.exe; do
  [ ! -e "$inst/$f" ] || fail "the uninstaller left $f"
done
[ ! -e "$lnk" ] && [ ! -e "$menu" ] || fail "the uninstaller left a shortcut"
[ "$(cat "$inst/minecraft/saves/Мир/level.dat")" = world ] || fail "the silent uninstaller removed minecraft/"
echo "the installer installs silently into %LOCALAPPDATA%\\Programs\\Tarvik; its desktop shortcut's update.exe fetched and started the launcher there, no console window beside either; the uninstaller removed the programs and kept minecraft/"
