#!/usr/bin/env bash
# The updater's no-op run (every launcher file current: 2,000 files, 300 MB) from process start
# to the launcher's start, against `openssl dgst -sha256` over the same files; and the time
# from process start to the end of a run with an empty manifest, an upper bound on the time
# to the first shown window (the window is shown before the event loop that ends the run).
# Uses the Release build in $TARVIK_RELEASE_BUILD (bench/run.sh makes it) and tools/devsite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TARVIK_RELEASE_BUILD:-$PWD/build/release}
if [ ! -x "$build/update/update" ] || [ ! -x "${DEVSITE:-$build/tools/devsite/devsite}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
update=$build/update/update
devsite=${DEVSITE:-$build/tools/devsite/devsite}
files=${UPDATE_BENCH_FILES:-2000}
file_size=${UPDATE_BENCH_FILE_BYTES:-150000}   # 2,000 x 150 kB = 300 MB
runs=${UPDATE_BENCH_RUNS:-3}
root=${TARVIK_BENCH_DIR:-$(mktemp -d /tmp/tarvik-bench-XXXXXX)}/update
rm -rf "$root"
mkdir -p "$root/site/posts/launcher/.data" "$root/install/lib" "$root/empty"
site=$root/site install=$root/install empty=$root/empty
key=benchbenchbenchbench00

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  # 300 MB of test files: gone afterwards unless asked to keep them.
  [ -n "${UPDATE_BENCH_KEEP:-}" ] || rm -rf "$root"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

echo "update_bench: writing $files files of $file_size bytes"
head -c $((files * file_size)) /dev/urandom | split -a 4 -d -b "$file_size" - "$install/lib/f"
printf '#!/bin/sh\ndate +%%s%%N > started.txt\n' > "$install/launcher.sh"
chmod 755 "$install/launcher.sh"

# The manifest lists every file with its digest; the update list has nothing pending.
(
  cd "$install"
  printf '{"files": {'
  sha256sum launcher.sh lib/* | awk '{ printf "%s\"%s\": {\"os\": \"all\", \"hash\": \"%s\", \"url\": \"%s\"}", (NR > 1 ? ", " : ""), $2, $1, $2 }'
  printf '}, "start_command": {"linux": ["./launcher.sh"], "windows": ["launcher.sh"]}}'
) > "$site/posts/launcher/.data/info.json"
printf '{"version": 1, "versions": []}' > "$site/posts/launcher/.data/updates.json"
printf '{"api_key": "%s", "launcher_post": "launcher", "posts": {}}' "$key" > "$site/devsite.json"

"$devsite" serve --root "$site" --port 0 > "$root/serve.log" 2>&1 &
server_pid=$!
origin=
for _ in $(seq 1 200); do
  origin=$(sed -n 's/^devsite listening on \(http:[^ ]*\).*/\1/p' "$root/serve.log" | head -n 1)
  [ -n "$origin" ] && break
  sleep 0.05
done
[ -n "$origin" ] || { echo "update_bench: devsite did not start"; cat "$root/serve.log"; exit 1; }
for dir in "$install" "$empty"; do
  printf '{"primary_origin": "%s", "mirror_origin": "%s", "api_key": "%s"}' "$origin" "$origin" "$key" > "$dir/site.json"
done

# The page cache holds the files for both tools alike.
cat "$install"/lib/* > /dev/null

best() { sort -n | head -n 1; }

openssl_ms=$(for _ in $(seq 1 "$runs"); do
  t0=$(now_ns)
  (cd "$install" && openssl dgst -sha256 launcher.sh lib/* > /dev/null)
  echo $(( ($(now_ns) - t0) / 1000000 ))
done | best)

update_ms=$(for _ in $(seq 1 "$runs"); do
  rm -f "$install/started.txt"
  t0=$(now_ns)
  (cd "$install" && QT_QPA_PLATFORM=offscreen "$update" > /dev/null 2>&1)
  for _ in $(seq 1 500); do [ -s "$install/started.txt" ] && break; sleep 0.01; done
  [ -s "$install/started.txt" ] || { echo "update_bench: the launcher did not start" >&2; exit 1; }
  echo $(( ($(cat "$install/started.txt") - t0) / 1000000 ))
done | best)
[ "$(cat "$install/ver.xt")" = 1 ] || { echo "update_bench: ver.xt not written"; exit 1; }

# Empty manifest: start, window, release, end.
cp "$install/launcher.sh" "$empty/"
mkdir -p "$site/posts/empty/.data"
printf '{"files": {}, "start_command": {"linux": ["./launcher.sh"]}}' > "$site/posts/empty/.data/info.json"
printf '{"version": 1, "versions": []}' > "$site/posts/empty/.data/updates.json"
printf '{"api_key": "%s", "launcher_post": "empty", "posts": {}}' "$key" > "$site/devsite.json"
# The loop runs as a script of its own so that it can run inside xvfb-run.
cat > "$root/window_runs.sh" <<SCRIPT
for _ in \$(seq 1 $runs); do
  t0=\$(date +%s%N)
  (cd "$empty" && "$update" > /dev/null 2>&1)
  echo \$(( (\$(date +%s%N) - t0) / 1000000 ))
done | sort -n | head -n 1
SCRIPT
if [ -n "${DISPLAY:-}" ]; then
  platform=xcb
  window_ms=$(bash "$root/window_runs.sh")
elif command -v xvfb-run > /dev/null; then
  platform="xcb under xvfb-run"
  window_ms=$(xvfb-run -a bash "$root/window_runs.sh")
else
  platform=offscreen
  window_ms=$(QT_QPA_PLATFORM=offscreen bash "$root/window_runs.sh")
fi
[ -s "$empty/started.txt" ] || { echo "update_bench: the empty run did not start the launcher"; exit 1; }

ratio=$(awk -v a="$update_ms" -v b="$openssl_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "update_bench: no-op run over $files files, $((files * file_size / 1000000)) MB (best of $runs, $(nproc) cores)"
echo "  update, process start to launcher start: ${update_ms} ms"
echo "  openssl dgst -sha256, same files:        ${openssl_ms} ms"
echo "  ratio: ${ratio}x (target <= 1.15x)"
echo "update_bench: process start to the end of an empty run ($platform), bound on the first shown window: ${window_ms} ms (target < 200 ms)"
