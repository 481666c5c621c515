"""Hostile loopback site for bench/limits_bench.sh. MODE picks what is a bomb:
  answer      POST /api answers a gzip bomb (the catalogue search of every program's start)
  manifest    the assembly manifest .launcher/info.json is a gzip bomb
  descriptor  the manifest is sound, the descriptor .launcher/version.json is a gzip bomb
  list        the update list .launcher/updates.json is a gzip bomb
A bomb is a gzip stream of DECODED_MIB MiB of spaces, compressed once and sent block after
block until the client goes away. Prints the port, then serves."""
import http.server
import json
import socketserver
import sys
import zlib

MODE = sys.argv[1]
DECODED_MIB = int(sys.argv[2])
CATALOGUE = json.dumps({"101": {"title": "Сборка"}}).encode()
MANIFEST = json.dumps({"name": "v", "loader": "vanilla", "assemble": ".launcher/a.zip", "files": {}}).encode()

_c = zlib.compressobj(9, zlib.DEFLATED, 31)
HEAD = _c.compress(b" " * (1 << 20)) + _c.flush(zlib.Z_FULL_FLUSH)
BLOCK = _c.compress(b" " * (1 << 20)) + _c.flush(zlib.Z_FULL_FLUSH)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def bomb(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        try:
            self.wfile.write(HEAD)
            for _ in range(DECODED_MIB - 1):
                self.wfile.write(BLOCK)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def plain(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.bomb() if MODE == "answer" else self.plain(CATALOGUE)

    def do_GET(self):
        if MODE == "manifest" and "info.json" in self.path:
            self.bomb()
        elif MODE == "descriptor" and "version.json" in self.path:
            self.bomb()
        elif MODE == "list" and "updates.json" in self.path:
            self.bomb()
        elif "info.json" in self.path:
            self.plain(MANIFEST)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
