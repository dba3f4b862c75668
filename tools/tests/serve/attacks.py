#!/usr/bin/env python3
"""sensorctl serve under attack, on loopback, with raw sockets.

Every case runs against the real binary on a copy of the demo device and
ends with every file under the device root byte for byte as it was. Loops
are bounded; nothing is sent anywhere but 127.0.0.0/8.

usage: attacks.py SENSORCTL DEMO_DEVICE [CASE ...]
"""

import base64
import datetime
import hashlib
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SENSORCTL, DEMO = sys.argv[1], sys.argv[2]
ONLY = sys.argv[3:]
USER, PASSWORD = "admin", "attack-suite-secret"
# A second loopback source: the normal client is not the attacker.
NORMAL_SOURCE = "127.0.0.2"


class Server:
    """A sensorctl serve process on its own copy of the demo device."""

    def __init__(self, work, onvif=True, root=None):
        self.work = work
        self.root = root or os.path.join(work, "device")
        if root is None:
            shutil.copytree(DEMO, self.root, symlinks=True)
        self.account = os.path.join(work, "account")
        if not os.path.exists(self.account):
            with open(os.open(self.account, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write(f"{USER}:{PASSWORD}\n")
        self.onvif = onvif
        self.proc = None
        self.port = 0

    def start(self, listen="127.0.0.1:0", extra=()):
        args = [SENSORCTL, "--root", self.root]
        if self.onvif:
            args += ["--onvif-credentials", self.account]
        args += list(extra) + ["serve", "--listen", listen]
        env = dict(os.environ, HOME=os.path.join(self.work, "home"),
                   XDG_STATE_HOME=os.path.join(self.work, "home"))
        self.err = open(os.path.join(self.work, "stderr"), "ab")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.err, env=env)
        line = b""
        deadline = time.time() + 60
        while time.time() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                line += chunk
                at = line.find(b"http://127.0.0.1:")
                if at >= 0 and b"/" in line[at + 17:]:
                    self.port = int(line[at + 17:].split(b"/")[0])
                    threading.Thread(target=self._drain, daemon=True).start()
                    return
            if self.proc.poll() is not None:
                break
        raise RuntimeError("the server did not come up: " + line.decode(errors="replace"))

    def _drain(self):
        try:
            while os.read(self.proc.stdout.fileno(), 4096):
                pass
        except OSError:
            pass

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
            self.err.close()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def alive(self):
        return self.proc.poll() is None

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def files(self):
        """Every file under the device root and its bytes (but the run's tree
        lock, which names the process that holds it)."""
        out = {}
        for d, _, names in os.walk(self.root):
            for n in names:
                p = os.path.join(d, n)
                if os.path.relpath(p, self.root) == os.path.join("tmp", "sensorctl.lock"):
                    continue
                if os.path.isfile(p) and not os.path.islink(p):
                    with open(p, "rb") as f:
                        out[os.path.relpath(p, self.root)] = f.read()
        return out


def connect(server, source=None, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect(("127.0.0.1", server.port))
    return s


def read_until_closed(s, limit=4 << 20, wait=5.0):
    """Everything the server sends until it closes (or `wait` passes)."""
    data = b""
    deadline = time.time() + wait
    closed = False
    while time.time() < deadline and len(data) < limit:
        s.settimeout(max(0.05, deadline - time.time()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
    return data, closed


def responses(data):
    """The (status, headers, body) of each answer in a byte stream."""
    out = []
    while data.startswith(b"HTTP/"):
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.split(b"\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(b":")
            headers[k.strip().lower().decode()] = v.strip().decode(errors="replace")
        if status == 100:
            out.append((100, headers, b""))
            data = rest
            continue
        n = int(headers.get("content-length", "0"))
        out.append((status, headers, rest[:n]))
        data = rest[n:]
    return out


def request(method, path, host, body=b"", ctype="application/json", extra=b""):
    head = f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n".encode()
    if body or method in ("POST", "PUT", "DELETE"):
        head += f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n".encode()
    return head + extra + b"\r\n" + body


def exchange(server, raw, source=None, wait=5.0):
    s = connect(server, source)
    try:
        s.sendall(raw)
        data, _ = read_until_closed(s, wait=wait)
    finally:
        s.close()
    return responses(data)


def get(server, path, source=NORMAL_SOURCE, wait=5.0):
    """One GET on a connection of its own; (status, body, seconds)."""
    t0 = time.time()
    raw = f"GET {path} HTTP/1.1\r\nHost: {server.host}\r\nConnection: close\r\n\r\n".encode()
    r = exchange(server, raw, source, wait)
    return (r[0][0] if r else 0), (r[0][2] if r else b""), time.time() - t0


def put_value(server, key, value, raw=False):
    body = ('{"value": %s%s}' % (value, ', "raw": true' if raw else "")).encode()
    r = exchange(server, request("PUT", f"/api/channels/1/params/{key}", server.host, body,
                                 extra=b"Connection: close\r\n"))
    return r[0] if r else (0, {}, b"")


RESET = b'{"confirm": true}'


def smuggled(server):
    """A whole request that resets the channel, as a body would carry it."""
    return request("POST", "/api/channels/1/reset", server.host, RESET)


# --- ONVIF -----------------------------------------------------------------

def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def token(nonce, created, password=PASSWORD):
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
    return (
        '<wsse:Security s:mustUnderstand="1" '
        'xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" '
        'xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">'
        f"<wsse:UsernameToken><wsse:Username>{USER}</wsse:Username>"
        '<wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/'
        f'oasis-200401-wss-username-token-profile-1.0#PasswordDigest">{digest}</wsse:Password>'
        f"<wsse:Nonce>{base64.b64encode(nonce).decode()}</wsse:Nonce>"
        f"<wsu:Created>{created}</wsu:Created></wsse:UsernameToken></wsse:Security>")


def envelope(header, body):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl" xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
            f"<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>").encode()


SETTINGS = "<timg:GetImagingSettings><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken></timg:GetImagingSettings>"


def soap(server, body, path="/onvif/imaging_service", conn=None):
    if conn is None:
        raw = request("POST", path, server.host, body, "application/soap+xml", b"Connection: close\r\n")
        r = exchange(server, raw)
        return r[0] if r else (0, {}, b"")
    conn.sendall(request("POST", path, server.host, body, "application/soap+xml"))
    data = b""
    while True:
        got = responses(data)
        if got and len(got[0][2]) == int(got[0][1].get("content-length", "0")):
            return got[0]
        chunk = conn.recv(65536)
        if not chunk:
            return (0, {}, data)
        data += chunk


def nonce_bytes(i):
    return struct.pack(">Q", i) + os.urandom(8)


# --- the cases ---------------------------------------------------------------

class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def smuggling_after_refusals(server):
    """Each kind of refusal, the body sent late as a whole second request."""
    host = server.host
    kinds = [
        ("403 Origin", request("POST", "/api/channels/1/flush", host, b"X" * 0, extra=b"Origin: http://evil.example\r\n"), 403),
        ("421 Host", request("POST", "/api/channels/1/flush", "evil.example:80"), 421),
        ("415 type", request("POST", "/api/channels/1/flush", host, ctype="text/plain"), 415),
        ("405 method", request("PATCH", "/api/channels/1/flush", host), 405),
        ("405 FOO", request("FOO", "/api/channels/1/flush", host), 405),
        ("404 path", request("POST", "/api/nothing", host), 404),
    ]
    for name, head, status in kinds:
        for expect in (False, True):
            body = smuggled(server)
            # The headers announce the smuggled request as the body.
            head2 = head.replace(b"Content-Length: 0\r\n", b"")
            if b"Content-Length" not in head2:
                head2 = head2[:-2] + f"Content-Length: {len(body)}\r\n".encode() + b"\r\n"
            if expect:
                head2 = head2[:-2] + b"Expect: 100-continue\r\n\r\n"
            s = connect(server)
            s.sendall(head2)
            time.sleep(0.2)
            try:
                s.sendall(body)
            except OSError:
                pass
            data, closed = read_until_closed(s, wait=3)
            s.close()
            got = responses(data)
            check(got and got[0][0] == status, f"{name}: answered {[g[0] for g in got]}, not {status}")
            check(len(got) == 1, f"{name}{' with 100-continue' if expect else ''}: {len(got)} answers "
                  f"{[g[0] for g in got]} (the body was read as a request)")
            check(closed, f"{name}: the connection stayed open after the refusal")
    # A chunked body is refused before it is read, and not read after.
    s = connect(server)
    s.sendall(f"POST /api/channels/1/flush HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
              "Transfer-Encoding: chunked\r\n\r\n".encode())
    time.sleep(0.2)
    try:
        inner = smuggled(server)
        s.sendall(b"%x\r\n" % len(inner) + inner + b"\r\n0\r\n\r\n" + smuggled(server))
    except OSError:
        pass
    data, closed = read_until_closed(s, wait=3)
    s.close()
    got = responses(data)
    check([g[0] for g in got] == [411] and closed, f"chunked: answers {[g[0] for g in got]}, closed {closed}")


@case
def pipelining(server):
    """Three PUTs written at once: three answers, in order, all applied."""
    host = server.host
    values = [("brightness", 61), ("contrast", 62), ("saturation", 63)]
    raw = b"".join(request("PUT", f"/api/channels/1/params/{k}", host, b'{"value": %d}' % v) for k, v in values)
    raw += f"GET /api/channels/1/params?keys=brightness,contrast,saturation HTTP/1.1\r\nHost: {host}\r\n" \
           "Connection: close\r\n\r\n".encode()
    got = exchange(server, raw)
    check([g[0] for g in got] == [200, 200, 200, 200], f"answers {[g[0] for g in got]}")
    for (k, v), g in zip(values, got):
        check(b'"value":%d' % v in g[2], f"{k}: {g[2][:200]}")
    for k, v in values:
        check(b'"value":%d' % v in got[3][2], f"{k} not {v} afterwards: {got[3][2][:300]}")
    for k in ("brightness", "contrast", "saturation"):
        put_value(server, k, 50)


def flood(server, prefix, unit, total):
    """Sends prefix, then unit over and over (up to `total` bytes or until the
    server closes); the bytes it took and whether it answered."""
    s = connect(server)
    sent = 0
    try:
        s.sendall(prefix)
        while sent < total:
            s.sendall(unit)
            sent += len(unit)
    except OSError:
        pass
    data, _ = read_until_closed(s, wait=2)
    s.close()
    return sent, responses(data)


@case
def header_and_request_line_floods(server):
    """Headers without end, a header line without end, a request line without
    a newline: each refused early, and memory stays bounded."""
    base = server.rss_kib()
    host = server.host
    floods = [
        ("header lines", f"GET / HTTP/1.1\r\nHost: {host}\r\n".encode(), b"X-A: " + b"a" * 1000 + b"\r\n"),
        ("one header line", f"GET / HTTP/1.1\r\nHost: {host}\r\nX-A: ".encode(), b"a" * 65536),
        ("request line", b"GET /", b"a" * 65536),
    ]
    for name, prefix, unit in floods:
        threads = []
        results = []
        for _ in range(8):
            t = threading.Thread(target=lambda: results.append(flood(server, prefix, unit, 16 << 20)))
            t.start()
            threads.append(t)
        for t in threads:
            t.join(60)
        most = max(r[0] for r in results)
        check(most < 4 << 20, f"{name}: the server read {most} bytes before refusing")
        grown = server.rss_kib() - base
        check(grown < 32 << 10, f"{name}: the server grew by {grown} KiB")
    status, _, _ = get(server, "/api/state")
    check(status == 200, f"the server answers {status} after the floods")
    print(f"  RSS after the floods: {server.rss_kib()} KiB (from {base} KiB)")


def answered_within(server, seconds, rounds=5):
    worst = 0.0
    for _ in range(rounds):
        status, _, took = get(server, "/api/channels/1/params/brightness", wait=seconds + 5)
        check(status == 200, f"the normal client got {status}")
        worst = max(worst, took)
        time.sleep(0.2)
    check(worst < seconds, f"the normal client waited {worst:.2f} s")
    return worst


def hold(server, n, feed, interval, seconds):
    """n connections fed by feed(i) every interval s, for `seconds`."""
    socks = []
    for _ in range(n):
        try:
            socks.append(connect(server))
        except OSError:
            break
    stop = time.time() + seconds

    def run():
        i = 0
        while time.time() < stop:
            for s in list(socks):
                try:
                    s.sendall(feed(i))
                except OSError:
                    socks.remove(s)
            i += 1
            time.sleep(interval)

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return socks, t


@case
def slow_clients(server):
    """Slow headers, slow bodies and idle sockets: a normal client is still
    answered within 1 s."""
    host = server.host
    head = f"GET /api/state HTTP/1.1\r\nHost: {host}\r\n".encode()
    socks, t = hold(server, 60, lambda i: head if i == 0 else b"X-Slow-%d: 1\r\n" % i, 2.0, 6)
    worst = answered_within(server, 1.0)
    t.join()
    for s in socks:
        s.close()
    body_head = f"PUT /api/channels/1/params/brightness HTTP/1.1\r\nHost: {host}\r\n" \
                "Content-Type: application/json\r\nContent-Length: 4000\r\n\r\n".encode()
    socks, t = hold(server, 60, lambda i: body_head if i == 0 else b" ", 1.0, 6)
    worst = max(worst, answered_within(server, 1.0))
    t.join()
    for s in socks:
        s.close()
    idle = []
    for _ in range(500):
        try:
            idle.append(connect(server, timeout=2))
        except OSError:
            break
    worst = max(worst, answered_within(server, 1.0))
    for s in idle:
        s.close()
    print(f"  slowest normal answer {worst * 1000:.0f} ms")


@case
def range_requests(server):
    """Range on generated bodies: the whole body, once."""
    ranges = "bytes=" + ",".join(["0-"] * 1900)
    for path in ("/app.js", "/api/channels/1/page"):
        status, plain, _ = get(server, path)
        raw = f"GET {path} HTTP/1.1\r\nHost: {server.host}\r\nRange: {ranges}\r\nConnection: close\r\n\r\n".encode()
        got = exchange(server, raw, NORMAL_SOURCE)
        check(got and got[0][0] == 200 and len(got[0][2]) == len(plain),
              f"{path}: {got[0][0] if got else 0}, {len(got[0][2]) if got else 0} bytes for {len(plain)}")


@case
def second_bind(server):
    """A second server on the taken address exits 1 naming it."""
    work = tempfile.mkdtemp(dir=server.work)
    args = [SENSORCTL, "--root", server.root, "--scratch", "serve", "--listen", server.host]
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_STATE_HOME=os.path.join(work, "home"))
    p = subprocess.run(args, capture_output=True, env=env, timeout=60)
    check(p.returncode == 1, f"the second server exited {p.returncode}")
    check(server.host.encode() in p.stderr, f"the refusal does not name {server.host}: {p.stderr!r}")
    status, _, _ = get(server, "/api/state")
    check(status == 200, "the first server stopped answering")


@case
def event_stream_slots(server):
    """16 event streams closed abruptly leave their slots free at once."""
    raw = f"GET /api/events HTTP/1.1\r\nHost: {server.host}\r\n\r\n".encode()
    for _ in range(2):
        socks = []
        for _ in range(16):
            s = connect(server)
            s.sendall(raw)
            socks.append(s)
        for s in socks:
            data = b""
            while b"event: state" not in data:
                data += s.recv(4096)
        for s in socks:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        time.sleep(0.5)
    s = connect(server, NORMAL_SOURCE)
    s.sendall(raw)
    data = s.recv(4096)
    s.close()
    check(data.startswith(b"HTTP/1.1 200"), f"a new stream: {data[:80]!r}")


@case
def int32_bounds(server):
    """Values beyond 32 bits are refused, raw or not."""
    for value in ("2147483648", "4294967295", "-2147483649", "99999999999", '"2147483648"', '"60"'):
        for raw in (False, True):
            status, _, body = put_value(server, "brightness", value, raw)
            check(status == 400, f"{value} raw={raw}: {status} {body[:200]}")
    status, body, _ = get(server, "/api/channels/1/params/brightness")
    check(b'"value":50' in body, f"brightness is {body}")


@case
def header_rules(server):
    """Smaller faults of the request's framing and headers."""
    host = server.host
    put = lambda extra, ctype="application/json", body=b'{"value": 60}': request(
        "PUT", "/api/channels/1/params/brightness", host, body, ctype, extra)
    bad = [
        ("empty Origin", put(b"Origin: \r\n"), {403}),
        ("two Origins", put(f"Origin: http://{host}\r\nOrigin: http://evil.example\r\n".encode()), {400, 403}),
        ("two Hosts", put(f"Host: evil.example\r\n".encode()), {400, 421}),
        ("PROPFIND", request("PROPFIND", "/api/channels/1/params/brightness", host), {405}),
        ("POST without length", f"POST /api/channels/1/flush HTTP/1.1\r\nHost: {host}\r\n"
                                "Content-Type: application/json\r\n\r\n{}".encode(), {411}),
        ("DELETE a param", request("DELETE", "/api/channels/1/params/brightness", host, b"{}"), {405}),
        ("GET flush", f"GET /api/channels/1/flush HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(), {405}),
    ]
    for length in (b"12abc", b"+12", b"12, 12", b"-1"):
        bad.append((f"Content-Length {length.decode()}",
                    f"PUT /api/channels/1/params/brightness HTTP/1.1\r\nHost: {host}\r\n"
                    "Content-Type: application/json\r\nContent-Length: ".encode() + length + b"\r\n\r\n{\"value\": 60}",
                    {400}))
    bad.append(("bare LF before chunked", f"PUT /api/channels/1/params/brightness HTTP/1.1\r\nHost: {host}\r\n"
                "Content-Type: application/json\r\nTransfer-Encoding: chunked\n\r\nd\r\n{\"value\": 60}\r\n0\r\n\r\n"
                .encode(), {400, 411}))
    for name, raw, statuses in bad:
        t0 = time.time()
        got = exchange(server, raw, wait=8)
        took = time.time() - t0
        check(got and got[0][0] in statuses, f"{name}: {[g[0] for g in got]}, not {statuses}")
        check(len(got) == 1, f"{name}: {len(got)} answers")
        check(took < 2, f"{name}: the answer took {took:.1f} s")
    status, body, _ = get(server, "/api/channels/1/params/brightness")
    check(b'"value":50' in body, f"brightness is {body}")


@case
def deep_soap(server):
    """Nesting the pre-check cannot see costs no CPU: refused by the reader."""
    for prefix in (b'<">', b"<a b='>'>", b"<!-- > -->"):
        body = prefix + b"<a>" * 20000
        before = server.cpu_seconds()
        status, _, answer = soap(server, body)
        used = server.cpu_seconds() - before
        check(status == 400 and b"WellFormed" in answer, f"{prefix!r}: {status} {answer[:200]}")
        check(used < 0.5, f"{prefix!r}: the server spent {used:.2f} s of CPU")


@case
def soap_inputs(server):
    """Tokens with leading zeros, hex floats and raw bytes in a fault."""
    now = iso(time.time())
    cases = [
        ("VideoSource_01", SETTINGS.replace("VideoSource_1", "VideoSource_01"), b"NoSource"),
        ("Scheme_01", "<timg:SetCurrentPreset><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>"
                      "<timg:PresetToken>Scheme_01</timg:PresetToken></timg:SetCurrentPreset>", b"NoToken"),
        ("hex float", "<timg:Move><timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken><timg:Focus>"
                      "<tt:Continuous xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Speed>0x1p-1</tt:Speed>"
                      "</tt:Continuous></timg:Focus></timg:Move>", b"Sender"),
    ]
    for i, (name, op, expect) in enumerate(cases):
        status, _, answer = soap(server, envelope(token(nonce_bytes(1000 + i), now), op))
        check(status in (400, 500) and expect in answer, f"{name}: {status} {answer[:300]}")
    status, _, answer = soap(server, envelope("", "") .replace(b"<s:Body>", b"<s:Body><timg:G\xffx/>"))
    try:
        answer.decode("utf-8")
    except UnicodeDecodeError:
        raise Failed(f"a fault that is not UTF-8: {answer[:200]!r}")
    check(status == 400, f"a raw byte: {status}")


@case
def nonces_and_dates(server):
    """Many nonces in the window, a replay, and Created far in the future."""
    conn = connect(server)
    now = time.time()
    first = nonce_bytes(1)
    statuses = set()
    for i in range(2000):
        created = iso(time.time())
        status, _, _ = soap(server, envelope(token(first if i == 0 else nonce_bytes(i + 10), created), SETTINGS),
                            conn=conn)
        statuses.add(status)
        if i == 0:
            replay = envelope(token(first, created), SETTINGS)
    conn.close()
    check(statuses == {200}, f"answers {statuses}")
    status, _, answer = soap(server, replay)
    check(status == 400 and b"NotAuthorized" in answer, f"a replay: {status}")
    for created in ("9999-12-31T23:59:59Z", "2611-01-01T00:00:00Z", "2026-02-30T00:00:00Z", iso(now + 3600)):
        status, _, answer = soap(server, envelope(token(nonce_bytes(99), created), SETTINGS))
        check(status == 400 and b"NotAuthorized" in answer, f"Created {created}: {status}")
        check(server.alive(), f"Created {created}: the server died")


def restart_replay(work):
    """A request used before a restart is refused after it."""
    server = Server(work)
    server.start()
    before = server.files()
    created = iso(time.time())
    used = envelope(token(nonce_bytes(7), created), SETTINGS)
    status, _, _ = soap(server, used)
    check(status == 200, f"the first use: {status}")
    server.stop()
    server = Server(work, root=server.root)
    server.start()
    try:
        status, _, answer = soap(server, used)
        check(status == 400 and b"NotAuthorized" in answer, f"the replay after a restart: {status}")
        after = server.files()
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        check(not changed, f"files changed: {changed}")
    finally:
        server.stop()


def fifo_credentials(work):
    """A credentials FIFO is refused at once."""
    shutil.copytree(DEMO, os.path.join(work, "device"), symlinks=True)
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo, 0o600)
    args = [SENSORCTL, "--root", os.path.join(work, "device"), "--onvif-credentials", fifo, "serve",
            "--listen", "127.0.0.1:0"]
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_STATE_HOME=os.path.join(work, "home"))
    try:
        p = subprocess.run(args, capture_output=True, env=env, timeout=20)
    except subprocess.TimeoutExpired:
        raise Failed("the server waits on the FIFO")
    check(p.returncode == 2 and b"not a regular file" in p.stderr, f"exit {p.returncode}: {p.stderr!r}")


def main():
    failures = 0
    top = tempfile.mkdtemp(prefix="sensorctl-attacks.")
    try:
        server = Server(top)
        server.start()
        try:
            for fn in CASES:
                if ONLY and fn.__name__ not in ONLY:
                    continue
                before = server.files()
                t0 = time.time()
                try:
                    if not server.alive():
                        raise Failed("the server is not running")
                    fn(server)
                    check(server.alive(), "the server died")
                    changed = sorted(k for k in set(before) | set(server.files())
                                     if before.get(k) != server.files().get(k))
                    check(not changed, f"files changed: {changed}")
                    print(f"ok    {fn.__name__} ({time.time() - t0:.1f} s)")
                except Exception as e:  # noqa: BLE001 - every case reports
                    failures += 1
                    print(f"FAIL  {fn.__name__}: {type(e).__name__}: {e}")
                    if not server.alive():
                        server = Server(top, root=server.root)
                        server.start()
        finally:
            server.stop()
        for fn in (restart_replay, fifo_credentials):
            if ONLY and fn.__name__ not in ONLY:
                continue
            work = tempfile.mkdtemp(dir=top)
            try:
                fn(work)
                print(f"ok    {fn.__name__}")
            except Exception as e:  # noqa: BLE001
                failures += 1
                print(f"FAIL  {fn.__name__}: {type(e).__name__}: {e}")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{failures} case(s) failed" if failures else "every attack refused, nothing changed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
