#!/usr/bin/env python3
"""HTTPS file server for tests, on 127.0.0.1 only.

Serves the files of --root under /files/<name>, with a length header by default. Query options:
  ?length=none   no length: the body ends when the connection closes
  ?chunked       chunked transfer encoding, no length
  ?cut=N         announces the full length but sends only N bytes, then drops the connection
Other paths:
  /status/<code>              answers with that status
  /redirect/<n>/<path...>     n redirects in a row, then /<path...>
Writes the chosen port to --port-file once it listens, appends each request's path to --log,
and exits when its parent process goes away. With --proxy-port-file it also runs a plain HTTP
proxy that only tunnels (CONNECT) and logs "CONNECT <host:port>" to --log.
"""
import argparse
import http.server
import os
import select
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.server.request_log:
            with open(self.server.request_log, "a") as log:
                log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if len(parts) == 2 and parts[0] == "status":
            self.send_small(int(parts[1]), b"status page\n")
        elif len(parts) >= 2 and parts[0] == "redirect":
            left = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{left - 1}/{rest}" if left > 1 else f"/{rest}"
            if url.query:
                target += "?" + url.query
            # With a body, as real servers send: it must not be taken for the file.
            body = b"Found. Redirecting to " + target.encode() + b"\n"
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif len(parts) == 2 and parts[0] == "files":
            self.send_file(os.path.join(self.server.root, parts[1]), query)
        else:
            self.send_small(404, b"not found\n")

    def send_small(self, code, body):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, path, query):
        try:
            f = open(path, "rb")
        except OSError:
            self.send_small(404, b"not found\n")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if "chunked" in query:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while block := f.read(CHUNK):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                self.wfile.write(b"0\r\n\r\n")
                return
            if query.get("length") == ["none"]:
                self.send_header("Connection", "close")
                self.end_headers()
                self.copy(f, size)
                self.close_connection = True
                # A clean TLS close, so the client can tell the end of the body from a cut.
                self.wfile.flush()
                self.connection.unwrap()
                return
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if "cut" in query:
                self.copy(f, int(query["cut"][0]))
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            self.copy(f, size)

    def copy(self, f, count):
        while count > 0:
            block = f.read(min(CHUNK, count))
            if not block:
                break
            self.wfile.write(block)
            count -= len(block)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up are part of the tests


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        if len(request) < 2 or request[0] != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if self.server.request_log:
            with open(self.server.request_log, "a") as log:
                log.write("CONNECT " + request[1] + "\n")
        host, port = request[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        ends = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [])
                for end in readable:
                    data = end.recv(1 << 16)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, path)


def exit_with_parent():
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--proxy-port-file")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.root = args.root
    server.request_log = args.log
    threading.Thread(target=exit_with_parent, daemon=True).start()

    if args.proxy_port_file:
        proxy = ProxyServer(("127.0.0.1", 0), ProxyHandler)
        proxy.request_log = args.log
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        write_port(args.proxy_port_file, proxy.server_address[1])
    write_port(args.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
