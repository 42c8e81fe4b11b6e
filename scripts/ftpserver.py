#!/usr/bin/python3
"""The FTP server of the tests: pyftpdlib with one account, one flat folder, and names on the
control channel in a chosen code page (GBK, like the service's store)."""
import argparse
import asynchat
import logging
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib import ioloop
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def _del_channel(self, map=None):
    # pyftpdlib unregisters a closed channel by its old descriptor number. When a data
    # connection is closed twice and a new control connection got that number in between,
    # the second close drops the new connection from the loop: the client then waits for an
    # answer that never comes. Only ever unregister the channel itself.
    if self._fileno is not None and self.ioloop.socket_map.get(self._fileno) is self:
        self.ioloop.unregister(self._fileno)


ioloop.AsyncChat.del_channel = _del_channel


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=2121)
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="tarnwick")
    ap.add_argument("--password", default="290165")
    ap.add_argument("--encoding", default="gbk")
    ap.add_argument("--rate", type=int, default=0,
                    help="bytes per second on the data channel (0: no limit)")
    ap.add_argument("--room", type=int,
                    help="bytes the account may hold: a file that goes past it is taken in "
                         "whole, thrown away and refused at the end, as quota servers do")
    ap.add_argument("--full-reply", type=int, default=552, choices=(452, 552),
                    help="the reply to a file past --room: 552 (allocation) or 452 (space)")
    ap.add_argument("--refuse", default="",
                    help="commands to answer as unknown, comma-separated (e.g. SIZE,MLST): a "
                         "server that lacks them")
    ap.add_argument("--lose", type=int, default=0,
                    help="bytes to drop from the end of every file received, the transfer "
                         "still told complete: a server that stores short")
    ap.add_argument("--tls-cert", help="serve FTPS: TLS required on both channels")
    ap.add_argument("--tls-key")
    args = ap.parse_args()
    if args.rate and args.tls_cert:
        ap.error("--rate is for plain FTP only")

    os.makedirs(args.root, exist_ok=True)
    encoding = args.encoding

    def recode(line):
        return line.decode("utf8", "replace").encode(encoding, "replace")

    # pyftpdlib writes listings in UTF-8 whatever the control channel speaks; a server on a
    # GBK system lists in GBK too.
    class FS(AbstractedFS):
        def format_list(self, *args, **kwargs):
            for line in super().format_list(*args, **kwargs):
                yield recode(line)

        def format_mlsx(self, *args, **kwargs):
            for line in super().format_mlsx(*args, **kwargs):
                yield recode(line)

    base = FTPHandler
    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class TlsDTP(TLS_DTPHandler):
            # A client may begin the TLS handshake on a passive data connection before it
            # sends the transfer command; pyftpdlib takes any early read for a hang-up and
            # closes the connection. Let the handshake run.
            def readable(self):
                if self._ssl_accepting or self._ssl_want_read:
                    return True
                return super().readable()

        class TlsBase(TLS_FTPHandler):
            dtp_handler = TlsDTP
            certfile = args.tls_cert
            keyfile = args.tls_key
            tls_control_required = True
            tls_data_required = True

        base = TlsBase

    class Handler(base):
        abstracted_fs = FS

        def decode(self, data):
            return data.decode(encoding, self.unicode_errors)

        def push(self, s):
            asynchat.async_chat.push(self, s.encode(encoding, self.unicode_errors))

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if cmd == "NLST":
                data = recode(data)
            super().push_dtp_data(data, isproducer, file, cmd)

    refused = {c.strip().upper() for c in args.refuse.split(",") if c.strip()}
    if refused:
        Handler.proto_cmds = {c: v for c, v in Handler.proto_cmds.items() if c not in refused}
    if args.lose > 0:
        def on_file_received(self, file):
            size = os.path.getsize(file)
            os.truncate(file, max(0, size - args.lose))

        Handler.on_file_received = on_file_received

    # pyftpdlib keeps file system names as str; the code page only applies to the wire.
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    if args.rate > 0:
        # Slow transfers let a test stop the server while one is under way. pyftpdlib's own
        # throttle sends a second's worth at once and then sleeps; this one keeps a steady
        # pace, so the client sees the bytes arrive a few at a time.
        class Throttled(ThrottledDTPHandler):
            read_limit = args.rate
            write_limit = args.rate
            _started = None
            _moved = 0

            def _throttle_bandwidth(self, len_chunk, max_speed):
                now = time.monotonic()
                if self._started is None:
                    self._started = now
                self._moved += len_chunk
                ahead = self._moved / max_speed - (now - self._started)
                if ahead > 0.02:
                    def unsleep():
                        self.add_channel(
                            events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

                    self.del_channel()
                    self._cancel_throttler()
                    self._throttler = self.ioloop.call_later(
                        ahead, unsleep, _errback=self.handle_error)

        Handler.dtp_handler = Throttled
    if args.room is not None:
        texts = {452: "Insufficient storage space in system.",
                 552: "Exceeded storage allocation."}
        reply = "%d %s" % (args.full_reply, texts[args.full_reply])
        root = os.path.realpath(args.root)

        class RoomDTP(Handler.dtp_handler):
            def handle_close(self):
                if self._closed or not self.receive or self.file_obj is None:
                    return super().handle_close()
                self.file_obj.flush()
                held = sum(os.path.getsize(os.path.join(root, n)) for n in os.listdir(root)
                           if os.path.isfile(os.path.join(root, n)))
                if held <= args.room:
                    return super().handle_close()
                name = self.file_obj.name
                self.transfer_finished = True
                self._resp = (reply, logging.info)
                self.close()
                os.remove(name)

        Handler.dtp_handler = RoomDTP
    Handler.permit_foreign_addresses = False
    Handler.permit_privileged_ports = False
    server = FTPServer((args.host, args.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
