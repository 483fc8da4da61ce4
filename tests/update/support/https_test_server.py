#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests.

Serves files below ROOT. Beside a file NAME, NAME.status holds the status to answer with,
NAME.location a URL to send the client on to (with status 302 unless NAME.status says
otherwise), and NAME.hang makes the server accept the request and never answer. NAME.unsized
sends the body without a length, ending it by closing the connection; NAME.trickle sends it in
4 KiB pieces, 0.25 s apart. Every request is logged to ROOT/requests.log as "PATH<TAB>ACCEPT".
Listens on PORT when one follows the key file, else on a port of its own choice; prints the port
on its first line of output.

    https_test_server.py ROOT CERT_FILE KEY_FILE [PORT]
"""
import http.server
import os
import socketserver
import ssl
import sys
import time

root, cert_file, key_file = sys.argv[1:4]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs here, on the request's own thread, so one silent client cannot
        # block the others.
        self.request.do_handshake()
        super().setup()

    def do_GET(self):
        name = os.path.join(root, self.path.lstrip("/"))
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(f"{self.path}\t{self.headers.get('Accept', '')}\n")
        if os.path.exists(name + ".hang"):
            time.sleep(3600)
            return
        status = 200 if os.path.isfile(name) else 404
        location = None
        if os.path.exists(name + ".location"):
            with open(name + ".location") as location_file:
                location = location_file.read().strip()
            status = 302
        if os.path.exists(name + ".status"):
            with open(name + ".status") as status_file:
                status = int(status_file.read())
        body = b""
        if os.path.isfile(name) and status != 204:
            with open(name, "rb") as body_file:
                body = body_file.read()
        unsized = os.path.exists(name + ".unsized")
        self.send_response(status)
        if location is not None:
            self.send_header("Location", location)
        if unsized:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if os.path.exists(name + ".trickle"):
            for start in range(0, len(body), 4096):
                self.wfile.write(body[start:start + 4096])
                self.wfile.flush()
                time.sleep(0.25)
        else:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert_file, key_file)
server = Server(("127.0.0.1", port), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True,
                                    do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
