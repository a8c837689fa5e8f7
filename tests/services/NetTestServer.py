#!/usr/bin/env python3
"""Local HTTP(S) server of the download and telemetry tests (127.0.0.1 only).

Writes the port it listens on to --port-file, and one JSON line per request
to --log (method, path, headers of interest, body)."""
import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
ARGS = None

DOCUMENTS = {
    "/doc.json": ("application/json; charset=utf-8",
                  b"\xef\xbb\xbf" + '{"version":"1.2","name":"Grüße"}'.encode("utf-8")),
    "/page.html": ("text/html", b"<html><body>Sign in</body></html>"),
    "/latin1.txt": ("text/plain", b"Gr\xfc\xdfe"),
    "/latin1-declared.txt": ("text/plain; charset=iso-8859-1", b"Gr\xfc\xdfe"),
    "/big.txt": ("text/plain", ("é" * 200000).encode("utf-8")),
}

# Version documents of the update check, by the first path part:
# /updates/<name>/functions/getCurrentVersion.php?article=...&version=1
UPDATE_DOCUMENTS = {
    "newer": (200, b"  <info><version>4.31</version><minOS>0</minOS></info>\r\n"),
    "equal": (200, b"<info><version>4.30</version></info>"),
    "dotted": (200, b"<info><version>4.3.10</version></info>"),
    "minos": (200, b"<info><version>4.31</version><minOS>99999999</minOS></info>"),
    "malformed": (200, b"<info><version>4.31</version><info>"),
    "entity": (200, b'<?xml version="1.0"?><!DOCTYPE info [<!ENTITY x SYSTEM '
                    b'"http://127.0.0.1:PORT/entity-fetched">]><info><version>4.31&x;</version></info>'),
    "empty": (200, b""),
    "error": (500, b"<info><version>9.99</version></info>"),
    "portal": (203, b"<info><version>9.99</version></info>"),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        entry = {
            "method": self.command,
            "path": self.path,
            "content_type": self.headers.get("Content-Type", ""),
            "user_agent": self.headers.get("User-Agent", ""),
            "cache_control": self.headers.get("Cache-Control", ""),
            "body_hex": body.hex(),
        }
        with LOG_LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        path = self.path
        if path.startswith("/bytes/"):
            size = int(path[len("/bytes/"):])
            self.reply(200, bytes(i % 251 for i in range(size)), "application/octet-stream")
        elif path == "/slow":
            # Far more than any test waits for; it ends when the client goes.
            chunk = b"x" * 65536
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(chunk) * 100000))
            self.end_headers()
            try:
                for _ in range(100000):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(0.02)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
        elif path.startswith("/updates/setup-"):
            self.reply(200, self.setup_document(path.split("/")[2][len("setup-"):]), "text/xml")
        elif path.startswith("/setups/"):
            self.serve_setup(path[len("/setups/"):])
        elif path.startswith("/updates/"):
            name = path.split("/")[2]
            status, body = UPDATE_DOCUMENTS[name]
            body = body.replace(b"PORT", str(self.server.server_address[1]).encode())
            self.reply(status, body, "text/xml")
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, b"error page")
        elif path == "/odata-threshold":
            body = (b'<?xml version="1.0"?><m:error><m:code>-2147024860, Microsoft.SharePoint.'
                    b'SPQueryThrottledException</m:code><m:message xml:lang="en-US">The attempted '
                    b'operation is prohibited</m:message></m:error>')
            self.reply(500, body, "application/xml")
        elif path.startswith("/redirect/"):
            left = int(path[len("/redirect/"):])
            target = "/bytes/10" if left == 0 else "/redirect/%d" % (left - 1)
            self.reply(302, b"", headers=[("Location", target)])
        elif path == "/redirect-http":
            # From the https server to a plain http address on the same port.
            target = "http://127.0.0.1:%d/bytes/10" % self.server.server_address[1]
            self.reply(302, b"", headers=[("Location", target)])
        elif path == "/redirect-ftp":
            self.reply(302, b"", headers=[("Location", "ftp://127.0.0.1/x")])
        elif path in DOCUMENTS:
            content_type, body = DOCUMENTS[path]
            self.reply(200, body, content_type)
        else:
            self.reply(404, b"no such document")

    def setup_document(self, case):
        """A version document naming the setup <case>.deb of the --files folder
        and its signature: "oversized" declares fewer bytes than it holds, "plainhttp"
        names plain http addresses, "truncated" gives no size (its answer is cut)."""
        scheme = "http" if case == "plainhttp" else "https"
        base = "%s://127.0.0.1:%d/setups/%s.deb" % (scheme, self.server.server_address[1], case)
        size = ""
        setup = os.path.join(ARGS.files or "", case + ".deb")
        if os.path.exists(setup) and case != "truncated":
            length = os.path.getsize(setup)
            size = "<size>%d</size>" % (length - 1000 if case == "oversized" else length)
        return ("<info><version>99.0</version><minOS>0</minOS><setup>%s</setup>"
                "<signature>%s.sig</signature>%s</info>" % (base, base, size)).encode()

    def serve_setup(self, name):
        """A file of the --files folder; a "truncated..." one is announced a few
        kilobytes longer than it is, and the connection closes after its bytes."""
        if "/" in name or name.startswith("."):
            self.reply(404, b"no such setup")
            return
        path = os.path.join(ARGS.files or "", name)
        if not os.path.isfile(path):
            self.reply(404, b"no such setup")
            return
        with open(path, "rb") as setup:
            body = setup.read()
        if name.startswith("truncated") and not name.endswith(".sig"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body) + 4096))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(200, body, "application/octet-stream")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        self.reply(500 if "/fail/" in self.path else 200, b"{}", "application/json")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (cancelled downloads) are expected.
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--files", help="the folder whose files /setups/<name> serves")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = ARGS.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, ARGS.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
