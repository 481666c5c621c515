#!/usr/bin/env bash
# The Windows installer under Wine, as a player meets it (run by scripts/windows.sh inside
# xvfb-run, with WINEPREFIX a new prefix and HOME a new folder): a silent installation into
# %LOCALAPPDATA%\Programs\Tarvik, the desktop shortcut started, the installed update.exe
# fetching the launcher from the demo site into its folder and starting it, the launcher's
# window with the catalogue, then the silent uninstallation, which keeps minecraft/.
#   tests/windows/installer_check.sh WINE SETUP.exe SHOTS_DIR
set -euo pipefail
wine=$1 setup=$2 shots=$3
fail() { echo "installer: $*" >&2; exit 1; }
openbox >/dev/null 2>&1 &
"$wine" wineboot -i >/dev/null 2>&1
# Qt's "MS Shell Dlg 2" ends at Tahoma, which Wine does not carry: DejaVu Sans has Cyrillic.
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Segoe UI"; do
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ \
    /d "DejaVu Sans" /f >/dev/null 2>&1
done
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
lnk=$profile/Desktop/Tarvik.lnk
[ -e "$lnk" ] || fail "no desktop shortcut"
menu=$(winepath -u "$(windows_path APPDATA)")/Microsoft/Windows/Start\ Menu/Programs/Tarvik/Tarvik.lnk
[ -e "$menu" ] || fail "no Start-menu shortcut"

# The shortcut, started from elsewhere: its working directory is the installation folder.
windows_title() { xwininfo -root -tree 2>/dev/null | grep "\"$1\"" >/dev/null; }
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
echo "the installer installs silently into %LOCALAPPDATA%\\Programs\\Tarvik; its desktop shortcut's update.exe fetched and started the launcher there; the uninstaller removed the programs and kept minecraft/"
