#!/usr/bin/python3
"""The HTTP server of the tests. Serves files from --root, and a few special paths:
  /ip2city.asp              a lookup page in GBK: "[<client address>] <text>"
  /nolength/<file>          the file without a Content-Length header
  /zerolength/<file>        a Content-Length of 0 and no body
  /drop/<file>              the full Content-Length, half the body, then the connection closes
  /slow/<file>              the full Content-Length and half the body at once; the rest follows
                            after 10 seconds unless the client has gone away
A hostile server for the limits of the client:
  /endless/<file>           the file, then filler bytes without end; no Content-Length, the
                            end of the body would be the end of the connection
  /overrun/<file>           a Content-Length of the file's size, but a chunked body: the file,
                            then filler chunks without end
  /redirect/<host>/<path>   302 to http://<host>:<this port>/<path>
Filler goes on until the client goes away. The paths that shape a body shape the package only:
under them a file whose name ends in .manifest (the signed manifest beside a package) is
served as it is, so that the client gets past it to the package.
"""
import argparse
import os
import select
import socket
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    root = "."
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _file(self, rel):
        path = os.path.realpath(os.path.join(self.root, rel.lstrip("/")))
        if not path.startswith(os.path.realpath(self.root)) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        p = self.path.split("?")[0]
        if p == "/ip2city.asp":
            body = ("[%s] 中国北京" % self.client_address[0]).encode("gbk")
            return self._send(200, body)
        if p.startswith("/redirect/"):
            host, _, rest = p[len("/redirect/"):].partition("/")
            self.send_response(302)
            self.send_header("Location", "http://%s:%d/%s" % (host, self.server.server_port, rest))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        for prefix in ("/nolength/", "/zerolength/", "/drop/", "/slow/", "/endless/", "/overrun/"):
            if p.startswith(prefix) and p.endswith(".manifest"):
                p = p[len(prefix) - 1:]
        for prefix in ("/endless/", "/overrun/"):
            if p.startswith(prefix):
                data = self._file(p[len(prefix):])
                if data is None:
                    return self._send(404, b"not found")
                return self._send_without_end(data, prefix == "/overrun/")
        for prefix in ("/nolength/", "/zerolength/", "/drop/", "/slow/"):
            if p.startswith(prefix):
                data = self._file(p[len(prefix):])
                if data is None:
                    return self._send(404, b"not found")
                if prefix == "/nolength/":
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(data)
                    self.close_connection = True
                elif prefix == "/zerolength/":
                    self._send(200, b"")
                elif prefix == "/slow/":
                    self._send_slowly(data)
                else:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                return
        data = self._file(p)
        if data is None:
            return self._send(404, b"not found")
        self._send(200, data)

    def _send_slowly(self, data):
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable:
                try:
                    gone = not self.connection.recv(1, socket.MSG_PEEK)
                except OSError:
                    gone = True
                if gone:
                    self.close_connection = True
                    return
                break
        self.wfile.write(data[len(data) // 2 :])

    def _send_without_end(self, data, chunked):
        self.send_response(200)
        if chunked:
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        filler = b"x" * 65536

        def chunk(b):
            return b"%x\r\n%s\r\n" % (len(b), b) if chunked else b

        try:
            if data:
                self.wfile.write(chunk(data))
            while True:
                self.wfile.write(chunk(filler))
        except OSError:
            pass

    def _send(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8089)
    ap.add_argument("--root", required=True)
    args = ap.parse_args()
    os.makedirs(args.root, exist_ok=True)
    Handler.root = args.root
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer((args.host, args.port), Handler).serve_forever()


if __name__ == "__main__":
    main()
