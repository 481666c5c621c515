#!/usr/bin/env bash
# The window tests (ctest label "display") under Wine on the Windows platform plugin, run by
# scripts/windows.sh inside tests/windows/on_display.sh, in the build tree, with WINEPREFIX a
# new prefix. One program at a time: they move the keyboard focus between their windows.
#   tests/windows/display_tests.sh WINE RESULTS_DIR
set -euo pipefail
wine=$1 results=$2
here=$(cd "$(dirname "$0")" && pwd)
"$wine" wineboot -i >/dev/null 2>&1
bash "$here/wine_prefix.sh" "$wine"
wineserver -p >/dev/null 2>&1 || true
GTEST_OUTPUT="xml:Z:$results/" ctest --output-on-failure -L display -j 1
