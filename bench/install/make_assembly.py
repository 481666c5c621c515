"""Writes a large synthetic assembly below ROOT/posts/bench/.launcher: libraries 300 files,
assets 5,000 files, a runtime and an assembly archive, about TOTAL_MB megabytes of archives."""
import json
import os
import random
import sys
import zipfile

root = os.path.join(sys.argv[1], "posts", "bench", ".launcher")
total_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
os.makedirs(root, exist_ok=True)
rng = random.Random(5)


def blob(size):
    # Mostly incompressible (jars and pictures are compressed already), a fifth text-like.
    raw = size * 4 // 5
    text = (b"minecraft:block/stone " * ((size - raw) // 22 + 1))[:size - raw]
    return os.urandom(raw) + text


def make_zip(name, files, mode=0o100644):
    with zipfile.ZipFile(os.path.join(root, name), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for path, size in files:
            info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100755 if path.endswith("/java") else mode) << 16
            z.writestr(info, blob(size), compresslevel=1)


mb = 1024 * 1024
budget = total_mb * mb * 5 // 4  # before compression
libs = [(f"org/bench/lib{i:03d}/lib{i:03d}-1.0.jar", budget * 20 // 100 // 300) for i in range(300)]
assets = [(f"objects/{i % 256:02x}/{i:040x}", budget * 30 // 100 // 5000) for i in range(5000)]
assets.append(("indexes/5.json", 1000))
runtime = [(f"jre-bench/lib/module{i:03d}", budget * 15 // 100 // 200) for i in range(200)]
runtime.append(("jre-bench/bin/java", 20000))
assembly = [(f"mods/mod{i:03d}.jar", budget * 35 // 100 // 150) for i in range(150)]
assembly.append(("config/forge.cfg", 2000))

make_zip("libs.zip", libs)
make_zip("assets.zip", assets)
make_zip("java-linux.zip", runtime)
make_zip("assemble.zip", assembly)
with open(os.path.join(root, "version.jar"), "wb") as f:
    f.write(blob(20 * mb))
descriptor = {
    "id": "1.20.1",
    "libraries": [{"downloads": {"artifact": {"path": p}}} for p, _ in libs],
    "javaVersion": {"tarvik": {"name": "jre-bench"}},
}
with open(os.path.join(root, "version.json"), "w") as f:
    json.dump(descriptor, f)
with open(os.path.join(root, "info.json"), "w") as f:
    json.dump({"name": "1.20.1", "loader": "forge", "assemble": ".launcher/assemble.zip", "files": {}}, f)
