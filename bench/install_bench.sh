#!/usr/bin/env bash
# Installation of a large synthetic assembly (libraries 300 files, assets 5,000 files, about
# 1 GB of archives) from a loopback site, against curl -o of the same documents and archives
# plus unzip -q of each archive, in one run. Prints wall times, their ratio and peak RSS.
# When the stand-in site's devsite is built, the site is also signed and each round installs
# once more with its key trusted: every document and archive checked against the signed index,
# the cost of verification on a first install with nothing present.
# TARVIK_BENCH_MB changes the archive volume (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${TARVIK_RELEASE_BUILD:-$repo/build/release}
bench_dir=${TARVIK_BENCH_DIR:-$(mktemp -d /tmp/tarvik-bench-XXXXXX)}/install
size_mb=${TARVIK_BENCH_MB:-1024}
rounds=${TARVIK_BENCH_ROUNDS:-3}
mkdir -p "$bench_dir"

driver=$build/bench/install/install_bench
if [ ! -x "$driver" ]; then
  # Not hooked into the build tree: link the driver against the Release libraries directly.
  driver=$bench_dir/install_bench
  g++ -O2 -std=c++20 $(for d in transfer storage trust json platform diagnostics; do echo -I"$repo/libs/base/$d/include"; done) -I"$repo/libs/tarvikapi/include" -I"$repo/libs/minecraft/include" \
    "$repo/bench/install/install_bench.cpp" "$build/libs/minecraft/libtarvik_minecraft.a" \
    "$build/libs/tarvikapi/libtarvikapi.a" "$build/libs/base/libtarvik_base.a" \
    $(pkg-config --libs libcurl libzip openssl Qt6Core) -o "$driver"
fi

site=$bench_dir/site
if [ ! -f "$site/.size-$size_mb" ]; then
  rm -rf "$site"
  echo "generating a synthetic assembly of about $size_mb MB..."
  python3 "$repo/bench/install/make_assembly.py" "$site" "$size_mb"
  touch "$site/.size-$size_mb"
fi
archives_bytes=$(du -cb "$site"/posts/bench/.launcher/*.zip | tail -1 | cut -f1)
devsite=$build/tools/devsite/devsite
public_key=
if [ -x "$devsite" ]; then
  [ -f "$site/signing.key" ] || "$devsite" keygen "$site" >/dev/null
  [ -f "$site/posts/bench/.launcher/signed.json.sig" ] || "$devsite" sign "$site" bench >/dev/null
  public_key=$(cat "$site/signing.pub")
fi

port_file=$bench_dir/port
python3 "$repo/bench/install/serve.py" "$site" >"$port_file" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
origin=http://127.0.0.1:$(head -1 "$port_file")
export TARVIK_PRIMARY_ORIGIN=$origin TARVIK_MIRROR_ORIGIN=$origin TARVIK_API_KEY=benchbenchbenchbench00

now() { date +%s.%N; }
rss_log=$bench_dir/baseline-rss
: >"$rss_log"
measure_rss() {  # runs a command and logs its peak RSS (KiB)
  /usr/bin/time -a -o "$rss_log" -f '%M' "$@"
}

run_baseline() {
  local dir=$bench_dir/baseline url=$origin/download/bench?file=.launcher
  rm -rf "$dir" && mkdir -p "$dir/temp" "$dir/libs" "$dir/assets" "$dir/java" "$dir/assembly" "$dir/version"
  local start; start=$(now)
  measure_rss curl -s -o "$dir/temp/info.json" "$url/info.json"
  measure_rss curl -s -o "$dir/version/version.json" "$url/version.json"
  measure_rss curl -s -o "$dir/version/version.jar" "$url/version.jar"
  local name target
  for pair in libs.zip:libs assets.zip:assets java-linux.zip:java assemble.zip:assembly; do
    name=${pair%%:*} target=${pair##*:}
    measure_rss curl -s -o "$dir/temp/$name" "$url/$name"
    measure_rss unzip -q -o "$dir/temp/$name" -d "$dir/$target"
  done
  echo "$(now) - $start" | bc
}

run_ours() {  # [signing keys]
  local dir=$bench_dir/ours
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && TARVIK_SIGNING_KEYS=${1:-} "$driver" bench)
}

best_base=999999 best_ours=999999 best_signed=999999 peak_ours=0 peak_signed=0
for round in $(seq "$rounds"); do
  base=$(run_baseline)
  out=$(run_ours)
  ours=$(echo "$out" | awk '/install_seconds/ {print $2}')
  rss=$(echo "$out" | awk '/peak_rss_kib/ {print $2}')
  signed_text=
  if [ -n "$public_key" ]; then
    signed_out=$(run_ours "$public_key")
    signed=$(echo "$signed_out" | awk '/install_seconds/ {print $2}')
    signed_rss=$(echo "$signed_out" | awk '/peak_rss_kib/ {print $2}')
    best_signed=$(echo "if ($signed < $best_signed) $signed else $best_signed" | bc)
    [ "$signed_rss" -gt "$peak_signed" ] && peak_signed=$signed_rss
    signed_text=", signed ${signed}s (peak RSS ${signed_rss} KiB)"
  fi
  echo "round $round: curl+unzip ${base}s, install_version ${ours}s${signed_text}, peak RSS ${rss} KiB"
  best_base=$(echo "if ($base < $best_base) $base else $best_base" | bc)
  best_ours=$(echo "if ($ours < $best_ours) $ours else $best_ours" | bc)
  [ "$rss" -gt "$peak_ours" ] && peak_ours=$rss
done
# The trees must agree, or the comparison means nothing.
diff -rq "$bench_dir/baseline/libs" "$bench_dir/ours/minecraft/libs" >/dev/null
diff -rq "$bench_dir/baseline/assets" "$bench_dir/ours/minecraft/assets" >/dev/null
diff -rq "$bench_dir/baseline/assembly" "$bench_dir/ours/minecraft/assemblies/bench" >/dev/null
peak_baseline=$(sort -n "$rss_log" | tail -1)
echo "archives: $((archives_bytes / 1048576)) MiB; best of $rounds rounds"
echo "curl -o + unzip -q: ${best_base}s (largest peak RSS of one tool $((peak_baseline / 1024)) MiB)"
echo "install_version:    ${best_ours}s (peak RSS $((peak_ours / 1024)) MiB)"
echo "ratio: $(echo "scale=3; $best_ours / $best_base" | bc)x (target <= 0.30x, peak RSS under 64 MiB)"
if [ -n "$public_key" ]; then
  echo "install_version, signed site: ${best_signed}s (peak RSS $((peak_signed / 1024)) MiB)"
  echo "signed / unsigned: $(echo "scale=3; $best_signed / $best_ours" | bc)x (target < 1.10x)"
fi
