#!/usr/bin/env bash
# The test command: installs what is missing, builds with ASan and UBSan, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${TARVIK_BUILD:-build/asan}
# ccache keeps rebuilds of other clones and worktrees of the tree short.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_TESTS=ON \
  -DTARVIK_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake --build "$build" -j "$(nproc)"
# The fuzz targets, each for a bounded time (scripts/fuzz.sh SECONDS runs them longer by hand).
bash scripts/fuzz.sh "${TARVIK_FUZZ_SECONDS:-15}"
# The Windows job: the Qt-free part cross-built with MinGW-w64, its tests under Wine. Its
# status is kept until the Linux tests have run too.
windows_status=0
if [ "${TARVIK_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/windows.sh || windows_status=$?
fi
# The packages, made from this tree, checked from a scratch root. LeakSanitizer stays out of
# the X libraries there (the check runs the updater under Xvfb).
TARVIK_PACKAGE_BUILD="$build" ASAN_OPTIONS=detect_leaks=0 bash scripts/package.sh --site tests/package/site.json
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))"
if [ "$windows_status" -ne 0 ]; then
  echo "test: the Windows job failed (status $windows_status)"
  exit "$windows_status"
fi
