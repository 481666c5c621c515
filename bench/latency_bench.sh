#!/usr/bin/env bash
# Transfers on a real link, in one run: nginx over HTTPS (a self-signed certificate given to
# our programs through ca_bundle) behind a delay line of our own on loopback
# (bench/delay_line.py: each chunk held for the one-way delay, each connection's set-up for a
# round trip; 40 ms round trip by default), once speaking HTTP/2 and once HTTP/1.1 only.
# Over HTTP/2 against `curl --http2 --parallel --parallel-max 8` and `--parallel-max 64`, over
# HTTP/1.1 against `curl --http1.1 --parallel --parallel-max 8`, on the same list of files, it
# times
#   - the updater's first run (300 launcher files of 32 KiB), from process start to the
#     launcher's start, and counts the connections nginx accepted for it;
#   - an integrity check restoring 300 files (`launcher check`);
#   - a second assembly's installation, whose library loop fetches 300 libraries
#     (`launcher install`);
# and, from loopback nginx without the delay line, restoring one missing file of 1 GiB
# (`launcher check`) against `curl -o` followed by `openssl dgst -sha256`; and restoring a
# missing file of 64 MiB through a line that cuts the first connection at 90 % of it
# (bench/cut_line.py), counting the bytes the server sent in all against the file's size.
# Knobs: LATENCY_BENCH_FILES, LATENCY_BENCH_FILE_BYTES, LATENCY_BENCH_RTT_MS,
# LATENCY_BENCH_BIG_MIB, LATENCY_BENCH_RUNS. Installs nginx (Debian package) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${TARVIK_RELEASE_BUILD:-$repo/build/release}
if [ ! -x "$build/update/update" ] || [ ! -x "$build/launcher/launcher" ] || [ ! -x "$build/tools/devsite/devsite" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
update=$build/update/update
launcher=$build/launcher/launcher
devsite=$build/tools/devsite/devsite
files=${LATENCY_BENCH_FILES:-300}
file_bytes=${LATENCY_BENCH_FILE_BYTES:-32768}
rtt=${LATENCY_BENCH_RTT_MS:-40}
big_mib=${LATENCY_BENCH_BIG_MIB:-1024}
runs=${LATENCY_BENCH_RUNS:-3}
key=benchbenchbenchbench00

if ! command -v nginx > /dev/null && [ ! -x /usr/sbin/nginx ]; then
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  echo "latency_bench: installing nginx (Debian package)"
  # The bench runs nginx of its own: the package's service is not started.
  made_policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d > /dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nginx > /dev/null
  [ -z "$made_policy" ] || $sudo rm -f /usr/sbin/policy-rc.d
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

root=${TARVIK_BENCH_DIR:-$(mktemp -d /tmp/tarvik-bench-XXXXXX)}/latency
rm -rf "$root"
mkdir -p "$root/tmp" "$root/site"
site=$root/site
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${LATENCY_BENCH_KEEP:-}" ] || rm -rf "$root"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
ms_since() { echo $(( ($(now_ns) - $1) / 1000000 )); }
best() { sort -n | head -n 1; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_line() {  # file pattern: the first match of the sed expression, within 10 s
  for _ in $(seq 1 200); do
    value=$(sed -n "$2" "$1" | head -n 1)
    [ -n "$value" ] && { echo "$value"; return 0; }
    sleep 0.05
  done
  echo "latency_bench: no start line in $1" >&2; cat "$1" >&2; return 1
}

# --- the site ----------------------------------------------------------------------------------
echo "latency_bench: writing $files files of $file_bytes bytes three times, and one of $big_mib MiB"
launcher_post=$site/posts/launcher
mkdir -p "$launcher_post/.data" "$launcher_post/lib" "$site/posts/201/.launcher" "$site/posts/201/files" \
  "$site/posts/202/.launcher/libs/lib" "$site/posts/203/.launcher" "$site/posts/203/big" \
  "$site/posts/204/.launcher" "$site/posts/204/big"
names=$(seq -f 'f%04g' 0 $((files - 1)))
for name in $names; do
  head -c "$file_bytes" /dev/urandom > "$launcher_post/lib/$name"
  head -c "$file_bytes" /dev/urandom > "$site/posts/201/files/$name"
  head -c "$file_bytes" /dev/urandom > "$site/posts/202/.launcher/libs/lib/$name.jar"
done
head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$site/posts/203/big/world.bin"
cut_mib=64
head -c $((cut_mib * 1024 * 1024)) /dev/urandom > "$site/posts/204/big/world.bin"
printf '#!/bin/sh\ndate +%%s%%N > started.txt\n' > "$launcher_post/launcher.sh"
chmod 755 "$launcher_post/launcher.sh"

python3 - "$site" "$files" <<'PY'
import hashlib, json, os, sys, zipfile
site, count = sys.argv[1], int(sys.argv[2])
names = ["f%04d" % i for i in range(count)]
def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
def write(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f)
post = os.path.join(site, "posts", "launcher")
entries = {"launcher.sh": {"os": "all", "hash": sha(os.path.join(post, "launcher.sh")), "url": "launcher.sh"}}
for n in names:
    entries["lib/" + n] = {"os": "all", "hash": sha(os.path.join(post, "lib", n)), "url": "lib/" + n}
write(os.path.join(post, ".data", "info.json"),
      {"files": entries, "start_command": {"linux": ["./launcher.sh"], "windows": ["launcher.sh"]}})
write(os.path.join(post, ".data", "updates.json"), {"version": 1, "versions": []})
# 201: an installed assembly whose 300 listed files are all missing.
p = os.path.join(site, "posts", "201")
write(os.path.join(p, ".launcher", "info.json"), {"name": "bench", "loader": "fabric", "tarvikac": {
    "enable": True, "other_mods": False,
    "hash": {"/files/" + n: sha(os.path.join(p, "files", n)) for n in names},
    "recovery": {"/files/" + n: "files/" + n for n in names}}})
# 202: a second assembly of its own version; the library tree exists, its libraries do not.
p = os.path.join(site, "posts", "202")
write(os.path.join(p, ".launcher", "info.json"),
      {"name": "bench2", "loader": "fabric", "assemble": "assemble.zip", "files": {}})
with zipfile.ZipFile(os.path.join(p, "assemble.zip"), "w") as z:
    z.writestr("mods/readme.txt", "bench")
write(os.path.join(p, ".launcher", "version.json"), {
    "id": "bench2", "hash": "", "javaVersion": {"tarvik": {"name": "rt"}},
    "libraries": [{"name": "bench:" + n, "downloads": {"artifact": {"path": "lib/" + n + ".jar"}}} for n in names]})
# 203: one missing file of a GiB.
p = os.path.join(site, "posts", "203")
write(os.path.join(p, ".launcher", "info.json"), {"name": "bench", "loader": "fabric", "tarvikac": {
    "enable": True, "other_mods": False,
    "hash": {"/big/world.bin": sha(os.path.join(p, "big", "world.bin"))},
    "recovery": {"/big/world.bin": "big/world.bin"}}})
# 204: one missing file of 64 MiB, for the cut line.
p = os.path.join(site, "posts", "204")
write(os.path.join(p, ".launcher", "info.json"), {"name": "bench", "loader": "fabric", "tarvikac": {
    "enable": True, "other_mods": False,
    "hash": {"/big/world.bin": sha(os.path.join(p, "big", "world.bin"))},
    "recovery": {"/big/world.bin": "big/world.bin"}}})
write(os.path.join(site, "devsite.json"), {"api_key": "benchbenchbenchbench00", "launcher_post": "launcher", "posts": {
    "201": {"title": "Сборка bench", "mode": "dev"}, "202": {"title": "Сборка bench 2", "mode": "dev"},
    "203": {"title": "Сборка bench 3", "mode": "dev"}, "204": {"title": "Сборка bench 4", "mode": "dev"}}})
PY

# --- the servers ---------------------------------------------------------------------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$root/key.pem" -out "$root/cert.pem" 2> /dev/null

"$devsite" serve --root "$site" --port 0 > "$root/devsite.log" 2>&1 &
pids+=($!)
api=$(wait_line "$root/devsite.log" 's/^devsite listening on \(http:[^ ]*\).*/\1/p')

nginx_port=$(free_port)
nginx1_port=$(free_port)
# Run as root, nginx would serve as nobody, who cannot read the bench's private directory.
user_line=; [ "$(id -u)" = 0 ] && user_line="user root;"
cat > "$root/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid $root/nginx.pid;
error_log $root/nginx-error.log;
events { worker_connections 1024; }
http {
    log_format conn '\$connection \$status \$request_uri \$msec \$request_time';
    access_log $root/access.log conn;
    client_body_temp_path $root/tmp/body;
    proxy_temp_path $root/tmp/proxy;
    fastcgi_temp_path $root/tmp/fastcgi;
    uwsgi_temp_path $root/tmp/uwsgi;
    scgi_temp_path $root/tmp/scgi;
    sendfile on;
    server {
        listen 127.0.0.1:$nginx_port ssl http2;
        ssl_certificate $root/cert.pem;
        ssl_certificate_key $root/key.pem;
        location ~ ^/download/(?<post>[^/]+)\$ {
            alias $site/posts/\$post/\$arg_file;
            default_type application/octet-stream;
        }
        location = /api { proxy_pass $api; }
    }
    server {
        listen 127.0.0.1:$nginx1_port ssl;
        ssl_certificate $root/cert.pem;
        ssl_certificate_key $root/key.pem;
        location ~ ^/download/(?<post>[^/]+)\$ {
            alias $site/posts/\$post/\$arg_file;
            default_type application/octet-stream;
        }
        location = /api { proxy_pass $api; }
    }
}
CONF
"$nginx_bin" -c "$root/nginx.conf" -g 'daemon off;' 2> "$root/nginx-start.log" &
pids+=($!)
for _ in $(seq 1 200); do
  curl -s -o /dev/null --cacert "$root/cert.pem" "https://127.0.0.1:$nginx_port/download/launcher?file=launcher.sh" && break
  sleep 0.05
done

python3 "$repo/bench/delay_line.py" 0 "$nginx_port" "$rtt" > "$root/delay.log" 2>&1 &
pids+=($!)
delay_port=$(wait_line "$root/delay.log" 's/^delay line listening on \([0-9]*\).*/\1/p')
python3 "$repo/bench/delay_line.py" 0 "$nginx1_port" "$rtt" > "$root/delay1.log" 2>&1 &
pids+=($!)
delay1_port=$(wait_line "$root/delay1.log" 's/^delay line listening on \([0-9]*\).*/\1/p')
far2=https://127.0.0.1:$delay_port
far1=https://127.0.0.1:$delay1_port
near=https://127.0.0.1:$nginx_port

settings() {  # dir origin
  printf '{"primary_origin": "%s", "mirror_origin": "%s", "api_key": "%s", "ca_bundle": "%s"}' \
    "$2" "$2" "$key" "$root/cert.pem" > "$1/site.json"
}
# A curl config fetching post $1's paths (stdin) from origin $2 into directory $3.
curl_list() {
  while read -r path; do
    printf 'url = "%s/download/%s?file=%s"\noutput = "%s/%s"\n' "$2" "$1" "$path" "$3" "${path//\//_}"
  done
}
run_curl() {  # config mode: the time of one run in ms (modes: h2-8, h2-64, h1-8, sequential)
  rm -rf "$root/curl-out"; mkdir -p "$root/curl-out"
  local t0; t0=$(now_ns)
  case "$2" in
    h2-8) curl -s --no-progress-meter --fail --cacert "$root/cert.pem" --http2 --parallel --parallel-max 8 -K "$1" ;;
    h2-64) curl -s --no-progress-meter --fail --cacert "$root/cert.pem" --http2 --parallel --parallel-max 64 -K "$1" ;;
    h1-8) curl -s --no-progress-meter --fail --cacert "$root/cert.pem" --http1.1 --parallel --parallel-max 8 -K "$1" ;;
    *) curl -s --no-progress-meter --fail --cacert "$root/cert.pem" -K "$1" ;;
  esac
  ms_since "$t0"
}
curl_best() {  # config mode
  for _ in $(seq 1 "$runs"); do run_curl "$1" "$2"; done | best
}
connections_since() {  # line: distinct connections in the access log after that line
  tail -n +"$(( $1 + 1 ))" "$root/access.log" | awk '{ print $1 }' | sort -u | wc -l
}
log_lines() { wc -l < "$root/access.log"; }

# --- the three loops, over one origin (far2: HTTP/2, far1: HTTP/1.1) ------------------------------
# Sets ${proto}_update_ms, ${proto}_connections, ${proto}_check_ms, ${proto}_install_ms.
measure() {  # proto origin
  local proto=$1 far=$2
  # the updater's first run
  (echo launcher.sh; for n in $names; do echo "lib/$n"; done) | curl_list launcher "$far" "$root/curl-out" > "$root/launcher-$proto.curl"
  local update_ms=() update_connections=
  for _ in $(seq 1 "$runs"); do
    dir=$root/update-run
    rm -rf "$dir"; mkdir -p "$dir"; settings "$dir" "$far"
    before=$(log_lines)
    t0=$(now_ns)
    (cd "$dir" && QT_QPA_PLATFORM=offscreen "$update" > "$root/update.log" 2>&1) || true
    for _ in $(seq 1 3000); do [ -s "$dir/started.txt" ] && break; sleep 0.01; done
    [ -s "$dir/started.txt" ] || { echo "latency_bench: the launcher did not start" >&2; cat "$root/update.log" >&2; exit 1; }
    update_ms+=($(( ($(cat "$dir/started.txt") - t0) / 1000000 )))
    update_connections=$(connections_since "$before")
    for n in $names; do cmp -s "$dir/lib/$n" "$launcher_post/lib/$n" || { echo "latency_bench: lib/$n differs" >&2; exit 1; }; done
  done
  printf -v "${proto}_update_ms" '%s' "$(printf '%s\n' "${update_ms[@]}" | best)"
  printf -v "${proto}_connections" '%s' "$update_connections"

  # integrity check restoring 300 files
  check=$root/check
  rm -rf "$check"
  mkdir -p "$check/minecraft/assemblies/201" "$check/minecraft/versions/bench"
  settings "$check" "$far"
  printf '{"201": {"title": "Сборка bench", "version": "bench", "loader": "fabric"}, "203": {"title": "Сборка bench 3", "version": "bench", "loader": "fabric"}, "204": {"title": "Сборка bench 4", "version": "bench", "loader": "fabric"}}' \
    > "$check/minecraft/versions.json"
  head -c 1000 /dev/urandom > "$check/minecraft/versions/bench/version.jar"
  printf '{"id": "bench", "hash": "%s"}' "$(sha256sum "$check/minecraft/versions/bench/version.jar" | cut -c1-64)" \
    > "$check/minecraft/versions/bench/version.json"
  # The asset tree with its record, as an earlier installation left it.
  mkdir -p "$check/minecraft/assets/indexes" "$check/minecraft/records/assets"
  echo '{}' > "$check/minecraft/assets/indexes/5.json"
  printf '{"sources": {".launcher/assets.zip": "%064d"}, "files": {"indexes/5.json": "%s"}}' 0 \
    "$(sha256sum "$check/minecraft/assets/indexes/5.json" | cut -c1-64)" > "$check/minecraft/records/assets/5.json"
  for n in $names; do echo "files/$n"; done | curl_list 201 "$far" "$root/curl-out" > "$root/check-$proto.curl"
  printf -v "${proto}_check_ms" '%s' "$(for _ in $(seq 1 "$runs"); do
    rm -rf "$check/minecraft/files"
    t0=$(now_ns)
    (cd "$check" && "$launcher" check 201 > "$root/check.log" 2>&1) || { echo "latency_bench: check failed" >&2; cat "$root/check.log" >&2; exit 1; }
    ms_since "$t0"
  done | best)"
  [ "$(ls "$check/minecraft/files" | wc -l)" = "$files" ] || { echo "latency_bench: not every file restored" >&2; exit 1; }
  ! grep -q 'Попытка' "$root/check.log" || { echo "latency_bench: the check made failed attempts" >&2; cat "$root/check.log" >&2; exit 1; }

  # a second assembly's library loop
  inst=$root/install
  rm -rf "$inst"
  mkdir -p "$inst/minecraft/libs" "$inst/minecraft/assets/indexes" "$inst/minecraft/java/rt" "$inst/minecraft/versions/bench2"
  echo '{}' > "$inst/minecraft/assets/indexes/5.json"
  cp "$site/posts/202/.launcher/version.json" "$inst/minecraft/versions/bench2/version.json"
  head -c 1000 /dev/urandom > "$inst/minecraft/versions/bench2/version.jar"
  # The shared trees' records: the version, the runtime and the assets came from this post
  # before; the library tree is there with a record that knows none of its libraries.
  mkdir -p "$inst/minecraft/records/versions" "$inst/minecraft/records/java" "$inst/minecraft/records/assets"
  v_json=$(sha256sum "$inst/minecraft/versions/bench2/version.json" | cut -c1-64)
  v_jar=$(sha256sum "$inst/minecraft/versions/bench2/version.jar" | cut -c1-64)
  printf '{"sources": {".launcher/version.json": "%s", ".launcher/version.jar": "%s"}, "files": {"version.json": "%s", "version.jar": "%s"}}' \
    "$v_json" "$v_jar" "$v_json" "$v_jar" > "$inst/minecraft/records/versions/bench2.json"
  printf '{"sources": {".launcher/java-linux.zip": "%064d"}, "files": {}}' 0 > "$inst/minecraft/records/java/rt.json"
  printf '{"sources": {".launcher/assets.zip": "%064d"}, "files": {}}' 0 > "$inst/minecraft/records/assets/5.json"
  settings "$inst" "$far"
  for n in $names; do echo ".launcher/libs/lib/$n.jar"; done | curl_list 202 "$far" "$root/curl-out" > "$root/libs-$proto.curl"
  printf -v "${proto}_install_ms" '%s' "$(for _ in $(seq 1 "$runs"); do
    rm -rf "$inst/minecraft/libs"; mkdir -p "$inst/minecraft/libs"
    echo '{"sources": {}, "files": {}}' > "$inst/minecraft/records/libs.json"
    t0=$(now_ns)
    (cd "$inst" && "$launcher" install 202 > "$root/install.log" 2>&1) || { echo "latency_bench: install failed" >&2; cat "$root/install.log" >&2; exit 1; }
    ms_since "$t0"
  done | best)"
  [ "$(ls "$inst/minecraft/libs/lib" | wc -l)" = "$files" ] || { echo "latency_bench: not every library fetched" >&2; exit 1; }
  ! grep -q 'Попытка' "$root/install.log" || { echo "latency_bench: the installation made failed attempts" >&2; cat "$root/install.log" >&2; exit 1; }
}
measure h2 "$far2"
h2_update_p8=$(curl_best "$root/launcher-h2.curl" h2-8); h2_update_p64=$(curl_best "$root/launcher-h2.curl" h2-64)
h2_check_p8=$(curl_best "$root/check-h2.curl" h2-8); h2_check_p64=$(curl_best "$root/check-h2.curl" h2-64)
h2_install_p8=$(curl_best "$root/libs-h2.curl" h2-8); h2_install_p64=$(curl_best "$root/libs-h2.curl" h2-64)
update_seq=$(run_curl "$root/launcher-h2.curl" sequential)
measure h1 "$far1"
h1_update_p8=$(curl_best "$root/launcher-h1.curl" h1-8)
h1_check_p8=$(curl_best "$root/check-h1.curl" h1-8)
h1_install_p8=$(curl_best "$root/libs-h1.curl" h1-8)

# --- one missing file of a GiB, from loopback nginx -----------------------------------------------------
bigdir=$root/big
mkdir -p "$bigdir/minecraft/assemblies/203" "$bigdir/minecraft/versions/bench"
cp "$check/minecraft/versions/bench/"* "$bigdir/minecraft/versions/bench/"
cp -r "$check/minecraft/assets" "$check/minecraft/records" "$bigdir/minecraft/"
cp "$check/minecraft/versions.json" "$bigdir/minecraft/versions.json"
settings "$bigdir" "$near"
cat "$site/posts/203/big/world.bin" > /dev/null  # the page cache holds it for both
big_ms=$(for _ in $(seq 1 "$runs"); do
  rm -rf "$bigdir/minecraft/big"
  t0=$(now_ns)
  (cd "$bigdir" && "$launcher" check 203 > "$root/big.log" 2>&1) || { echo "latency_bench: big check failed" >&2; cat "$root/big.log" >&2; exit 1; }
  ms_since "$t0"
done | best)
peer_big_ms=$(for _ in $(seq 1 "$runs"); do
  rm -f "$root/world.bin"
  t0=$(now_ns)
  curl -s --fail --cacert "$root/cert.pem" -o "$root/world.bin" "$near/download/203?file=big/world.bin"
  openssl dgst -sha256 "$root/world.bin" > /dev/null
  ms_since "$t0"
done | best)
rm -f "$root/world.bin"

# --- a 64 MiB file cut at 90 % on its first attempt -----------------------------------------------------
cutdir=$root/cut
mkdir -p "$cutdir/minecraft/assemblies/204" "$cutdir/minecraft/versions/bench"
cp "$check/minecraft/versions/bench/"* "$cutdir/minecraft/versions/bench/"
cp -r "$check/minecraft/assets" "$check/minecraft/records" "$cutdir/minecraft/"
cp "$check/minecraft/versions.json" "$cutdir/minecraft/versions.json"
cut_bytes=$((cut_mib * 1024 * 1024 * 9 / 10))
python3 "$repo/bench/cut_line.py" "$nginx_port" "$cut_bytes" "$root/cut-count" > "$root/cut.log" 2>&1 &
pids+=($!)
cut_port=$(wait_line "$root/cut.log" 's/^cut line listening on \([0-9]*\).*/\1/p')
settings "$cutdir" "https://127.0.0.1:$cut_port"
(cd "$cutdir" && TARVIK_RETRY_PAUSE_MS=0 "$launcher" check 204 > "$root/cut-check.log" 2>&1) ||
  { echo "latency_bench: cut check failed" >&2; cat "$root/cut-check.log" >&2; exit 1; }
cmp -s "$cutdir/minecraft/big/world.bin" "$site/posts/204/big/world.bin" || { echo "latency_bench: the cut file differs" >&2; exit 1; }
sleep 0.2  # the line writes its count once each connection has ended
cut_sent=$(cat "$root/cut-count")
cut_attempts=$(grep -c 'Попытка' "$root/cut-check.log" || true)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "latency_bench: nginx over HTTPS, delay line of $rtt ms round trip, $files files of $file_bytes bytes (best of $runs, $(nproc) cores)"
echo "  HTTP/2 (updater and launcher against curl --http2 --parallel: --parallel-max 8 / --parallel-max 64; target <= 1.6x the 64-stream figure)"
echo "    updater first run, start to launcher start: ${h2_update_ms} ms, ${h2_connections} connections; curl: ${h2_update_p8} / ${h2_update_p64} ms; one after another: ${update_seq} ms; ratio $(ratio "$h2_update_ms" "$h2_update_p8")x / $(ratio "$h2_update_ms" "$h2_update_p64")x"
echo "    integrity check restoring $files files: ${h2_check_ms} ms; curl: ${h2_check_p8} / ${h2_check_p64} ms; ratio $(ratio "$h2_check_ms" "$h2_check_p8")x / $(ratio "$h2_check_ms" "$h2_check_p64")x"
echo "    second assembly's installation, $files libraries: ${h2_install_ms} ms; curl: ${h2_install_p8} / ${h2_install_p64} ms; ratio $(ratio "$h2_install_ms" "$h2_install_p8")x / $(ratio "$h2_install_ms" "$h2_install_p64")x"
echo "  HTTP/1.1 (against curl --http1.1 --parallel --parallel-max 8; target <= 1.15x)"
echo "    updater first run: ${h1_update_ms} ms, ${h1_connections} connections; curl: ${h1_update_p8} ms; ratio $(ratio "$h1_update_ms" "$h1_update_p8")x"
echo "    integrity check restoring $files files: ${h1_check_ms} ms; curl: ${h1_check_p8} ms; ratio $(ratio "$h1_check_ms" "$h1_check_p8")x"
echo "    second assembly's installation, $files libraries: ${h1_install_ms} ms; curl: ${h1_install_p8} ms; ratio $(ratio "$h1_install_ms" "$h1_install_p8")x"
echo "latency_bench: restoring one missing file of $big_mib MiB from loopback nginx: ${big_ms} ms; curl -o + openssl dgst: ${peer_big_ms} ms; ratio $(ratio "$big_ms" "$peer_big_ms")x (target <= 0.9x)"
echo "latency_bench: a $cut_mib MiB file cut at 90 % on its first attempt: the server sent $cut_sent bytes in all ($cut_attempts failed attempt(s)); against the file: $(ratio "$cut_sent" $((cut_mib * 1024 * 1024)))x (target <= 1.15x)"
