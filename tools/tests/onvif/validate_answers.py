#!/usr/bin/env python3
"""Checks every SOAP answer the ONVIF tests received against the official schemas.

usage: validate_answers.py DIR VALIDATE

DIR holds the answers the server saved (SENSORCTL_ONVIF_RECORD), VALIDATE is
the schemas' validate script. Answers whose Body holds a WS-BaseNotification
element (RenewResponse, UnsubscribeResponse) are counted apart: the schemas
have no schema of that namespace. Exit 77 (skipped) without the schemas,
xmllint or any answer.
"""
import glob
import os
import shutil
import subprocess
import sys
from xml.dom import minidom

WSNT = 'http://docs.oasis-open.org/wsn/b-2'


def body_namespace(path):
    try:
        env = minidom.parse(path).documentElement
    except Exception:
        return ''
    for n in env.childNodes:
        if n.nodeType == n.ELEMENT_NODE and n.localName == 'Body':
            for c in n.childNodes:
                if c.nodeType == c.ELEMENT_NODE:
                    return c.namespaceURI or ''
    return ''


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip())
        return 2
    directory, validate = argv[1], argv[2]
    if not os.path.isfile(validate) or shutil.which('xmllint') is None:
        print(f'skipped: no schemas at {validate}, or no xmllint (libxml2-utils)')
        return 77
    files = sorted(glob.glob(os.path.join(directory, '*.xml')))
    if not files:
        print(f'skipped: no answers saved in {directory} (run the ONVIF tests first)')
        return 77
    checked = [f for f in files if body_namespace(f) != WSNT]
    print(f'{len(files)} answers saved, {len(files) - len(checked)} of WS-BaseNotification (no schema here)')
    r = subprocess.run([sys.executable, validate, *checked], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if not line.endswith(': valid'):
            print(line)
    print(r.stderr, end='')
    return r.returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv))
