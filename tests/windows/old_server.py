"""What holds the studio port in the launch tests on Wine's desktop.

usage: old_server.py older VERSION | foreign
  older: a studio server of an older version, answering the health check as one does;
  foreign: some other program's web server, which knows nothing of the health check.
It prints "listening" once the port is taken and serves until it is ended.
"""
import http.server
import sys

PORT = 39147
HEALTH_PATH = "/_tamsok/health"
SIGNATURE = b"Tamso-K Mac studio v1"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, with_body):
        if sys.argv[1] == "older" and self.path == HEALTH_PATH:
            status, body, extra = 200, SIGNATURE, {"X-TamsoK-Version": sys.argv[2]}
        else:
            status, body, extra = 404, b"not found", {}
        self.send_response(status)
        for name, value in extra.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_OPTIONS(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", PORT), Handler)
print("listening", flush=True)
server.serve_forever()
