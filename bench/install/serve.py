"""Loopback stand-in for the benchmark: GET /download/<id>?file=<path> serves
ROOT/posts/<id>/<path>; POST /api answers the catalogue. Prints the port, then serves."""
import http.server
import json
import os
import socketserver
import sys
import urllib.parse

ROOT = sys.argv[1]
CATALOGUE = json.dumps({"bench": {"title": "Большая сборка"}}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(CATALOGUE)))
        self.end_headers()
        self.wfile.write(CATALOGUE)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        post = urllib.parse.unquote(url.path[len("/download/"):])
        name = urllib.parse.parse_qs(url.query).get("file", [""])[0]
        path = os.path.join(ROOT, "posts", post, name)
        if ".." in post or ".." in name or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            self.wfile.flush()
            self.connection.sendfile(f)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
