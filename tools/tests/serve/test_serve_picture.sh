#!/usr/bin/env bash
# serve's pictures: the snapshot, the MJPEG stream with a fast and a slow
# client and its bound, and the RTSP stream read by ffprobe and ffmpeg, whose
# mean luma follows a brightness change made through the API; nothing is
# rendered while nobody watches.
source "$(dirname "$0")/../lib.sh"

# The server itself in the background (its pid for signals and its CPU time).
rtsp_option=()
[ -n "${SENSORCTL_TEST_NO_RTSP:-}" ] && rtsp_option=(--rtsp-port off)
(exec "$SENSORCTL" --root "$ROOT" -q serve --listen 127.0.0.1:0 "${rtsp_option[@]}" >"$WORK/out" 2>"$WORK/err") &
pid=$!
for _ in $(seq 100); do
    grep -q "settings page" "$WORK/out" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "settings page" "$WORK/out"; then
    kill -INT $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    if grep -q "this build has no server" "$WORK/err"; then
        echo "sensorctl built without the server's pictures: nothing to test"
        exit 0
    fi
    fail "serve did not start: $(cat "$WORK/out" "$WORK/err")"
    finish
fi
http=$(grep -o 'http://[^/ ]*' "$WORK/out" | head -1)
rtsp=$(grep -o 'rtsp://[^ ]*/ch1' "$WORK/out" || true)
if [ -z "${SENSORCTL_TEST_NO_RTSP:-}" ] && [ -z "$rtsp" ]; then
    fail "no RTSP stream named: $(cat "$WORK/out")"
fi

python3 - "$http" "$rtsp" "$pid" <<'PY' || fail "pictures of serve: $(cat "$WORK/err")"
import json, socket, subprocess, sys, threading, time, urllib.error, urllib.request

http, rtsp, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])

def cpu_seconds():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0

# Nobody watches: the server renders nothing and stays idle.
before = cpu_seconds()
time.sleep(2)
idle = cpu_seconds() - before
assert idle < 0.3, f"idle server used {idle} s of CPU in 2 s"

# The snapshot.
with urllib.request.urlopen(http + "/api/channels/1/snapshot.jpg") as r:
    assert r.status == 200 and r.headers["Content-Type"] == "image/jpeg", r.headers
    body = r.read()
assert body[:3] == b"\xff\xd8\xff" and body[-2:] == b"\xff\xd9", body[:8]
try:
    urllib.request.urlopen(http + "/api/channels/9/snapshot.jpg")
    raise AssertionError("channel 9 answered")
except urllib.error.HTTPError as e:
    assert e.code == 404 and "error" in json.loads(e.read()), e.code

# MJPEG: a fast client keeps the frame rate while a slow one drops frames.
def open_stream():
    host, port = http[len("http://"):].split(":")
    s = socket.create_connection((host, int(port)))
    s.sendall(f"GET /api/channels/1/stream.mjpg HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
    return s

def read_head(s):
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(1)
    return head.decode()

parts = {}
def client(name, pause, seconds):
    s = open_stream()
    head = read_head(s)
    assert " 200 " in head.splitlines()[0] and "multipart/x-mixed-replace" in head, head
    s.settimeout(5)
    data, n, end = b"", 0, time.time() + seconds
    while time.time() < end:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
        if pause:
            time.sleep(pause)
    s.close()
    parts[name] = data.count(b"--sensorctl-frame")

# Alone, then beside a slow one that reads a little twice a second: the slow
# one drops frames, the fast one keeps its rate.
client("alone", 0, 3)
fast = threading.Thread(target=client, args=("fast", 0, 3))
slow = threading.Thread(target=client, args=("slow", 0.5, 3))
fast.start(); slow.start(); fast.join(); slow.join()
assert parts["alone"] >= 3 and parts["fast"] >= 0.6 * parts["alone"], parts
assert parts["slow"] < parts["fast"] or parts["fast"] < 8, parts

# At most four viewers of a channel; the fifth is refused.
# (The viewers above are let go once the server finds their connection closed.)
streams = []
deadline = time.time() + 10
while len(streams) < 4:
    s = open_stream()
    if " 200 " in read_head(s).splitlines()[0]:
        streams.append(s)
    else:
        s.close()
        assert time.time() < deadline, "the closed viewers were not let go"
        time.sleep(0.2)
fifth = open_stream()
head = read_head(fifth)
assert " 503 " in head.splitlines()[0], head
for s in streams + [fifth]:
    s.close()

if not rtsp:
    sys.exit(0)

# RTSP: a client nobody here wrote sees codec, size and frame rate.
probe = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                        "stream=codec_name,width,height,r_frame_rate", "-of", "json", rtsp],
                       capture_output=True, text=True, timeout=60)
stream = json.loads(probe.stdout)["streams"][0]
assert stream == {"codec_name": "mjpeg", "width": 1280, "height": 720, "r_frame_rate": "25/1"}, stream

# ffmpeg's frames follow a brightness change made through the API after its first frame.
grab = subprocess.Popen(["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", rtsp, "-frames:v", "300",
                         "-vf", "scale=64:36", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                        stdout=subprocess.PIPE)
n = 64 * 36
def frame():
    data = grab.stdout.read(n)
    assert len(data) == n, "ffmpeg ended early"
    return sum(data) / n
first = frame()
req = urllib.request.Request(http + "/api/channels/1/params/brightness", data=b'{"value": 90}', method="PUT",
                             headers={"Content-Type": "application/json"})
urllib.request.urlopen(req).read()
# The frames ffmpeg buffered while it started come first (many when the
# server runs under emulation): the change must show within 5 s.
last = first
deadline = time.time() + 5
while time.time() < deadline:
    last = frame()
    if last > first + 25:
        break
grab.kill()
grab.wait()
assert last > first + 25, (first, last)
PY

kill -INT $pid
wait $pid || fail "serve ended with status $?"
finish
