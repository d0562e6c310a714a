#!/usr/bin/env python3
"""Loopback HTTPS server for update tests.

update_server.py ROOT CERT KEY: serves the files under ROOT on 127.0.0.1 and
prints the chosen port. "/no-update" answers 204, "/broken" 500, and
"/stall" sends its headers and 2 KiB of a much longer body, then stalls.
"""
import http.server
import os
import ssl
import sys
import time

root, cert, key = sys.argv[1:4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/no-update":
            self.send_response(204)
            self.end_headers()
        elif self.path == "/broken":
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", str(10 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"\0" * 2048)
            self.wfile.flush()
            time.sleep(60)
        else:
            super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
