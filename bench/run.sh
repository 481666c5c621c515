#!/usr/bin/env bash
# Benchmarks against peer tools, in one run on this machine: builds a Release tree and runs
# every bench/*_bench.sh with it. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export TARVIK_RELEASE_BUILD=${TARVIK_RELEASE_BUILD:-$PWD/build/release}
cmake -S . -B "$TARVIK_RELEASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_SANITIZE=OFF -DTARVIK_TESTS=ON >/dev/null
cmake --build "$TARVIK_RELEASE_BUILD" -j "$(nproc)" >/dev/null
export TARVIK_BENCH_DIR=${TARVIK_BENCH_DIR:-$(mktemp -d /tmp/tarvik-bench-XXXXXX)}
for script in bench/*_bench.sh; do
  [ -e "$script" ] || continue
  echo "== $script"
  bash "$script" "$@"
done
