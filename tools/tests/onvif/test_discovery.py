#!/usr/bin/env python3
"""WS-Discovery of sensorctl serve, and Debian's onvif-util finding and driving it.

usage: test_discovery.py SENSORCTL DEMO_DEVICE

Runs itself again inside a new network namespace whose only interface is lo
(unshare --net; a multicast route on lo), so that no datagram leaves the
machine. Exit 77 (skipped) when no namespace can be made or onvif-util is
missing. SENSORCTL_ONVIF_RECORD, when set, is passed on to the server.
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

GROUP = '239.255.255.250'
PORT = 3702
USER, PASSWORD = 'operator', 'a pass:word'
WSD = 'http://schemas.xmlsoap.org/ws/2005/04/discovery'
failures = []
passed = 0


def check(what, ok, detail=''):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(what)
        print(f'FAIL: {what} {detail}', file=sys.stderr)


def probe(types='dn:NetworkVideoTransmitter', scopes=None, match_by=None, resolve=None, wait=1.5):
    """Sends a Probe (or a Resolve of an address) to the group; the answers' texts."""
    mid = f'urn:uuid:{uuid.uuid4()}'
    if resolve is None:
        scope = '' if scopes is None else (
            f'<d:Scopes{f" MatchBy={chr(34)}{match_by}{chr(34)}" if match_by else ""}>{scopes}</d:Scopes>')
        body = f'<d:Probe><d:Types>{types}</d:Types>{scope}</d:Probe>'
        action = 'Probe'
    else:
        body = (f'<d:Resolve><a:EndpointReference><a:Address>{resolve}</a:Address>'
                '</a:EndpointReference></d:Resolve>')
        action = 'Resolve'
    text = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            f'xmlns:d="{WSD}" xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Header>'
            f'<a:Action s:mustUnderstand="1">{WSD}/{action}</a:Action><a:MessageID>{mid}</a:MessageID>'
            '<a:To s:mustUnderstand="1">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>'
            f'</s:Header><s:Body>{body}</s:Body></s:Envelope>')
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
    s.bind(('127.0.0.1', 0))
    s.sendto(text.encode(), (GROUP, PORT))
    s.settimeout(wait)
    out = []
    try:
        while True:
            out.append(s.recv(65536).decode())
    except socket.timeout:
        pass
    s.close()
    return [t for t in out if mid in t]


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('', PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack('4s4s', socket.inet_aton(GROUP), socket.inet_aton('127.0.0.1')))
    s.settimeout(0.2)
    return s


def heard(sock, action, wait=5):
    end = time.time() + wait
    while time.time() < end:
        try:
            text = sock.recv(65536).decode()
        except socket.timeout:
            continue
        if f'{WSD}/{action}' in text:
            return text
    return ''


class Server:
    def __init__(self, sensorctl, root, account, extra=()):
        rtsp = ['--rtsp-port', 'off'] if os.environ.get('SENSORCTL_TEST_NO_RTSP') else []
        self.proc = subprocess.Popen([sensorctl, '--root', root, '-q', 'serve', '--listen', '127.0.0.1:0',
                                      '--onvif-credentials', account, *rtsp, *extra],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = 0
        for line in self.proc.stdout:
            if '/onvif/device_service' in line:
                self.port = int(line.rsplit(':', 1)[1].split('/')[0])
                break

    def api(self, path):
        with urllib.request.urlopen(f'http://127.0.0.1:{self.port}{path}', timeout=10) as r:
            return json.load(r)

    def stop(self):
        self.proc.terminate()
        return self.proc.wait(timeout=30)


def onvif_util(*args, stdin=''):
    """onvif-util's output; the commands of stdin are given one at a time, each after
    the one before has answered, as a user types them. The tool keeps one nonce for
    its session and stamps Created to the millisecond, so commands given at once can
    send the same request twice within a millisecond with the same token, and the
    second is refused as a replay."""
    if not stdin:
        r = subprocess.run(['onvif-util', *args], capture_output=True, text=True, timeout=60)
        return r.stdout + r.stderr
    p = subprocess.Popen(['onvif-util', *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    out = bytearray()
    seen = [time.time()]

    def read():
        while True:
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                return
            out.extend(chunk)
            seen[0] = time.time()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    def settle(since, limit, until=()):
        """Until the output grew past `since` (holding one of `until`, when given) and
        then rested 0.1 s, or the tool ended."""
        end = time.time() + limit
        while time.time() < end and reader.is_alive():
            grown = bytes(out[since:])
            if (grown and (not until or any(u in grown for u in until))
                    and time.time() - seen[0] > 0.1):
                return
            time.sleep(0.01)

    settle(0, 30, (b'connected', b'ERROR', b'rror'))  # connected, or refused
    try:
        for line in stdin.splitlines(keepends=True):
            since = len(out)
            p.stdin.write(line.encode())
            p.stdin.flush()
            if line.strip() != 'quit':
                settle(since, 20)
        p.stdin.close()
        p.wait(timeout=30)
    except (BrokenPipeError, subprocess.TimeoutExpired):
        p.kill()
        p.wait()
    reader.join(timeout=5)
    return out.decode(errors='replace')


def inside(sensorctl, demo):
    for cmd in (['ip', 'link', 'set', 'lo', 'up'], ['ip', 'link', 'set', 'lo', 'multicast', 'on'],
                ['ip', 'route', 'add', '224.0.0.0/4', 'dev', 'lo', 'src', '127.0.0.1']):
        subprocess.run(cmd, check=True)
    work = tempfile.mkdtemp(prefix='sensorctl-discovery-')
    try:
        root = os.path.join(work, 'device')
        shutil.copytree(demo, root)
        account = os.path.join(work, 'account')
        with open(account, 'w') as f:
            f.write(f'{USER}:{PASSWORD}\n')
        os.chmod(account, 0o600)
        os.environ['HOME'] = work

        hello = listener()
        server = Server(sensorctl, root, account)
        said = heard(hello, 'Hello')
        check('Hello at start', f'http://127.0.0.1:{server.port}/onvif/device_service' in said, said[:300])
        check('Hello names the types', 'dn:NetworkVideoTransmitter' in said and 'tds:Device' in said)

        matches = probe()
        check('a Probe for NetworkVideoTransmitter is answered once', len(matches) == 1, str(len(matches)))
        match = matches[0] if matches else ''
        check('the ProbeMatch relates to the Probe and gives the XAddrs',
              'RelatesTo' in match and f'127.0.0.1:{server.port}/onvif/device_service' in match, match[:400])
        address = match.split('<wsa:Address>')[1].split('<')[0] if '<wsa:Address>' in match else ''
        cases = [
            ('no types', '', None, None, 1),
            ('tds:Device', 'tds:Device', None, None, 1),
            ('both types', 'dn:NetworkVideoTransmitter tds:Device', None, None, 1),
            ('another type', 'dn:NetworkVideoDisplay', None, None, 0),
            ('a scope prefix', 'dn:NetworkVideoTransmitter', 'onvif://www.onvif.org/type', None, 1),
            ('a scope it lacks', 'dn:NetworkVideoTransmitter', 'onvif://www.onvif.org/location/mars', None, 0),
            ('strcmp0 of a prefix', 'dn:NetworkVideoTransmitter', 'onvif://www.onvif.org/type',
             f'{WSD}/strcmp0', 0),
            ('an unknown MatchBy', 'dn:NetworkVideoTransmitter', 'onvif://www.onvif.org/type', 'urn:x', 0),
        ]
        for what, types, scopes, by, want in cases:
            got = len(probe(types, scopes, by, wait=0.7))
            check(f'Probe with {what}: {want} answer(s)', got == want, f'got {got}')
        resolved = probe(resolve=address)
        check('Resolve of the endpoint is answered', len(resolved) == 1 and 'ResolveMatch' in resolved[0])
        check('Resolve of another endpoint is not', len(probe(resolve='urn:uuid:0-0', wait=0.7)) == 0)

        found = onvif_util('-a')
        check('onvif-util finds the camera', 'Found 1 camera' in found and '127.0.0.1' in found, found)
        session = onvif_util('-u', USER, '-p', PASSWORD, '127.0.0.1',
                             stdin='get imaging\nget rtsp\nset brightness 70\nget imaging\nquit\n')
        check('onvif-util logs in', 'successfully connected' in session, repr(session))
        if not os.environ.get('SENSORCTL_TEST_NO_RTSP'):
            check('onvif-util reads the stream URI', re.search(r'rtsp://127\.0\.0\.1:\d+/ch1', session), session)
        check('onvif-util sets the brightness', 'Brightness was set to 70' in session, session)
        check('the library has the brightness', server.api('/api/channels/1/params/brightness')['value'] == 70)
        wrong = onvif_util('-u', USER, '-p', 'not it', '127.0.0.1', stdin='get imaging\nquit\n')
        check('a wrong password reads nothing', 'Brightness:' not in wrong, wrong)

        check('the server stops cleanly', server.stop() == 0)
        said = heard(hello, 'Bye')
        check('Bye at stop', address != '' and address in said, said[:300])

        quiet = Server(sensorctl, root, account, ['--no-discovery'])
        check('--no-discovery: no Hello', heard(hello, 'Hello', wait=1.5) == '')
        check('--no-discovery: no ProbeMatch', len(probe(wait=1)) == 0)
        check('--no-discovery: the server stops cleanly', quiet.stop() == 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f'{passed} passed, {len(failures)} failed')
    return 1 if failures else 0


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip())
        return 2
    if os.environ.get('SENSORCTL_IN_NAMESPACE') == '1':
        return inside(os.path.abspath(argv[1]), os.path.abspath(argv[2]))
    if shutil.which('onvif-util') is None or shutil.which('ip') is None:
        print('skipped: onvif-util (onvif-tools) or ip (iproute2) is missing')
        return 77
    if subprocess.run(['unshare', '--net', 'true'], capture_output=True).returncode != 0:
        print('skipped: no network namespace can be made here (unshare --net needs root)')
        return 77
    env = dict(os.environ, SENSORCTL_IN_NAMESPACE='1')
    return subprocess.run(['unshare', '--net', sys.executable, os.path.abspath(__file__), *argv[1:]],
                          env=env).returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv))
