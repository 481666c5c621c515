#!/usr/bin/env bash
# check_tac on an assembly of 10,000 listed files (1 GiB in all), every file current,
# against `sha256sum -c` and `openssl dgst -sha256` on the same files, in one run with a
# warm page cache. Prints the best of three runs of each and check_tac's ratio to openssl
# (target: at most 0.15). Needs the Release build with bench/integrity (integrity_bench).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${TARVIK_RELEASE_BUILD:-$PWD/build/release}
BIN=$BUILD/bench/integrity/integrity_bench
if [ ! -x "$BIN" ]; then
  echo "integrity_bench is not built: $BIN (bench/integrity must be part of the build)" >&2
  exit 1
fi
FILES=${INTEGRITY_BENCH_FILES:-10000}
BYTES=${INTEGRITY_BENCH_FILE_BYTES:-107374}  # 10,000 x 107,374 bytes = 1 GiB
RUNS=${INTEGRITY_BENCH_RUNS:-3}
WORK=${TARVIK_BENCH_DIR:-$(mktemp -d /tmp/tarvik-bench-XXXXXX)}/integrity
[ -n "${INTEGRITY_BENCH_KEEP:-}" ] || rm -rf "$WORK"
mkdir -p "$WORK/minecraft/assemblies/1/data" "$WORK/minecraft/assemblies/1/mods" "$WORK/minecraft/versions/bench"

echo "preparing $FILES files of $BYTES bytes in $WORK"
head -c $((FILES * BYTES)) /dev/urandom | split -b "$BYTES" -d -a 5 - "$WORK/minecraft/assemblies/1/data/f"
# Some of them are mods, so that the mods directory is listed too.
for i in $(seq -w 0 49); do
  mv "$WORK/minecraft/assemblies/1/data/f000$i" "$WORK/minecraft/assemblies/1/mods/m$i.jar"
done
echo "jar" > "$WORK/minecraft/versions/bench/version.jar"
printf '{"id": "bench", "hash": "%s"}' "$(sha256sum "$WORK/minecraft/versions/bench/version.jar" | cut -c1-64)" \
  > "$WORK/minecraft/versions/bench/version.json"
# The asset tree with its record, as an installation left it (the check looks at it too).
mkdir -p "$WORK/minecraft/assets/indexes" "$WORK/minecraft/records/assets"
echo '{}' > "$WORK/minecraft/assets/indexes/5.json"
printf '{"sources": {".launcher/assets.zip": "%064d"}, "files": {"indexes/5.json": "%s"}}' 0 \
  "$(sha256sum "$WORK/minecraft/assets/indexes/5.json" | cut -c1-64)" > "$WORK/minecraft/records/assets/5.json"
(cd "$WORK/minecraft" && find assemblies -type f | sort | xargs sha256sum > ../sums.txt)
cut -c67- "$WORK/sums.txt" > "$WORK/list.txt"
cat "$WORK"/minecraft/assemblies/1/*/* > /dev/null  # warm the page cache for everyone alike

now() { date +%s.%N; }
best_sha=1e9 best_ssl=1e9 best_tac=1e9
for run in $(seq "$RUNS"); do
  s=$(now); (cd "$WORK/minecraft" && sha256sum -c --quiet ../sums.txt); e=$(now)
  best_sha=$(awk -v a="$best_sha" -v b="$(awk -v s="$s" -v e="$e" 'BEGIN{print e-s}')" 'BEGIN{print (b<a)?b:a}')
  s=$(now); (cd "$WORK/minecraft" && xargs -a ../list.txt openssl dgst -sha256 > /dev/null); e=$(now)
  best_ssl=$(awk -v a="$best_ssl" -v b="$(awk -v s="$s" -v e="$e" 'BEGIN{print e-s}')" 'BEGIN{print (b<a)?b:a}')
  t=$("$BIN" "$WORK" "$WORK/sums.txt" 1 1)
  best_tac=$(awk -v a="$best_tac" -v b="$t" 'BEGIN{print (b<a)?b:a}')
done

printf '%-26s %8s\n' "tool (best of $RUNS)" "seconds"
printf '%-26s %8.3f\n' "sha256sum -c" "$best_sha" "openssl dgst -sha256" "$best_ssl" "check_tac" "$best_tac"
awk -v t="$best_tac" -v o="$best_ssl" -v s="$best_sha" \
  'BEGIN{printf "check_tac / openssl = %.2f (target <= 0.15), check_tac / sha256sum = %.2f\n", t/o, t/s}'
[ -n "${INTEGRITY_BENCH_KEEP:-}" ] || rm -rf "$WORK"
