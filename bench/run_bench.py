#!/usr/bin/env python3
"""Side-by-side download benchmarks on loopback: the engine and zelbrin-cli against aria2c and
curl. Started by scripts/bench, which installs the tools and builds the programs first.

The far-link scenarios (F40, F150, F40s, F150s) put tests/far_link's far-link before
fake-service (and, for https, before the TLS front): a round trip of 40 or 150 ms, one
100 Mbit/s line, a 256 KB window per connection. They count every connection the link
accepted, the audio connections fake-service saw and, over https, the TLS handshakes.

    run_bench.py --build DIR [--windows-build DIR] [--baseline-build DIR] [--runs N]
                 [--out DIR] [S1 S2 ...]

--windows-build adds the Windows programs under Wine (engine_bench.exe, zelbrin-cli.exe, and
winhttp_reader.exe as the floor of Wine's WinHTTP); --baseline-build runs an older Linux
build's zelbrin-cli beside this one in S6 and the far-link rows. The https scenarios (S1s,
S4s) put bench/tls_front.py with a certificate made by openssl for the run in front of
fake-service.

Each scenario runs its tools in turn (A B C A B C ...): one warm-up round, then N counted
rounds. Every output file is checked byte for byte (sha256) and a wrong byte fails the run.
Results go to stdout and, as Markdown and JSON, to the --out folder.
"""
import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

MB = 1024 * 1024
ARIA2C = ["aria2c", "--no-conf=true", "-x10", "-s10", "-k1M", "--file-allocation=none",
          "--disk-cache=0", "--console-log-level=error", "--summary-interval=0",
          "--download-result=hide", "--allow-overwrite=true", "--auto-file-renaming=false"]
CONNECTIONS = 10
# Per connection, as a CDN throttles: fake-service's token bucket (64 KB burst) lives as long
# as the connection.
THROTTLE = "rate=1048576"
STRAGGLER = THROTTLE + "&stragglerEvery=10&stragglerIndex=7&stragglerRate=32768"

# Book ids of the generated data file.
BIG_CHAPTER_BOOK = 9001   # one 20 MB chapter (S1, S3)
WHOLE_BOOK = 9002         # 300 chapters of 1 MB (S4)
LISTING_BOOK = 9003       # 1000 chapters, 20 ms per page (S5)
SMALL_THROTTLED_BOOK = 9004  # 20 chapters of 2 MB, 1 MB/s per connection (S6)
SHELF_BOOK = 9007         # 3000 listed chapters of 2000 bytes and 3 withheld (S7)
SHELF_CHAPTERS = 3000
FAR_BOOK = 9005           # 40 chapters of 2 MB, unthrottled, behind the far link (F*)
FAR_CHAPTERS = 40
FAR_LINE = 100e6 / 8      # bytes per second of the far link's line
FAR_WINDOW_KB = 256
# The longest a far-link run may take: a storm must not hang the bench.
FAR_TIMEOUT = 900

SCENARIOS = {
    "S1": "CDN throttling each connection to 1 MB/s, one 20 MB chapter",
    "S2": "unthrottled, one 200 MB file from nginx (sendfile, tmpfs)",
    "S3": "as S1, but every connection whose number ends in 7 is held to 32 KB/s",
    "S4": "a whole book: 300 chapters of 1 MB from fake-service, unthrottled",
    "S5": "zelbrin-cli --list of a 1000-chapter book, 20 ms latency per page",
    "S6": "a book of 20 chapters of 2 MB, fake-service throttling each connection to 1 MB/s",
    "S1s": "S1 over https: a TLS front (one handshake per connection) before fake-service",
    "S4s": "S4 over https through the same TLS front",
    "S7": "a complete 3000-chapter book again (rerun), and --update after 3 new chapters, "
          "20 ms latency per page and lookup",
    "F40": "a book of 40 chapters of 2 MB over a far link: 40 ms round trip, 100 Mbit/s line, "
           "256 KB window per connection",
    "F150": "F40 at 150 ms round trip",
    "F40s": "F40 over https: the TLS front behind the far link, every new connection a "
            "handshake across it",
    "F150s": "F150 over https",
}
FAR = {"F40": (40, False), "F150": (150, False), "F40s": (40, True), "F150s": (150, True)}
IDEAL = {"S1": 2.0, "S3": 2.0, "S1s": 2.0}
IDEAL.update({name: FAR_CHAPTERS * 2 * MB / FAR_LINE for name in FAR})
# S6's zelbrin-cli median with the engine of 2026-12-12 (all ten connections at once from the
# start), the reference of S6's target when no --baseline-build runs beside it.
S6_RECORDED = 3.922


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def fetch(url):
    with urllib.request.urlopen(url, timeout=60) as answer:
        return answer.read()


class FakeService:
    """One fake-service process; a fresh one per run keeps connection numbers and stats per run."""

    def __init__(self, build, data, log_path=None, public_base=None):
        command = [os.path.join(build, "tests/fake_service/fake-service"), "--port", "0",
                   "--data", data]
        if log_path:
            command += ["--log", log_path]
        if public_base:
            command += ["--public-base", public_base]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on (http://\S+)", line)
        if not match:
            self.stop()
            raise RuntimeError("fake-service did not start: " + line)
        self.base = match.group(1)
        self.port = int(self.base.rsplit(":", 1)[1])

    def stats(self):
        return json.loads(fetch(self.base + "/stats"))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class TlsFront:
    """bench/tls_front.py before one fake-service: counts TLS connections (handshakes)."""

    def __init__(self, backend_port, cert, key, public_port=0):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls_front.py")
        self.process = subprocess.Popen([sys.executable, script, "--backend", str(backend_port),
                                         "--cert", cert, "--key", key,
                                         "--public-port", str(public_port)],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on (https://\S+)", line)
        if not match:
            self.stop()
            raise RuntimeError("tls_front did not start: " + line)
        self.base = match.group(1)
        self.port = int(self.base.rsplit(":", 1)[1])

    def stop(self):
        """Stops the front; returns the TLS connections it accepted."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        out = self.process.communicate(timeout=10)[0]
        match = re.search(r"accepted (\d+)", out or "")
        return int(match.group(1)) if match else -1


class FarLinkRelay:
    """tests/far_link's far-link on `port` before `backend_port`: counts the connections."""

    def __init__(self, build, backend_port, port, round_trip_ms):
        self.process = subprocess.Popen(
            [os.path.join(build, "tests/far_link/far-link"), "--backend", str(backend_port),
             "--port", str(port), "--rtt", str(round_trip_ms), "--mbit", str(FAR_LINE * 8 / 1e6),
             "--window", str(FAR_WINDOW_KB)], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("far-link did not start: " + line)

    def stop(self):
        """Stops the link; returns the connections it accepted."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        out = self.process.communicate(timeout=30)[0]
        match = re.search(r"accepted (\d+)", out or "")
        return int(match.group(1)) if match else -1


class Wine:
    """The Windows programs under Wine in the project's prefix. A wineserver kept running for
    the whole bench makes each start the cost of starting a process, which start_up measures
    (engine_bench.exe with no arguments: it prints its usage and exits)."""

    def __init__(self, root, windows_build):
        self.build = windows_build
        self.env = dict(os.environ, WINEPREFIX=os.path.join(root, "build", "wineprefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run([os.path.join(root, "scripts", "wine-prefix")], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-p30"], env=self.env, check=False)
        starts = []
        for _ in range(4):
            started = time.monotonic()
            subprocess.run(self.command("bench/engine_bench.exe", []), env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            starts.append(time.monotonic() - started)
        self.start_up = statistics.median(starts[1:])
        self.version = version(["wine", "--version"])

    def command(self, relative, args):
        return ["wine", os.path.join(self.build, relative)] + args

    @staticmethod
    def path(unix_path):
        return "Z:" + unix_path.replace("/", "\\")


def make_certificate(folder):
    cert, key = os.path.join(folder, "front.crt"), os.path.join(folder, "front.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def in_process(output):
    """The time engine_bench and winhttp_reader print for themselves."""
    match = re.search(r"^([0-9.]+) s,", output, re.M)
    return float(match.group(1)) if match else None


class Nginx:
    """nginx serving one folder with sendfile, logging the connection number of each request."""

    def __init__(self, root, work):
        self.port = free_port()
        self.access_log = os.path.join(work, "access.log")
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format bench '$connection $status $body_bytes_sent $request_uri';
    access_log {self.access_log} bench;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    types {{ }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{self.port};
        root {root};
    }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", work, "-c", conf],
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise RuntimeError("nginx did not start (see " + work + "/error.log)")
        self.base = f"http://127.0.0.1:{self.port}"

    def log_size(self):
        return os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def connections_since(self, offset):
        # nginx writes its access log line when a request ends: wait for it briefly.
        time.sleep(0.2)
        with open(self.access_log) as f:
            f.seek(offset)
            return len({line.split()[0] for line in f if line.strip()})

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def timed(command, cwd=None, env=None, limit=None):
    """Runs `command` under /usr/bin/time: wall (s), user+sys CPU (s), peak RSS (KB), exit.
    `limit` (s): the command is killed after that long (exit 124)."""
    if limit:
        command = ["timeout", "-s", "KILL", str(limit)] + command
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        started = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%U %S %M"] + command,
                              cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        wall = time.monotonic() - started
        fields = report.read().split()[-3:]
    user, system, rss = float(fields[0]), float(fields[1]), int(fields[2])
    return {"wall": wall, "cpu": user + system, "rss": rss, "exit": done.returncode,
            "output": (done.stdout + done.stderr)[-2000:]}


def output_hashes(folder):
    """The hashes of the files a run saved; zelbrin-cli's book record is no chapter."""
    hashes = []
    for base, _, files in os.walk(folder):
        for name in files:
            if name != "zelbrin-book.json":
                hashes.append(sha256_file(os.path.join(base, name)))
    return sorted(hashes)


class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.runs = args.runs
        self.out = os.path.abspath(args.out)
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.work = tempfile.mkdtemp(prefix="zelbrin-bench-", dir=shm)
        os.chmod(self.work, 0o755)  # nginx's worker runs as another user
        self.data = os.path.join(self.work, "books.json")
        self.write_data()
        self.results = {}
        self.failures = []
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        self.wine = Wine(root, os.path.abspath(args.windows_build)) if args.windows_build else None
        self.baseline = os.path.abspath(args.baseline_build) if args.baseline_build else None
        self.cert, self.key = make_certificate(self.work)

    def program(self, relative):
        return os.path.join(self.build, relative)

    def write_data(self):
        books = {"books": [
            {"id": BIG_CHAPTER_BOOK, "name": "bench big chapter", "author": "a",
             "narrator": "n", "chapterCount": 1, "firstResId": 900101, "size": 20 * MB},
            {"id": WHOLE_BOOK, "name": "bench whole book", "author": "a", "narrator": "n",
             "chapterCount": 300, "firstResId": 900201, "namePattern": "chapter {n}",
             "size": MB},
            {"id": LISTING_BOOK, "name": "bench listing", "author": "a", "narrator": "n",
             "chapterCount": 1000, "firstResId": 900301, "namePattern": "chapter {n}",
             "knobs": {"pageLatency": "20"}},
            {"id": SMALL_THROTTLED_BOOK, "name": "bench small throttled", "author": "a",
             "narrator": "n", "chapterCount": 20, "firstResId": 900401,
             "namePattern": "chapter {n}", "size": 2 * MB, "knobs": {"rate": "1048576"}},
            {"id": FAR_BOOK, "name": "bench far book", "author": "a", "narrator": "n",
             "chapterCount": FAR_CHAPTERS, "firstResId": 900501, "namePattern": "chapter {n}",
             "size": 2 * MB},
        ]}
        with open(self.data, "w") as f:
            json.dump(books, f)

    def fresh_dir(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    # One scenario: tools is [(name, prepare)] where prepare() returns (command, check) and
    # check(measurement) fills in connections, verifies the bytes and returns a problem or None.
    def alternate(self, scenario, tools):
        samples = {name: [] for name, _ in tools}
        for round_number in range(self.runs + 1):
            for name, prepare in tools:
                measurement = prepare()
                label = "warm-up" if round_number == 0 else f"run {round_number}"
                if measurement.get("problem"):
                    self.failures.append(f"{scenario} {name} {label}: {measurement['problem']}")
                    log(f"  {name:<14} {label}: FAILED {measurement['problem']}")
                    continue
                inside = measurement.get("in_process")
                log(f"  {name:<14} {label}: {measurement['wall']:.3f} s" +
                    (f" ({inside:.3f} s in process)" if inside is not None else "") +
                    f", cpu {measurement['cpu']:.2f} s, {measurement['rss'] / 1024:.1f} MB, "
                    f"{measurement.get('connections', '?')} connections" +
                    (f" ({measurement['link_connections']} through the link)"
                     if "link_connections" in measurement else "") +
                    (f", {measurement['handshakes']} TLS handshakes"
                     if "handshakes" in measurement else "") +
                    (f", gap {measurement['gap'] * 1000:.1f} ms" if "gap" in measurement else ""))
                if round_number > 0:
                    samples[name].append(measurement)
        self.results[scenario] = samples

    # A served run: fake-service afresh (and the TLS front before it for https), the command,
    # then the connections that asked for `paths` and, over https, the TLS handshakes.
    def served(self, https, command_of, paths, log_path=None, env=None):
        service = FakeService(self.build, self.data, log_path)
        front = None
        handshakes = None
        try:
            if https:
                front = TlsFront(service.port, self.cert, self.key)
            m = timed(command_of(front.base if front else service.base), env=env)
        finally:
            if front:
                handshakes = front.stop()
            try:
                stats = service.stats()
            finally:
                service.stop()
        m["connections"] = sum(stats.get("connections", {}).get(p, 0) for p in paths)
        if handshakes is not None:
            m["handshakes"] = handshakes
        return m

    # Tools of the Windows build, when there is one: (name, command_of(url, target), env).
    def wine_tool(self, name, relative, args_of):
        if not self.wine:
            return []
        wine = self.wine
        return [(name, lambda url, target: wine.command(relative, args_of(url, Wine.path(target))),
                 wine.env)]

    # --- S1, S3 and S1s: one throttled 20 MB chapter -------------------------------------------
    def throttled(self, scenario, query, https=False):
        path = f"/audio/{BIG_CHAPTER_BOOK}/900101.mp3"
        service = FakeService(self.build, self.data)
        expected = hashlib.sha256(fetch(service.base + path)).hexdigest()
        service.stop()
        out = self.fresh_dir(scenario)

        def tool(command_of, env=None, wine=False):
            def prepare():
                target = os.path.join(out, "chapter.mp3")
                if os.path.exists(target):
                    os.remove(target)
                m = self.served(https, lambda base: command_of(base + path + "?" + query, target),
                                [path], env=env)
                m["in_process"] = in_process(m["output"])
                if m["exit"] != 0:
                    m["problem"] = f"exit {m['exit']}: {m['output']}"
                elif not os.path.exists(target) or sha256_file(target) != expected:
                    m["problem"] = "wrong bytes"
                return m
            return prepare

        tools = [
            ("zelbrin", lambda url, target: [self.program("bench/engine_bench"), url, target,
                                             str(CONNECTIONS)], None),
            ("aria2c", lambda url, target: ARIA2C + ["--check-certificate=false", "-d",
                                                     os.path.dirname(target), "-o",
                                                     os.path.basename(target), url], None),
        ]
        if not https:  # one connection at 1 MB/s: 20 s a run, and https changes nothing there
            tools.append(("curl", lambda url, target: ["curl", "-sS", "-o", target, url], None))
        if scenario != "S3":
            tools += self.wine_tool("zelbrin.exe (Wine)", "bench/engine_bench.exe",
                                    lambda url, target: [url, target, str(CONNECTIONS)])
        self.alternate(scenario, [(name, tool(command, env)) for name, command, env in tools])

    # --- S2: 200 MB unthrottled from nginx --------------------------------------------------
    def unthrottled(self, scenario):
        root = self.fresh_dir("www")
        os.chmod(root, 0o755)
        source = os.path.join(root, "big.mp3")
        with open(source, "wb") as f:
            for _ in range(200):
                f.write(os.urandom(MB))
        os.chmod(source, 0o644)
        expected = sha256_file(source)
        nginx = Nginx(root, self.fresh_dir("nginx"))
        out = self.fresh_dir(scenario)
        url = nginx.base + "/big.mp3"

        def tool(command_of, env=None, writes=True):
            def prepare():
                target = os.path.join(out, "big.mp3")
                if os.path.exists(target):
                    os.remove(target)
                offset = nginx.log_size()
                m = timed(command_of(url, target), env=env)
                m["connections"] = nginx.connections_since(offset)
                m["in_process"] = in_process(m["output"])
                if m["exit"] != 0:
                    m["problem"] = f"exit {m['exit']}: {m['output']}"
                elif writes and sha256_file(target) != expected:
                    m["problem"] = "wrong bytes"
                elif not writes and f"{200 * MB} bytes" not in m["output"]:
                    m["problem"] = "short read: " + m["output"][-200:]
                if os.path.exists(target):
                    os.remove(target)  # tmpfs: keep memory free for the next tool
                return m
            return prepare

        tools = [
            ("zelbrin", tool(lambda u, t: [self.program("bench/engine_bench"), u, t,
                                           str(CONNECTIONS)])),
            ("aria2c", tool(lambda u, t: ARIA2C + ["-d", os.path.dirname(t),
                                                   "-o", os.path.basename(t), u])),
            ("curl", tool(lambda u, t: ["curl", "-sS", "-o", t, u])),
        ]
        for name, command, env in self.wine_tool(
                "zelbrin.exe (Wine)", "bench/engine_bench.exe",
                lambda u, t: [u, t, str(CONNECTIONS)]):
            tools.append((name, tool(command, env)))
        for name, command, env in self.wine_tool("WinHTTP reader (Wine)",
                                                 "bench/winhttp_reader.exe", lambda u, t: [u]):
            tools.append((name, tool(command, env, writes=False)))
        try:
            self.alternate(scenario, tools)
        finally:
            nginx.stop()
            shutil.rmtree(root, ignore_errors=True)

    # --- S4, S4s and S6: a whole book ---------------------------------------------------------
    def whole_book(self, scenario, book, first_res_id, chapters, https=False):
        res_ids = [first_res_id + k for k in range(chapters)]
        paths = [f"/audio/{book}/{r}.mp3" for r in res_ids]
        service = FakeService(self.build, self.data)
        expected = sorted(hashlib.sha256(fetch(service.base + p)).hexdigest() for p in paths)
        service.stop()
        request_log = os.path.join(self.work, f"{scenario}-requests.log")
        loop = os.path.join(self.work, "aria2c-loop.sh")
        with open(loop, "w") as f:
            f.write('set -e\nbase="$1"; out="$2"; shift 2\nfor path in "$@"; do\n'
                    '    ' + " ".join(ARIA2C) + ' --check-certificate=false -d "$out" '
                    '-o "$(basename "$path")" "$base$path"\ndone\n')

        def tool(command_of, env=None, wine=False):
            def prepare():
                folder = self.fresh_dir(os.path.join(scenario, "out"))
                m = self.served(https, lambda base: command_of(base, folder), paths, request_log,
                                env)
                m["gap"] = median_gap(request_log, paths)
                if wine:
                    m["in_process"] = m["wall"] - self.wine.start_up
                if m["exit"] != 0:
                    m["problem"] = f"exit {m['exit']}: {m['output']}"
                elif output_hashes(folder) != expected:
                    m["problem"] = "wrong bytes or missing chapters"
                return m
            return prepare

        # The TLS front's certificate is self-signed: zelbrin-cli, which checks certificates,
        # is told to accept it.
        def unchecked(base):
            return ["--no-check-certificate"] if base.startswith("https:") else []

        def cli(program):
            return lambda base, folder: [program, "-q", "--service-base", base, "-o", folder,
                                         str(book)] + unchecked(base)

        tools = [("zelbrin-cli", tool(cli(self.program("cli/zelbrin-cli"))))]
        if scenario == "S6" and self.baseline:
            tools.append(("zelbrin-cli (baseline)",
                          tool(cli(os.path.join(self.baseline, "cli/zelbrin-cli")))))
        tools.append(("aria2c loop", tool(lambda base, folder: ["bash", loop, base, folder] +
                                          paths)))
        if self.wine and scenario != "S6":
            wine = self.wine
            tools.append(("zelbrin-cli.exe (Wine)", tool(
                lambda base, folder: wine.command("cli/zelbrin-cli.exe", [
                    "-q", "--service-base", base, "-o", Wine.path(folder), str(book)] +
                    unchecked(base)),
                wine.env, wine=True)))
        self.alternate(scenario, tools)

    # --- F40, F150, F40s, F150s: a whole book over a far link ---------------------------------
    def far_served(self, round_trip_ms, https, command_of, paths, env=None):
        """fake-service (and the TLS front) behind a far link, afresh for one run. The audio
        addresses the service hands out name the link, so every byte crosses it."""
        port = free_port()
        scheme = "https" if https else "http"
        public = f"{scheme}://127.0.0.1:{port}"
        service = FakeService(self.build, self.data, public_base=None if https else public)
        front = link = None
        handshakes = accepted = None
        try:
            if https:
                front = TlsFront(service.port, self.cert, self.key, public_port=port)
            link = FarLinkRelay(self.build, front.port if front else service.port, port,
                                round_trip_ms)
            m = timed(command_of(public), env=env, limit=FAR_TIMEOUT)
        finally:
            if link:
                accepted = link.stop()
            if front:
                handshakes = front.stop()
            try:
                stats = service.stats()
            finally:
                service.stop()
        m["connections"] = sum(stats.get("connections", {}).get(p, 0) for p in paths)
        m["link_connections"] = accepted
        if handshakes is not None:
            m["handshakes"] = handshakes
        return m

    def far_book(self, scenario):
        round_trip_ms, https = FAR[scenario]
        res_ids = [900501 + k for k in range(FAR_CHAPTERS)]
        paths = [f"/audio/{FAR_BOOK}/{r}.mp3" for r in res_ids]
        service = FakeService(self.build, self.data)
        expected = sorted(hashlib.sha256(fetch(service.base + p)).hexdigest() for p in paths)
        service.stop()
        loop = os.path.join(self.work, "aria2c-loop.sh")
        with open(loop, "w") as f:
            f.write('set -e\nbase="$1"; out="$2"; shift 2\nfor path in "$@"; do\n'
                    '    ' + " ".join(ARIA2C) + ' --check-certificate=false -d "$out" '
                    '-o "$(basename "$path")" "$base$path"\ndone\n')
        listing = os.path.join(self.work, "aria2c-input.txt")

        def aria2c_input(base, folder):
            # The addresses, given for free: aria2c does no look-ups.
            with open(listing, "w") as f:
                for path in paths:
                    f.write(f"{base}{path}\n  out={os.path.basename(path)}\n")
            return ARIA2C + ["-j5", "--check-certificate=false", "-d", folder, "-i", listing]

        def tool(command_of, env=None, wine=False):
            def prepare():
                folder = self.fresh_dir(os.path.join(scenario, "out"))
                m = self.far_served(round_trip_ms, https, lambda base: command_of(base, folder),
                                    paths, env)
                if wine:
                    m["in_process"] = m["wall"] - self.wine.start_up
                if m["exit"] != 0:
                    m["problem"] = f"exit {m['exit']}: {m['output'][-300:]}"
                elif output_hashes(folder) != expected:
                    m["problem"] = "wrong bytes or missing chapters"
                return m
            return prepare

        def unchecked(base):
            # The front's certificate is the run's own, as in S1s (aria2c: --check-certificate).
            return ["--no-check-certificate"] if base.startswith("https:") else []

        tools = [("zelbrin-cli", tool(lambda base, folder: [
            self.program("cli/zelbrin-cli"), "-q", "--service-base", base, "-o", folder,
            str(FAR_BOOK)] + unchecked(base)))]
        if self.baseline:
            baseline = os.path.join(self.baseline, "cli/zelbrin-cli")
            tools.append(("zelbrin-cli (baseline)", tool(lambda base, folder: [
                baseline, "-q", "--service-base", base, "-o", folder, str(FAR_BOOK)] +
                unchecked(base))))
        if self.wine:
            wine = self.wine
            tools.append(("zelbrin-cli.exe (Wine)", tool(
                lambda base, folder: wine.command("cli/zelbrin-cli.exe", [
                    "-q", "--service-base", base, "-o", Wine.path(folder), str(FAR_BOOK)] +
                    unchecked(base)),
                wine.env, wine=True)))
        tools.append(("aria2c -i -j5", tool(aria2c_input)))
        tools.append(("aria2c loop", tool(lambda base, folder: ["bash", loop, base, folder] +
                                          paths)))
        self.alternate(scenario, tools)

    # --- S5: a big listing -------------------------------------------------------------------
    def listing(self, scenario):
        def prepare():
            service = FakeService(self.build, self.data)
            try:
                m = timed([self.program("cli/zelbrin-cli"), "--list", "--service-base",
                           service.base, str(LISTING_BOOK)])
                stats = service.stats()
            finally:
                service.stop()
            m["connections"] = stats.get("accepted", 0) - 1  # less the /stats request
            if m["exit"] != 0:
                m["problem"] = f"exit {m['exit']}: {m['output'][-300:]}"
            elif not re.search(r"\b901300\b", m["output"]):  # the last chapter's resource id
                m["problem"] = "the listing lacks the last chapter"
            return m

        self.alternate(scenario, [("zelbrin-cli", prepare)])

    # --- S7: a shelf kept current -------------------------------------------------------------
    def shelf(self, scenario):
        """The book is fetched once from a service without latency; each round then starts from
        a copy of that folder (the book record included) against a service with 20 ms pages."""
        def data(latency):
            path = os.path.join(self.work, f"{scenario}-books-{latency}.json")
            knobs = {"withheld": "3"}
            if latency:
                knobs["pageLatency"] = str(latency)
            with open(path, "w") as f:
                json.dump({"books": [{
                    "id": SHELF_BOOK, "name": "bench shelf", "author": "a", "narrator": "n",
                    "chapterCount": SHELF_CHAPTERS + 3, "firstResId": 900701,
                    "namePattern": "chapter {n}", "size": 2000, "knobs": knobs}]}, f)
            return path

        cli = self.program("cli/zelbrin-cli")
        pristine = self.fresh_dir(os.path.join(scenario, "pristine"))
        service = FakeService(self.build, data(0))
        try:
            first = timed([cli, "-q", "--service-base", service.base, "-o", pristine,
                           str(SHELF_BOOK)])
        finally:
            service.stop()
        if first["exit"] != 0:
            self.failures.append(f"{scenario} first download: exit {first['exit']}")
            return
        log(f"  first download of {SHELF_CHAPTERS} chapters: {first['wall']:.1f} s")
        slow = data(20)

        def counts(stats):
            requests = stats.get("requests", {})
            return (sum(n for p, n in requests.items() if p.startswith("/ajax/path/")),
                    sum(n for p, n in requests.items() if p.startswith("/audio/")),
                    sum(n for p, n in requests.items() if p != "/stats" and p != "/grow/9007"))

        def tool(grow):
            def prepare():
                shelf = self.fresh_dir(os.path.join(scenario, "shelf"))
                shutil.rmtree(shelf)
                shutil.copytree(pristine, shelf)
                service = FakeService(self.build, slow)
                try:
                    if grow:
                        fetch(f"{service.base}/grow/{SHELF_BOOK}?by=3")
                        # The record names the first service; this one has another port.
                        command = [cli, "-q", "--update", shelf, "--service-base", service.base]
                    else:
                        command = [cli, "-q", "--service-base", service.base, "-o", shelf,
                                   str(SHELF_BOOK)]
                    m = timed(command)
                    stats = service.stats()
                finally:
                    service.stop()
                m["lookups"], m["audio"], m["requests"] = counts(stats)
                m["connections"] = stats.get("accepted", 0) - 1  # less the /stats request
                files = len(os.listdir(os.path.join(shelf, "bench shelf")))
                wanted = SHELF_CHAPTERS + (3 if grow else 0) + 1  # and the record
                if m["exit"] != 0:
                    m["problem"] = f"exit {m['exit']}: {m['output'][-300:]}"
                elif files != wanted:
                    m["problem"] = f"{files} files in the book folder, not {wanted}"
                elif (grow and (m["lookups"] != 3 or m["audio"] > 6)) or \
                        (not grow and (m["lookups"] or m["audio"])):
                    m["problem"] = f"{m['lookups']} lookups, {m['audio']} audio requests"
                log(f"    {m['lookups']} lookups, {m['audio']} audio requests, "
                    f"{m['requests']} requests in all")
                return m
            return prepare

        self.alternate(scenario, [("zelbrin-cli rerun", tool(False)),
                                  ("zelbrin-cli --update", tool(True))])

    def run(self, scenarios):
        for scenario in scenarios:
            log(f"== {scenario}: {SCENARIOS[scenario]}")
            if scenario == "S1":
                self.throttled(scenario, THROTTLE)
            elif scenario == "S1s":
                self.throttled(scenario, THROTTLE, https=True)
            elif scenario == "S2":
                self.unthrottled(scenario)
            elif scenario == "S3":
                self.throttled(scenario, STRAGGLER)
            elif scenario == "S4":
                self.whole_book(scenario, WHOLE_BOOK, 900201, 300)
            elif scenario == "S4s":
                self.whole_book(scenario, WHOLE_BOOK, 900201, 300, https=True)
            elif scenario == "S6":
                self.whole_book(scenario, SMALL_THROTTLED_BOOK, 900401, 20)
            elif scenario == "S5":
                self.listing(scenario)
            elif scenario == "S7":
                self.shelf(scenario)
            elif scenario in FAR:
                self.far_book(scenario)
            shutil.rmtree(os.path.join(self.work, scenario), ignore_errors=True)
            log(table_of(scenario, self.results))
        shutil.rmtree(self.work, ignore_errors=True)


def median_gap(request_log, paths):
    """Median time between one chapter's last byte sent and the next chapter's first request."""
    began, ended = {}, {}
    with open(request_log) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5:
                continue
            path = fields[4].split("?")[0]
            start, end = float(fields[0]), float(fields[1])
            began[path] = min(began.get(path, start), start)
            ended[path] = max(ended.get(path, end), end)
    gaps = [began[b] - ended[a] for a, b in zip(paths, paths[1:]) if a in ended and b in began]
    return statistics.median(gaps) if gaps else float("nan")


def summary(samples):
    walls = [m["wall"] for m in samples]
    inside = [m["in_process"] for m in samples if m.get("in_process") is not None]
    handshakes = [m["handshakes"] for m in samples if "handshakes" in m]
    return {
        "in_process": statistics.median(inside) if inside else None,
        "handshakes": statistics.median(handshakes) if handshakes else None,
        "wall": statistics.median(walls),
        "wall_min": min(walls),
        "wall_max": max(walls),
        "cpu": statistics.median(m["cpu"] for m in samples),
        "rss_mb": statistics.median(m["rss"] for m in samples) / 1024,
        "connections": statistics.median(m["connections"] for m in samples),
        "link_connections": (statistics.median(m["link_connections"] for m in samples)
                             if "link_connections" in samples[0] else None),
        "gap_ms": (statistics.median(m["gap"] for m in samples) * 1000
                   if "gap" in samples[0] else None),
        "runs": len(samples),
    }


def table_of(scenario, results):
    rows = [f"| {scenario} | tool | wall median (s) | spread (s) | in process (s) | "
            "CPU user+sys (s) | peak RSS (MB) | × aria2c | × ideal | connections | sha256 |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    samples = results[scenario]
    reference = (samples.get("aria2c") or samples.get("aria2c -i -j5") or
                 samples.get("aria2c loop"))
    reference_wall = summary(reference)["wall"] if reference else None
    for name, runs in samples.items():
        if not runs:
            rows.append(f"| | {name} | failed | | | | | | | | wrong |")
            continue
        s = summary(runs)
        ratio = f"{s['wall'] / reference_wall:.2f}" if reference_wall else "–"
        ideal = f"{s['wall'] / IDEAL[scenario]:.2f}" if scenario in IDEAL else "–"
        extra = f" (gap {s['gap_ms']:.1f} ms)" if s["gap_ms"] is not None else ""
        inside = f"{s['in_process']:.3f}" if s["in_process"] is not None else "–"
        connections = f"{s['connections']:g}"
        if s["link_connections"] is not None:
            connections += f" ({s['link_connections']:g} in all)"
        if s["handshakes"] is not None:
            connections += f" ({s['handshakes']:g} TLS)"
        rows.append(f"| | {name} | {s['wall']:.3f}{extra} | {s['wall_min']:.3f}–"
                    f"{s['wall_max']:.3f} | {inside} | {s['cpu']:.2f} | {s['rss_mb']:.1f} | "
                    f"{ratio} | {ideal} | {connections} | ok ×{s['runs']} |")
    return "\n".join(rows)


def targets(results):
    """The goals: (scenario, goal, measured, held)."""
    lines = []

    def s(scenario, tool):
        runs = results.get(scenario, {}).get(tool)
        return summary(runs) if runs else None

    # Connections per chapter on the whole book, both builds, http and https.
    for scenario, protocol in (("S4", "http"), ("S4s", "https")):
        for tool, build in (("zelbrin-cli", "Linux"), ("zelbrin-cli.exe (Wine)", "Windows")):
            z = s(scenario, tool)
            if z:
                per = z["connections"] / 300
                extra = f", {z['handshakes'] / 300:.2f} TLS" if z["handshakes"] is not None else ""
                lines.append((scenario, f"connections ≤ 2 per chapter, {build} build, {protocol}",
                              f"{per:.2f}{extra} (aria2c: 1)", per <= 2))
    z, a = s("S4", "zelbrin-cli"), s("S4", "aria2c loop")
    if z and a:
        lines.append(("S4", "wall ≤ 0.5 × aria2c loop, Linux", f"{z['wall'] / a['wall']:.2f}",
                      z["wall"] <= 0.5 * a["wall"]))
        lines.append(("S4", "median inter-chapter gap < 50 ms", f"{z['gap_ms']:.1f} ms",
                      z["gap_ms"] < 50))
    z = s("S6", "zelbrin-cli")
    if z:
        base = s("S6", "zelbrin-cli (baseline)")
        reference = base["wall"] if base else S6_RECORDED
        if reference:
            source = "baseline build, this run" if base else "recorded"
            lines.append(("S6", f"wall ≤ 1.2 × today's engine ({source})",
                          f"{z['wall']:.3f} s vs {reference:.3f} s = {z['wall'] / reference:.2f}",
                          z["wall"] <= 1.2 * reference))
    for scenario in ("S1", "S2", "S3"):
        z, a = s(scenario, "zelbrin"), s(scenario, "aria2c")
        if z and a:
            lines.append((scenario, "CPU user+sys ≤ aria2c's, Linux",
                          f"{z['cpu']:.2f} s vs {a['cpu']:.2f} s", z["cpu"] <= a["cpu"]))
    for scenario, limit in (("S1", 1.05), ("S3", 1.15)):
        z = s(scenario, "zelbrin")
        if z:
            ideal = IDEAL[scenario]
            lines.append((scenario, f"wall ≤ {limit} × ideal",
                          f"{z['wall'] / ideal:.2f}", z["wall"] <= limit * ideal))
    z, a = s("S2", "zelbrin"), s("S2", "aria2c")
    if z and a:
        lines.append(("S2", "wall ≤ aria2c", f"{z['wall'] / a['wall']:.2f}",
                      z["wall"] <= a["wall"]))
        lines.append(("S2", "peak RSS ≤ 16 MB", f"{z['rss_mb']:.1f} MB", z["rss_mb"] <= 16))
    z, w = s("S1", "zelbrin"), s("S1", "zelbrin.exe (Wine)")
    if z and w and w["in_process"] is not None:
        lines.append(("S1", "Windows build under Wine, in process ≤ 1.10 × the Linux build",
                      f"{w['in_process']:.3f} s vs {z['wall']:.3f} s = "
                      f"{w['in_process'] / z['wall']:.2f}", w["in_process"] <= 1.10 * z["wall"]))
    for scenario, protocol in (("S1", "http"), ("S1s", "https")):
        z, w = s(scenario, "zelbrin"), s(scenario, "zelbrin.exe (Wine)")
        if z and w:
            lines.append((scenario, f"connections, Windows build ≤ 1.5 × the Linux build's, "
                          f"{protocol}", f"{w['connections']:g} vs {z['connections']:g}",
                          w["connections"] <= 1.5 * z["connections"]))
    z, a = s("S3", "zelbrin"), s("S3", "aria2c")
    if z and a:
        lines.append(("S3", "wall ≤ 0.35 × aria2c", f"{z['wall'] / a['wall']:.2f}",
                      z["wall"] <= 0.35 * a["wall"]))
    z = s("S5", "zelbrin-cli")
    if z:
        lines.append(("S5", "wall ≤ 0.5 s", f"{z['wall']:.3f} s", z["wall"] <= 0.5))
    runs = results.get("S7", {})
    if runs.get("zelbrin-cli rerun"):
        z = summary(runs["zelbrin-cli rerun"])
        most = max(m["lookups"] + m["audio"] for m in runs["zelbrin-cli rerun"])
        lines.append(("S7", "rerun of the complete book: 0 lookups, 0 audio requests, ≤ 1.5 s",
                      f"{most} lookups and audio requests, {z['wall']:.3f} s",
                      most == 0 and z["wall"] <= 1.5))
    if runs.get("zelbrin-cli --update"):
        samples = runs["zelbrin-cli --update"]
        lookups = max(m["lookups"] for m in samples)
        audio = max(m["audio"] for m in samples)
        lines.append(("S7", "--update after 3 new chapters: 3 lookups, ≤ 6 audio requests",
                      f"{lookups} lookups, {audio} audio requests",
                      lookups == 3 and audio <= 6))
    lines += far_targets(results, s)
    return lines


def far_targets(results, s):
    """The far-link goals, for each build that ran."""
    lines = []
    for scenario, (round_trip_ms, https) in FAR.items():
        if scenario not in results:
            continue
        ideal = IDEAL[scenario]
        protocol = "https" if https else "http"
        for tool, build in (("zelbrin-cli", "Linux"), ("zelbrin-cli.exe (Wine)", "Windows")):
            if tool not in results[scenario]:
                continue
            z = s(scenario, tool)
            if not z:
                lines.append((scenario, f"finishes, {build} build", "failed", False))
                continue
            lines.append((scenario, f"finishes, {build}, {protocol}",
                          f"every counted run ({z['runs']})", True))
            wall = z["in_process"] if z["in_process"] is not None else z["wall"]
            limit = 1.3 if round_trip_ms >= 150 else (1.2 if https else 1.15)
            lines.append((scenario, f"wall ≤ {limit} × ideal ({ideal:.2f} s), {build}, {protocol}",
                          f"{wall:.2f} s = {wall / ideal:.2f}", wall <= limit * ideal))
            # Connections opened, counted by the link (pages and look-ups included): a pooled
            # connection serves many chapters, and fake-service's per-path figure counts it once
            # for each chapter it served.
            opened = z["link_connections"] if z["link_connections"] >= 0 else z["connections"]
            per = opened / FAR_CHAPTERS
            lines.append((scenario, f"≤ 1 connection opened per chapter, {build}, {protocol}",
                          f"{per:.2f} ({opened:g} through the link in all; the service saw a "
                          f"connection {z['connections'] / FAR_CHAPTERS:.2f} times a chapter)",
                          per <= 1))
            if https and round_trip_ms < 150:
                lines.append((scenario, f"≤ 20 TLS handshakes for the book, {build}",
                              f"{z['handshakes']:g}", z["handshakes"] <= 20))
            a = s(scenario, "aria2c -i -j5")
            if a and round_trip_ms < 150 and not https:
                lines.append((scenario, f"wall ≤ 0.9 × aria2c -i -j5, {build}",
                              f"{wall / a['wall']:.2f}", wall <= 0.9 * a["wall"]))
        z, w = s(scenario, "zelbrin-cli"), s(scenario, "zelbrin-cli.exe (Wine)")
        if z and w:
            lines.append((scenario, f"Windows build ≤ 1.2 × the Linux build, {protocol}",
                          f"{w['in_process']:.2f} s vs {z['wall']:.2f} s",
                          w["in_process"] <= 1.2 * z["wall"]))
    return lines


def version(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        return done.stdout.strip().splitlines()[0]
    except (OSError, IndexError):
        return "absent"


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = os.getloadavg()
    return [
        f"- machine: {os.cpu_count()} cores ({model}), {platform.system()} "
        f"{platform.release()}; load average at the end {load[0]:.2f} / {load[1]:.2f} / "
        f"{load[2]:.2f} (1 / 5 / 15 min)",
        f"- aria2c: {version(['aria2c', '--version'])}",
        f"- curl: {version(['curl', '--version'])}",
        f"- nginx: {version(['nginx', '-v'])}",
        f"- gcc: {version(['gcc', '--version'])}",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--runs", type=int, default=5, help="counted runs per tool (default 5)")
    parser.add_argument("--out", default="build/bench", help="where results are written")
    parser.add_argument("--windows-build", help="the Windows build folder: adds rows under Wine")
    parser.add_argument("--baseline-build",
                        help="an older Linux Release build to run beside S6 and the far rows")
    parser.add_argument("scenarios", nargs="*",
                        help="S1 .. S7, S1s, S4s, F40, F150, F40s, F150s (default: all)")
    args = parser.parse_args()
    names = {name.upper(): name for name in SCENARIOS}
    scenarios = [names.get(s.upper(), s) for s in args.scenarios] or list(SCENARIOS)
    unknown = [s for s in scenarios if s not in SCENARIOS]
    if unknown or args.runs < 1:
        parser.error("scenarios are S1 .. S7, S1s, S4s, F40, F150, F40s, F150s and --runs at "
                     "least 1")

    bench = Bench(args)
    started = time.strftime("%Y-%m-%d %H:%M")
    try:
        bench.run(scenarios)
    finally:
        shutil.rmtree(bench.work, ignore_errors=True)

    goals = targets(bench.results)
    report = [f"Run of {started}, {args.runs} counted runs per tool after one warm-up, tools "
              "alternating.", ""] + machine()
    if bench.wine:
        report.append(f"- wine: {bench.wine.version}; a Windows program's start under Wine "
                      f"(wineserver running): {bench.wine.start_up:.3f} s")
    report.append("")
    for scenario in scenarios:
        if scenario in bench.results:
            report += [f"**{scenario}** {SCENARIOS[scenario]}", "",
                       table_of(scenario, bench.results), ""]
    report += ["| scenario | target | measured | held |", "|---|---|---|---|"]
    report += [f"| {sc} | {goal} | {got} | {'yes' if ok else 'NO'} |"
               for sc, goal, got, ok in goals]
    if bench.failures:
        report += ["", "Failed runs:"] + [f"- {f}" for f in bench.failures]
    text = "\n".join(report) + "\n"
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"scenarios": bench.results, "failures": bench.failures}, f, indent=1)
    log("")
    log(text)
    log(f"written to {os.path.join(args.out, 'results.md')}")
    return 1 if bench.failures else 0


if __name__ == "__main__":
    sys.exit(main())
