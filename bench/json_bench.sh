#!/usr/bin/env bash
# The parser's peak memory at the 16 MiB size cap, on the shapes that cost the most memory per
# byte of text (tiny values side by side, short members, chains nested to the depth limit, one
# long text), against python3's json module on the same files (jq, with its depth limit of 256,
# refuses the chains). Every document must be parsed or refused within 512 MiB of peak RSS.
# Needs TARVIK_RELEASE_BUILD (a Release build tree) and TARVIK_BENCH_DIR (scratch space).
set -euo pipefail
: "${TARVIK_RELEASE_BUILD:?set TARVIK_RELEASE_BUILD to a Release build directory}"
: "${TARVIK_BENCH_DIR:?set TARVIK_BENCH_DIR to a scratch directory}"
tool="$TARVIK_RELEASE_BUILD/bench/json/json_bench"
[ -x "$tool" ] || { echo "missing $tool: build the Release tree first" >&2; exit 1; }
dir="$TARVIK_BENCH_DIR/json"
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT

limit_kib=$((512 * 1024))
failed=0
printf "  %-20s %10s  %-9s %9s  %9s  %s\n" shape bytes outcome "ours MiB" "py MiB" "ours/py"
for shape in empty-arrays empty-objects empty-strings zeros members members-of-arrays members-of-objects \
             deep-chains deep-object-chains long-string; do
  file="$dir/$shape.json"
  bytes=$("$tool" make "$shape" "$file")
  set +e
  /usr/bin/time -f "%M" -o "$dir/ours.txt" "$tool" parse "$file" > "$dir/out.txt"
  status=$?
  /usr/bin/time -f "%M" -o "$dir/peer.txt" python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$file" 2>/dev/null
  set -e
  ours=$(tail -1 "$dir/ours.txt")
  peer=$(tail -1 "$dir/peer.txt")
  case $status in 0) outcome=parsed ;; 1) outcome=refused ;; *) outcome="failed($status)" failed=1 ;; esac
  [ "$ours" -le "$limit_kib" ] || failed=1
  printf "  %-20s %10s  %-9s %9.1f  %9.1f  %6.2f\n" "$shape" "$bytes" "$outcome" \
    "$(awk -v k="$ours" 'BEGIN{print k / 1024}')" "$(awk -v k="$peer" 'BEGIN{print k / 1024}')" \
    "$(awk -v a="$ours" -v b="$peer" 'BEGIN{print a / b}')"
  rm -f "$file"
done
if [ "$failed" -ne 0 ]; then
  echo "  a document took more than 512 MiB or crashed the parser" >&2
  exit 1
fi
echo "  every document parsed or refused within 512 MiB"
