#!/usr/bin/env python3
"""Loopback stand-ins of the outside services, for tests and scripts/dev-services.

    standin.py --dir STATE --hosts web,identity,token [--port N] [--module services/account.py ...]

Each named host gets its own HTTPS server on its own loopback address (127.0.0.2, 127.0.0.3, ...)
and a port the system picks, or with --port that port on every address, so that the addresses stay
the same from one run to the next (the system picks when another run holds it). The certificates come from a certificate authority made for this run
with the openssl command; only a client that is handed STATE/ca.pem trusts them.

When every server listens, one line goes to standard output:
    READY {"ca": "STATE/ca.pem", "hosts": {"web": "https://127.0.0.2:40211", ...}}
The servers stop when standard input closes (so they never outlive the test) or on SIGTERM.

Answers come from, in this order:
1. the route table STATE/routes.json, read again for every request (so a test can change it
   between requests): {"routes": [ROUTE, ...], "fixtures": {...}}. A ROUTE matches on "host",
   "method" (default any) and "path" (exact, without the query; default any) and, when given,
   "query" (the exact query text). It answers with "status" (200), "headers" (an object), and a
   body: "body" (text), "json" (any JSON value), "file" (a path), or "repeat" + "size" (that
   text repeated to that many bytes). "truncateAt": N announces the whole length but closes after
   N bytes; "length": N announces N bytes, sends the body and closes (a body that claims to be
   larger than it is); "chunked": true sends it without a length. "delay": seconds to wait before answering. "times": N lets the route answer N times
   after the table was written, after which it no longer matches. Texts in "headers" and "body" may name another stand-in as
   {base:NAME}, e.g. a redirect {"status": 302, "headers": {"Location": "{base:cdn}/file.bin"}}.
2. each --module, in order: a Python file defining handle(request, context) that returns an
   answer dict (the ROUTE keys status, headers, body, json, truncateAt) or None.
3. otherwise 404 with {"error": "no stand-in route for ..."}.

Every request is appended to STATE/requests.jsonl (one JSON object a line: host, method, path,
query, headers with lower-case names, body as text) before it is answered.
"""

import argparse
import hashlib
import importlib.util
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificates(state, addresses):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=state,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Kestrava stand-in test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=stand-in")
    names = ",".join(["DNS:localhost"] + ["IP:" + a for a in addresses])
    with open(os.path.join(state, "server.ext"), "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % names)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    return os.path.join(state, "ca.pem")


class Context:
    """What a service module sees: the stand-ins' base addresses, the test's fixtures and a place
    for the module's own state, kept for the life of the process."""

    def __init__(self, state):
        self.state_dir = state
        self.bases = {}
        self.memory = {}
        self.lock = threading.Lock()
        self.fixtures = {}

    def expand(self, text):
        for name, base in self.bases.items():
            text = text.replace("{base:%s}" % name, base)
        return text


def load_table(state):
    """The route table and a key that changes whenever the test writes it (a new file each time)."""
    try:
        with open(os.path.join(state, "routes.json"), encoding="utf-8") as f:
            info = os.fstat(f.fileno())
            return json.load(f), (info.st_ino, info.st_mtime_ns)
    except FileNotFoundError:
        return {}, None


def matches(route, request):
    if route.get("host", request["host"]) != request["host"]:
        return False
    if route.get("method", request["method"]).upper() != request["method"]:
        return False
    if route.get("path", request["path"]) != request["path"]:
        return False
    if "query" in route and route["query"] != request["query"]:
        return False
    return True


def make_handler(name, context, modules, log):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer_request(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            parts = urllib.parse.urlsplit(self.path)
            request = {
                "host": name,
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            }
            with context.lock:
                with open(log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(request) + "\n")
                table, version = load_table(context.state_dir)
                if context.memory.get("table-version") != version:
                    context.memory["table-version"] = version
                    context.memory["route-uses"] = {}
                context.fixtures = table.get("fixtures", {})
                answer = self.from_table(table, request)
            request["bytes"] = body
            if answer is None:
                for module in modules:
                    answer = module.handle(request, context)
                    if answer is not None:
                        break
            if answer is None:
                answer = {"status": 404, "json": {"error": "no stand-in route for %s %s %s"
                                                  % (name, self.command, parts.path)}}
            self.send(answer)

        def from_table(self, table, request):
            routes = table.get("routes", [])
            for index, route in enumerate(routes):
                if not matches(route, request):
                    continue
                if "times" in route:
                    used = context.memory.setdefault("route-uses", {})
                    key = json.dumps(route, sort_keys=True) + str(index)
                    if used.get(key, 0) >= route["times"]:
                        continue
                    used[key] = used.get(key, 0) + 1
                return route
            return None

        def send(self, answer):
            if answer.get("delay"):
                time.sleep(float(answer["delay"]))
            if "json" in answer:
                payload = json.dumps(answer["json"]).encode()
                content_type = "application/json"
            elif "file" in answer:
                with open(answer["file"], "rb") as f:
                    payload = f.read()
                content_type = "application/octet-stream"
            elif "repeat" in answer:
                unit = answer["repeat"].encode()
                size = int(answer["size"])
                payload = (unit * (size // max(len(unit), 1) + 1))[:size]
                content_type = "application/octet-stream"
            else:
                payload = answer.get("body", "")
                if isinstance(payload, str):
                    payload = context.expand(payload).encode()
                content_type = "text/plain; charset=utf-8"
            headers = {"Content-Type": content_type}
            headers.update({k: context.expand(str(v)) for k, v in answer.get("headers", {}).items()})
            self.send_response(int(answer.get("status", 200)))
            for key, value in headers.items():
                self.send_header(key, value)
            if answer.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(payload), 16384):
                    piece = payload[start:start + 16384]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            self.send_header("Content-Length", str(answer.get("length", len(payload))))
            cut = answer.get("truncateAt")
            if cut is None and "length" in answer:
                cut = len(payload)
            if cut is not None:
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return  # the headers of a GET, and no body
            if cut is not None:
                self.wfile.write(payload[:int(cut)])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(payload)

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer_request

    return Handler


def load_module(path):
    spec = importlib.util.spec_from_file_location("standin_" + hashlib.sha1(path.encode()).hexdigest()[:8], path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bind(names, addresses, port, handler):
    """One server per host, all on `port` (0: each where the system picks); when `port` is taken on
    any address, the system picks for all."""
    servers = []
    try:
        for name, address in zip(names, addresses):
            server = ThreadingHTTPServer((address, port), handler(name))
            server.daemon_threads = True
            servers.append(server)
    except OSError:
        for server in servers:
            server.server_close()
        if port == 0:
            raise
        print("standin: port %d is taken; the system picks this run's ports" % port, file=sys.stderr, flush=True)
        return bind(names, addresses, 0, handler)
    return servers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--hosts", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--module", action="append", default=[])
    args = parser.parse_args()

    state = os.path.abspath(args.dir)
    os.makedirs(state, exist_ok=True)
    names = [n for n in args.hosts.split(",") if n]
    addresses = ["127.0.0.%d" % (i + 2) for i in range(len(names))]
    ca = make_certificates(state, addresses)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))

    context = Context(state)
    modules = [load_module(os.path.abspath(m)) for m in args.module]
    log = os.path.join(state, "requests.jsonl")
    open(log, "a").close()
    servers = bind(names, addresses, args.port, lambda name: make_handler(name, context, modules, log))
    for name, address, server in zip(names, addresses, servers):
        # The handshake happens in the request's own thread, so a client that fails it blocks nobody.
        server.socket = tls.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        context.bases[name] = "https://%s:%d" % (address, server.server_address[1])
        threading.Thread(target=server.serve_forever, daemon=True).start()

    print("READY " + json.dumps({"ca": ca, "hosts": context.bases}), flush=True)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
