#!/usr/bin/python3
"""Real network parts for the https tests, shared by the native and the Wine test programs.

    net_helpers.py start DIR   starts the helper in the background; DIR/port names its
                               control port once it listens (DIR/pid its process)
    net_helpers.py stop DIR    ends it

A test connects to the control port and sends one command a line; each answer is one line.
Everything a control connection opened closes with it.

    tls BACKEND        a TLS front on a new port, forwarding each connection to
                       127.0.0.1:BACKEND; its certificate is self-signed for the wrong host
                       name ("wrong.example"), made with openssl when the helper starts
    tls BACKEND private   the same with a certificate for "localhost" (a name, not
                       127.0.0.1) issued by a private authority, DIR/private-ca.pem, which
                       openssl also makes when the helper starts
    tls BACKEND other  a certificate for "localhost" from another private authority, whose
                       certificate is nowhere
    proxy USER:PASS|-  a forward proxy of our own: CONNECT tunnels and absolute-form
                       requests; with credentials it answers 407 until they come
    tinyproxy USER:PASS|-  Debian's tinyproxy on a new port, with Basic credentials when given
    log PORT           what the proxy on PORT received so far: a JSON list of request heads
                       (for tinyproxy only the request lines, read from its log)
"""
import base64
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

IDLE_EXIT_SECONDS = 1800  # a helper nobody stopped goes away by itself
RUNNING_TINYPROXIES = set()


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    return server


def pipe(a, b):
    """Copies both ways until either side closes."""
    sockets = [a, b]
    try:
        while True:
            readable, _, _ = select.select(sockets, [], [], 60)
            if not readable:
                return
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                (b if source is a else a).sendall(data)
                # TLS may hold decrypted bytes that select() cannot see.
                while isinstance(source, ssl.SSLSocket) and source.pending():
                    more = source.recv(source.pending())
                    if not more:
                        return
                    (b if source is a else a).sendall(more)
    except (OSError, ssl.SSLError):
        return
    finally:
        for s in sockets:
            try:
                s.close()
            except OSError:
                pass


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 65536:
            return None, b""
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


class Listener:
    def __init__(self, serve):
        self.server = listen()
        self.port = self.server.getsockname()[1]
        self.serve = serve
        self.closed = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.closed:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def close(self):
        self.closed = True
        try:
            self.server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.server.close()


class TlsFront:
    def __init__(self, context, backend):
        self.context = context
        self.backend = backend
        self.listener = Listener(self.serve)
        self.port = self.listener.port

    def serve(self, connection):
        try:
            connection.settimeout(30)
            secure = self.context.wrap_socket(connection, server_side=True)
            secure.settimeout(None)
            upstream = socket.create_connection(("127.0.0.1", self.backend))
        except (OSError, ssl.SSLError):
            connection.close()
            return
        pipe(secure, upstream)

    def close(self):
        self.listener.close()


class Proxy:
    def __init__(self, credentials):
        self.expected = None
        if credentials != "-":
            self.expected = "Basic " + base64.b64encode(credentials.encode()).decode()
        self.heads = []
        self.lock = threading.Lock()
        self.listener = Listener(self.serve)
        self.port = self.listener.port

    def authorized(self, head):
        if self.expected is None:
            return True
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization" and value.strip() == self.expected:
                return True
        return False

    def serve(self, connection):
        try:
            while True:
                head, rest = read_head(connection)
                if head is None:
                    connection.close()
                    return
                text = head.decode("latin-1")
                with self.lock:
                    self.heads.append(text)
                if not self.authorized(text):
                    connection.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                       b"Content-Length: 0\r\n\r\n")
                    continue
                method, target, _ = text.split("\r\n")[0].split(" ", 2)
                if method == "CONNECT":
                    host, _, port = target.rpartition(":")
                    upstream = socket.create_connection((host, int(port)))
                    connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if rest:
                        upstream.sendall(rest)
                    pipe(connection, upstream)
                    return
                # Absolute form: one request to the origin, then the connection closes.
                address = target.split("://", 1)[1]
                hostport, slash, path = address.partition("/")
                host, _, port = hostport.partition(":")
                upstream = socket.create_connection((host, int(port or 80)))
                hop_by_hop = ("proxy-authorization:", "proxy-connection:", "connection:")
                lines = [line for line in text.split("\r\n")[1:]
                         if line and not line.lower().startswith(hop_by_hop)]
                first = "%s /%s HTTP/1.1" % (method, path)
                upstream.sendall(("\r\n".join([first] + lines + ["Connection: close", "", ""]))
                                 .encode("latin-1") + rest)
                pipe(connection, upstream)
                return
        except (OSError, ValueError):
            connection.close()

    def log(self):
        with self.lock:
            return list(self.heads)

    def close(self):
        self.listener.close()


class Tinyproxy:
    def __init__(self, directory, credentials):
        probe = listen()
        self.port = probe.getsockname()[1]
        probe.close()
        self.log_file = os.path.join(directory, "tinyproxy-%d.log" % self.port)
        config = os.path.join(directory, "tinyproxy-%d.conf" % self.port)
        lines = ["Port %d" % self.port, "Listen 127.0.0.1", "Timeout 60", "MaxClients 64",
                 "Allow 127.0.0.1", "LogLevel Connect", "DisableViaHeader Yes",
                 "LogFile \"%s\"" % self.log_file]
        if credentials != "-":
            user, _, password = credentials.partition(":")
            lines.append("BasicAuth %s %s" % (user, password))
        # No ConnectPort line: CONNECT may reach any port (the test services use high ones).
        with open(config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        RUNNING_TINYPROXIES.add(self.process)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)

    def log(self):
        # "Request (file descriptor 7): CONNECT localhost:443 HTTP/1.1" at LogLevel Connect.
        try:
            with open(self.log_file, encoding="latin-1") as source:
                lines = source.read().splitlines()
        except OSError:
            return []
        marker = "): "
        return [line.split(marker, 1)[1] for line in lines
                if "Request (file descriptor" in line and marker in line]

    def close(self):
        RUNNING_TINYPROXIES.discard(self.process)
        self.process.terminate()
        self.process.wait()


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Old clients (WinHTTP under Wine among them) still offer TLS 1.2 first.
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def make_private_authority(directory, prefix):
    """A private authority (DIR/<prefix>-ca.pem) and a server certificate it issued for the
    name "localhost" alone; returns the server's certificate and key files."""
    def path(name):
        return os.path.join(directory, prefix + "-" + name)

    def openssl(*arguments):
        subprocess.run(["openssl"] + list(arguments), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca-key.pem"),
            "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Zelbrin test authority " + prefix,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("server-key.pem"),
            "-out", path("server.csr"), "-subj", "/CN=localhost")
    with open(path("server.ext"), "w") as out:
        out.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                  "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
            "-CAkey", path("ca-key.pem"), "-CAcreateserial", "-days", "2",
            "-extfile", path("server.ext"), "-out", path("server.pem"))
    return path("server.pem"), path("server-key.pem")


class Helper:
    def __init__(self, directory):
        self.directory = directory
        key = os.path.join(directory, "key.pem")
        cert = os.path.join(directory, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        key, "-out", cert, "-days", "2", "-subj", "/CN=wrong.example"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.context = server_context(cert, key)
        self.private_context = server_context(*make_private_authority(directory, "private"))
        self.other_context = server_context(*make_private_authority(directory, "other"))
        self.last_activity = time.time()
        self.parts = {}
        self.lock = threading.Lock()

    def command(self, line, opened):
        words = line.split()
        if not words:
            return "error empty"
        if words[0] == "tls" and len(words) == 2:
            part = TlsFront(self.context, int(words[1]))
        elif words[0] == "tls" and len(words) == 3 and words[2] == "private":
            part = TlsFront(self.private_context, int(words[1]))
        elif words[0] == "tls" and len(words) == 3 and words[2] == "other":
            part = TlsFront(self.other_context, int(words[1]))
        elif words[0] == "proxy" and len(words) == 2:
            part = Proxy(words[1])
        elif words[0] == "tinyproxy" and len(words) == 2:
            part = Tinyproxy(self.directory, words[1])
        elif words[0] == "log" and len(words) == 2:
            with self.lock:
                part = self.parts.get(int(words[1]))
            return json.dumps(part.log() if part else [])
        else:
            return "error unknown command"
        with self.lock:
            self.parts[part.port] = part
        opened.append(part)
        return str(part.port)

    def control(self, connection):
        opened = []
        reader = connection.makefile("r", encoding="latin-1", newline="\n")
        try:
            for line in reader:
                self.last_activity = time.time()
                answer = self.command(line.strip(), opened)
                connection.sendall((answer + "\n").encode("latin-1"))
        except OSError:
            pass
        finally:
            for part in opened:
                with self.lock:
                    self.parts.pop(part.port, None)
                part.close()
            connection.close()
            self.last_activity = time.time()

    def run(self):
        server = listen()
        with open(os.path.join(self.directory, "port.tmp"), "w") as out:
            out.write(str(server.getsockname()[1]))
        os.replace(os.path.join(self.directory, "port.tmp"),
                   os.path.join(self.directory, "port"))
        server.settimeout(10)
        while time.time() - self.last_activity < IDLE_EXIT_SECONDS:
            try:
                connection, _ = server.accept()
            except socket.timeout:
                continue
            connection.settimeout(None)
            threading.Thread(target=self.control, args=(connection,), daemon=True).start()


def start(directory):
    os.makedirs(directory, exist_ok=True)
    stop(directory)
    for name in ("port", "pid"):
        try:
            os.remove(os.path.join(directory, name))
        except FileNotFoundError:
            pass
    if os.fork() == 0:
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        with open(os.path.join(directory, "pid"), "w") as out:
            out.write(str(os.getpid()))
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)

        def end(*_):
            for process in list(RUNNING_TINYPROXIES):
                process.terminate()
            os._exit(0)

        signal.signal(signal.SIGTERM, end)
        try:
            Helper(directory).run()
        finally:
            end()
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(os.path.join(directory, "port")):
            return 0
        time.sleep(0.05)
    print("net_helpers: the helper did not start", file=sys.stderr)
    return 1


def stop(directory):
    try:
        with open(os.path.join(directory, "pid")) as source:
            pid = int(source.read())
        os.kill(pid, signal.SIGTERM)
    except (FileNotFoundError, ValueError, ProcessLookupError):
        pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
