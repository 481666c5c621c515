#!/usr/bin/env bash
# Transfer benchmark on one file (1 GiB unless TARVIK_BENCH_SIZE_MIB says otherwise):
# compute_file_hash against `openssl dgst -sha256` and `sha256sum`, and download_file against
# `curl -o` from the same loopback server. Prints the best of TARVIK_BENCH_RUNS runs (3), the
# ratios (peer time / our time: >= 1 means we are as fast) and each side's peak RSS.
# Needs TARVIK_RELEASE_BUILD (a Release build tree) and TARVIK_BENCH_DIR (scratch space).
set -euo pipefail
: "${TARVIK_RELEASE_BUILD:?set TARVIK_RELEASE_BUILD to a Release build directory}"
: "${TARVIK_BENCH_DIR:?set TARVIK_BENCH_DIR to a scratch directory}"
tool="$TARVIK_RELEASE_BUILD/bench/transfer_bench"
[ -x "$tool" ] || { echo "missing $tool: build the Release tree first" >&2; exit 1; }
size_mib=${TARVIK_BENCH_SIZE_MIB:-1024}
runs=${TARVIK_BENCH_RUNS:-3}
dir="$TARVIK_BENCH_DIR/transfer"
mkdir -p "$dir"
data="$dir/data.bin"
if [ ! -f "$data" ] || [ "$(stat -c %s "$data")" -ne $((size_mib * 1024 * 1024)) ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$data"
fi

server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -f "$dir"/out-* "$dir/port" "$dir/time.txt"
}
trap cleanup EXIT

# measure NAME EXPECTED-OUTPUT-CHECK COMMAND...: best wall time and its peak RSS over $runs runs.
declare -A best_time best_rss
measure() {
  local name=$1; shift
  local t rss
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$@" > "$dir/out-stdout" 2>/dev/null
    read -r t rss < "$dir/time.txt"
    # %e has 10 ms resolution; good enough for 1 GiB.
    if [ -z "${best_time[$name]:-}" ] || awk -v a="$t" -v b="${best_time[$name]}" 'BEGIN{exit !(a<b)}'; then
      best_time[$name]=$t
      best_rss[$name]=$rss
    fi
  done
}
ratio() { awk -v peer="${best_time[$2]}" -v ours="${best_time[$1]}" 'BEGIN{ if (ours <= 0) ours = 0.01; printf "%.2f", peer / ours }'; }
report() { printf "  %-28s %7.2f s  %8.1f MiB/s  peak RSS %7.1f MiB\n" "$1" "${best_time[$1]}" \
  "$(awk -v s="$size_mib" -v t="${best_time[$1]}" 'BEGIN{ if (t <= 0) t = 0.01; print s / t }')" \
  "$(awk -v k="${best_rss[$1]}" 'BEGIN{ print k / 1024 }')"; }

expected=$(sha256sum "$data" | cut -d' ' -f1)  # also brings the file into the page cache
ours=$("$tool" hash "$data")
[ "$ours" = "$expected" ] || { echo "compute_file_hash gave $ours, sha256sum $expected" >&2; exit 1; }

echo "SHA-256 of a ${size_mib} MiB file (best of $runs)"
measure compute_file_hash "$tool" hash "$data"
measure "openssl dgst -sha256" openssl dgst -sha256 "$data"
measure sha256sum sha256sum "$data"
report compute_file_hash
report "openssl dgst -sha256"
report sha256sum
echo "  ratio vs openssl: $(ratio compute_file_hash "openssl dgst -sha256")x   vs sha256sum: $(ratio compute_file_hash sha256sum)x   (target >= 0.9x openssl)"

"$tool" serve "$data" "$dir/port" &
server_pid=$!
for _ in $(seq 100); do [ -f "$dir/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$dir/port")/download/1?file=data.bin"

echo "Download of the same file from a loopback server (best of $runs)"
measure download_file "$tool" download "$url" "$dir/out-ours"
cmp -s "$data" "$dir/out-ours" || { echo "download_file wrote a different file" >&2; exit 1; }
rm -f "$dir/out-ours"
measure "curl -o" curl -s -o "$dir/out-curl" "$url"
cmp -s "$data" "$dir/out-curl" || { echo "curl wrote a different file" >&2; exit 1; }
report download_file
report "curl -o"
echo "  ratio vs curl: $(ratio download_file "curl -o")x   (target >= 0.9x)"
echo "  peak RSS target: < 32 MiB for compute_file_hash and download_file"
