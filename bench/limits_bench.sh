#!/usr/bin/env bash
# Peak memory of the bomb cases, in the Release build: the launcher against a site whose
# catalogue answer, manifest, descriptor or update list is a 4 GiB gzip bomb; the launcher's
# start with a site.json nested 100,000 levels or one byte over the 16 MiB cap; the stand-in
# site given request bodies of the same kinds. Prints each case's outcome and peak RSS (every
# one must stay under 512 MiB). Needs TARVIK_RELEASE_BUILD and TARVIK_BENCH_DIR.
set -euo pipefail
: "${TARVIK_RELEASE_BUILD:?set TARVIK_RELEASE_BUILD to a Release build directory}"
: "${TARVIK_BENCH_DIR:?set TARVIK_BENCH_DIR to a scratch directory}"
here=$(cd "$(dirname "$0")" && pwd)
launcher="$TARVIK_RELEASE_BUILD/launcher/launcher"
devsite="$TARVIK_RELEASE_BUILD/tools/devsite/devsite"
for tool in "$launcher" "$devsite"; do
  [ -x "$tool" ] || { echo "missing $tool: build the Release tree first" >&2; exit 1; }
done
dir="$TARVIK_BENCH_DIR/limits"
rm -rf "$dir"
mkdir -p "$dir"
bomb_mib=${LIMITS_BENCH_BOMB_MIB:-4096}
limit_kib=$((512 * 1024))
failed=0
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# report NAME: the outcome (exit status, last error line) and peak RSS of the last measured run.
report() {
  local rss status line
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
  status=$(sed -n 's/.*Exit status: //p' "$dir/time.txt")
  line=$(tail -1 "$dir/err.txt" | cut -c1-90)
  [ "$rss" -le "$limit_kib" ] || failed=1
  case $status in 0|1) ;; *) failed=1 ;; esac
  printf "  %-32s exit %s  peak RSS %7.1f MiB  %s\n" "$1" "$status" "$(awk -v k="$rss" 'BEGIN{print k / 1024}')" "$line"
}

# launcher_run NAME ARGS...: the launcher in a fresh directory against the running bomb server.
launcher_run() {
  local name=$1; shift
  rm -rf "$dir/work" && mkdir -p "$dir/work/minecraft/assemblies/101"
  # An installed assembly, for the update list.
  printf '{"101": {"title": "x", "version": "v", "loader": "vanilla"}}' > "$dir/work/minecraft/versions.json"
  (cd "$dir/work" && TARVIK_PRIMARY_ORIGIN="http://127.0.0.1:$port" TARVIK_MIRROR_ORIGIN="http://127.0.0.1:$port" \
     TARVIK_API_KEY=benchkey TARVIK_RETRY_PAUSE_MS=0 \
     /usr/bin/time -v -o "$dir/time.txt" "$launcher" "$@" > "$dir/out.txt" 2> "$dir/err.txt") || true
  report "$name"
}

echo "bomb cases: gzip bombs of $bomb_mib MiB, every document capped at 16 MiB"
for mode in answer manifest descriptor list; do
  python3 "$here/limits/bomb_server.py" "$mode" "$bomb_mib" > "$dir/port" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$dir/port" ] && break; sleep 0.05; done
  port=$(cat "$dir/port")
  case $mode in
    answer) launcher_run "catalogue answer (launcher list)" list ;;
    manifest) launcher_run "manifest (launcher install)" install 101 ;;
    descriptor) launcher_run "descriptor (launcher install)" install 101 ;;
    list) launcher_run "update list (launcher update)" update 101 ;;
  esac
  cleanup
  server_pid=""
  rm -f "$dir/port"
done

python3 - "$dir" <<'PY'
import sys
d = sys.argv[1]
cap = 16 * 1024 * 1024
open(f"{d}/deep.json", "w").write('{"deep": ' + "[" * 100000 + "]" * 100000 + ', "name": "x"}')
open(f"{d}/over.json", "w").write('{"a": "' + "a" * (cap - 8) + '"}')
open(f"{d}/many.json", "w").write('{"api": "benchkey0000000000000000", "mode": "get_launcher", "x": [' + ",".join(["0"] * 2000001) + "]}")
PY
for shape in deep over; do
  rm -rf "$dir/work" && mkdir -p "$dir/work"
  cp "$dir/$shape.json" "$dir/work/site.json"
  (cd "$dir/work" && /usr/bin/time -v -o "$dir/time.txt" "$launcher" list > "$dir/out.txt" 2> "$dir/err.txt") || true
  report "site.json $shape (launcher list)"
done

# The stand-in site, measured over its whole run: one request of each hostile body.
"$devsite" make-demo "$dir/site" --launcher /bin/true --api-key benchkey0000000000000000 > /dev/null
mkfifo "$dir/in"
/usr/bin/time -v -o "$dir/time.txt" "$devsite" serve --root "$dir/site" --port 0 --watch-stdin \
  < "$dir/in" > "$dir/serve.txt" 2> "$dir/err.txt" &
exec 3> "$dir/in"  # the server ends when this closes
for _ in $(seq 100); do grep -q listening "$dir/serve.txt" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/devsite listening on //p' "$dir/serve.txt")
codes=""
for shape in deep many over; do
  codes="$codes $shape: HTTP $(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    --data-binary "@$dir/$shape.json" "$url/api" || true)"
done
exec 3>&-
wait
echo "$codes" >> "$dir/err.txt"
report "devsite serve, three bodies"

if [ "$failed" -ne 0 ]; then
  echo "  a case took more than 512 MiB or crashed" >&2
  exit 1
fi
echo "  every bomb ended in an error within 512 MiB"
