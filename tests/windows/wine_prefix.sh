#!/usr/bin/env bash
# Prepares a new Wine prefix (WINEPREFIX) for the checks on a display:
# - Qt's dialog font ("MS Shell Dlg 2", then Tahoma) is nothing Wine carries: DejaVu Sans, which
#   has Cyrillic, stands in for it;
# - a program that crashes ends at once with its backtrace on standard error, instead of
#   waiting on the screen in Wine's crash dialog for a click that never comes.
#   tests/windows/wine_prefix.sh WINE
set -euo pipefail
for face in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" "Segoe UI"; do
  "$1" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ \
    /d "DejaVu Sans" /f >/dev/null 2>&1
done
"$1" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
