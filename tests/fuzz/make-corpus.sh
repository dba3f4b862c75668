#!/usr/bin/env bash
# Rebuilds the seed corpora in tests/fuzz/corpus/ from the demo device.
# Usage: tests/fuzz/make-corpus.sh [BUILD_DIR]   (default build-fuzz, built already)
# The scheme file is the one init writes: fuzz_id_list's initializer makes it
# in a kept root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="${1:-$top/build-fuzz}"
bin="$build/tests/fuzz"
[[ -x "$bin/fuzz_id_list" ]] || { echo "make-corpus: build the fuzz targets in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
SENSOR_FUZZ_KEEP_ROOT=1 TMPDIR="$work" "$bin/fuzz_id_list" -runs=0 -close_fd_mask=1 >/dev/null 2>&1
scheme="$(ls "$work"/sensor-fuzz-*/mnt/mtd/code/config_file/sensor1_0.cfg)"

python3 - "$top/demo/device" "$scheme" "$here/corpus" <<'EOF'
import os, shutil, struct, sys

demo, scheme_path, out = sys.argv[1:4]
scheme = open(scheme_path, 'rb').read()
records = [struct.unpack_from('<II', scheme, i) for i in range(0, len(scheme) - 7, 8)]
cfg = demo + '/hd1/moduleConfig/sensorConfig/'
def doc(name):
    return open(cfg + name, 'rb').read()
def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v
row_text = ''.join('(%d,%d)' % (k, signed(v)) for k, v in records).encode()
id_text = ('(' + ','.join(str(k) for k, _ in records) + ')').encode()

seeds = {}
def seed(target, name, data):
    seeds.setdefault(target, {})[name] = data if isinstance(data, bytes) else data.encode('latin-1')

# Pair texts: a flag byte (bit 0: record the values), then the text.
pairs = {
    'two': '(34,50)(2304,1)', 'between': 'x(34,50)y', 'open': '(34,50', 'empty': '',
    'unreadable': '(a,b)(34,50)', 'repeat': '(34,50)(x)', 'key-only': '(5)', 'stray-close': '1)(2,3)',
    'blanks': '( 1, 2)(1 ,2)', 'negative': '(144,-1)(-5,3)', 'overflow': '(99999999999,1)(34,2147483648)',
    'scheme-mode': '(8000,1)(8001,6)(8002,0)(8003,18)(8004,0)(34,60)',
    'day-night': '(8000,2)(144,1)(145,50)', 'twins': '(224,2)(168,1)(161,0)(163,60)(167,70)',
}
for name, text in pairs.items():
    seed('fuzz_pair_text', name, '\x01' + text)
seed('fuzz_pair_text', 'row', b'\x01' + row_text)
seed('fuzz_pair_text', 'row-twice', b'\x00' + row_text + row_text)
# Found by fuzzing: a set of an unknown key whose command moves a whole record.
seed('fuzz_pair_text', 'found-record-set', '\x00' + '(34,1)' * (len(records) - 1) + '(2816,1)')

# Id lists: four bytes of self-check result, then the text.
ids = {
    'three': '(34,144,2304)', 'one': '(34)', 'none': '()', 'open': '(34', 'close': '34)', 'after': '(34)x',
    'empty-item': '(34,,144)', 'unknown': '(34,12)', 'check-get': '(7,2,0)', 'check-set': '(7,1,0)',
    'short-check': '(7)', 'ir': '(162,161,163,164,167)',
}
for name, text in ids.items():
    seed('fuzz_id_list', name, '\x07\x00\x00\x00' + text)
seed('fuzz_id_list', 'all', b'\x07\x00\x00\x00' + id_text)
# Found by fuzzing: gets of commands that answer with a record.
seed('fuzz_id_list', 'found-record-get', '\x07\x00\x00\x00(2496,4112,2816,145,149)')

# Style merge: style, 0x01, diversity, 0x01, detail.
detail = b'(sensorType=imx327)(lensId=3)(max_scheme=4)'
for suffix in ('', '_dome', '_Thermal'):
    style = doc('style/Style%s.xml' % suffix)
    div = doc('styleDiversity/StyleDiversity%s.xml' % suffix)
    seed('fuzz_style_merge', 'demo' + suffix, style + b'\x01' + div + b'\x01' + detail)
seed('fuzz_style_merge', 'other-model', doc('style/Style.xml') + b'\x01' + doc('styleDiversity/StyleDiversity.xml')
     + b'\x01(sensorType=imx290)(lensId=0)(isInfrared=0)(max_scheme=2)')
small_style = '<s><t key="a"><p id="1" value="0"/></t><t key="b"/><t key="a"/></s>'
small_div = ('<d f="v1,v2"><Modify tab_key="a"><t key="a2"/></Modify><AddAfter tab_key="b"><t key="c"/>'
             '</AddAfter></d><d g="x" f="v2"><Delete tab_key="c"/></d><d f="v1"/>')
seed('fuzz_style_merge', 'small', small_style + '\x01' + small_div + '\x01(f=v2)(g=longer-than-nine)')
seed('fuzz_style_merge', 'utf8-tail', '<s a="\xe4">\xe4\x01<d f="\xf0">\xe2\x01(f=\xe4')
# Both merges: a flag byte (bit 4: every debug line), then the merge's input;
# the merge seeds quiet and verbose, and texts the fast reader leaves to TinyXML.
for name, data in list(seeds['fuzz_style_merge'].items()):
    seed('fuzz_merge_diff', name, b'\x00' + data)
    seed('fuzz_merge_diff', name + '-verbose', b'\x10' + data)
merge_edges = {
    'text-beside': '<s>x<t key="a"/></s>',
    'nested-declaration': '<s><t key="a"><?xml version="1.0"?></t></s>',
    'cdata': '<s><t key="a"><![CDATA[x]]></t></s>',
    'around-root': '<?xml version="1.0"?><!-- c --><s><!-- d --><t key="a">v</t></s><z/>',
    'entities': '<s><t key="a&amp;b"/></s>',
}
for name, style in merge_edges.items():
    seed('fuzz_merge_diff', name, '\x10' + style + '\x01<e f="1"><AddAfter tab_key="a"><t key="n"/></AddAfter>'
         '<Modify tab_key="a&amp;b"><t key="m"/></Modify></e>\x01(f=1)')

# Trimming: flags, command count, command records, style.
def cmd_list(selector, default, items):
    return bytes([selector, 0, len(items)]) + struct.pack('<h', default) + bytes(items)
def cmd_raw(selector, default, count, items):
    items = (items + [0] * 64)[:min(count, 64)]  # the target reads up to 64 items
    return bytes([selector, 1, 0]) + struct.pack('<hI', default, count) + bytes(items)
SEL_MAX_SHUTTER, SEL_EXPOSE_MODE = 0, 14
exposure = '<s><t><p id="16" value="2"><i index="0"/><i index="1"/><i index="2"/><i index="3"/></p></t></s>'
shutter = lambda v: ('<s><t><p id="49" value="%d">' % v + ''.join('<i index="%d"/>' % i for i in range(5))
                     + '</p><p id="10" value="0"/><p id="2368" value="1"/></t></s>')
seed('fuzz_dna_style', 'exposure', b'\x03\x01' + cmd_list(SEL_EXPOSE_MODE, 1, [0, 1, 2]) + exposure.encode())
seed('fuzz_dna_style', 'shutter-kept', b'\x03\x01' + cmd_list(SEL_MAX_SHUTTER, 0, [0, 1, 2]) + shutter(2).encode())
seed('fuzz_dna_style', 'shutter-own', b'\x00\x01' + cmd_list(SEL_MAX_SHUTTER, 0, [0, 1]) + shutter(203).encode())
seed('fuzz_dna_style', 'raw-count', b'\x04\x02' + cmd_raw(SEL_EXPOSE_MODE, 1, 0xFFFFFFFF, [0, 1])
     + bytes([SEL_MAX_SHUTTER, 2]) + exposure.encode())
seed('fuzz_dna_style', 'no-index', b'\x03\x01' + cmd_list(SEL_EXPOSE_MODE, 1, [0])
     + b'<s><p id="16" value="1"><i index="0"/><i index="9"/><i/><i index="5"/></p></s>')
seed('fuzz_dna_style', 'list-fails', b'\x08\x00' + exposure.encode())
for suffix in ('', '_dome', '_Thermal'):
    seed('fuzz_dna_style', 'demo' + suffix, b'\x03\x02' + cmd_list(SEL_EXPOSE_MODE, 1, [0, 1])
         + cmd_list(SEL_MAX_SHUTTER, 3, [1, 2, 3, 4]) + doc('style/Style%s.xml' % suffix))
seed('fuzz_dna_style', 'utf8-tail', b'\x00\x00<s><p id="16" value="1">\xc3')

# Both style readers: the same input as the trimming; flag bit 4 turns every
# debug line on. The demo pages at 0, 6 and 16 dynamic commands, and texts at
# the edges of what the fast reader takes.
six = (cmd_list(SEL_EXPOSE_MODE, 1, [0, 1]) + cmd_list(SEL_MAX_SHUTTER, 3, [1, 2, 3, 4])
       + cmd_list(2, 2, [1, 2]) + cmd_list(5, 2, [1, 2, 3]) + cmd_list(8, 0, [0, 1]) + cmd_list(16, 0, [0, 1, 2]))
sixteen = six + b''.join(cmd_list(i, 1, [0, 1, 2, 3]) for i in (1, 3, 4, 6, 7, 9, 10, 11, 12, 13))
for suffix in ('', '_dome', '_Thermal'):
    page = doc('style/Style%s.xml' % suffix)
    seed('fuzz_style_diff', 'demo%s-0' % suffix, b'\x10\x00' + page)
    seed('fuzz_style_diff', 'demo%s-6' % suffix, b'\x13\x06' + six + page)
    seed('fuzz_style_diff', 'demo%s-16' % suffix, b'\x04\x10' + sixteen + page)
edges = {
    'entities': '<s a="x &amp;#x41; &lt;&gt;" b=\'q"&quot;\'><p id="16" value="&amp;2"><i index="0"/></p></s>',
    'text': '<s><t>  some\n\ttext &amp; more  </t><u>a<v/>b</u></s>',
    'comments': '<?xml version="1.0"?><!--top--><s><!-- c --><p id="16" value="1"><!--x--><i index="9"/></p></s><s2/>',
    'numeric-entity': '<s><p id="&#49;6" value="1"/></s>',
    'cdata': '<s><p id="16" value="1"><![CDATA[x]]></p></s>',
    'repeated-attr': '<s><p id="16" id="17" value="1"/></s>',
    'unquoted': '<s><p id=16 value="1"/></s>',
    'end-tag': '<s><p id="16" value="1"></p  ></s>',
    'wrong-end': '<s><p id="16" value="1"></pp></s>',
    'declaration-only': '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>',
    'no-value': '<s><p id="16"><i index="0"/><i index="5"/></p><p id="10" value="3"/></s>',
    'controls': '<s a="\t\x01"><p id="16" value="1"/></s>',
}
for name, text in edges.items():
    seed('fuzz_style_diff', name, b'\x13\x01' + cmd_list(SEL_EXPOSE_MODE, 1, [0, 1]) + text.encode('latin-1'))

# Scheme files: flags (scheme, read fault, restore first), a byte count, content.
recs = lambda rs: b''.join(struct.pack('<II', k, v) for k, v in rs)
seed('fuzz_scheme_file', 'valid', b'\x00\x00' + scheme)
seed('fuzz_scheme_file', 'other-scheme', b'\x02\x00' + scheme)
seed('fuzz_scheme_file', 'short', b'\x21\x00' + scheme[:37])
seed('fuzz_scheme_file', 'long', b'\x22\x00' + scheme + recs([(9999, 1), (34, 7)]) + b'\xff' * 5)
seed('fuzz_scheme_file', 'reordered', b'\x23\x00' + recs(reversed(records)))
seed('fuzz_scheme_file', 'empty', b'\x20\x00')
seed('fuzz_scheme_file', 'unknown-keys', b'\x20\x00' + recs([(k + 20000, v) for k, v in records]))
seed('fuzz_scheme_file', 'fault-open', b'\x04\x00' + scheme)
seed('fuzz_scheme_file', 'fault-length', b'\x08\x00' + scheme)
seed('fuzz_scheme_file', 'fault-read-restore', b'\x2c\x00' + scheme)
seed('fuzz_scheme_file', 'fault-short', b'\x10\x25' + scheme)
seed('fuzz_scheme_file', 'fault-once', b'\x14\x00' + scheme + recs([(9999, 1)]))

# Parsers: a selector (0 pair text, 1 id list, 2 XML), then the text.
for name, data in list(seeds['fuzz_pair_text'].items()):
    seed('fuzz_parsers', 'pairs-' + name, b'\x00' + data[1:])
for name, data in list(seeds['fuzz_id_list'].items()):
    seed('fuzz_parsers', 'ids-' + name, b'\x01' + data[4:])
for suffix in ('', '_dome', '_Thermal'):
    seed('fuzz_parsers', 'style' + suffix, b'\x02' + doc('style/Style%s.xml' % suffix))
seed('fuzz_parsers', 'xml-small', b'\x02' + small_style.encode())
seed('fuzz_parsers', 'xml-utf8-tail', b'\x02<s a="\xe4">\xe4')

for target, files in seeds.items():
    path = os.path.join(out, target)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in files.items():
        open(os.path.join(path, name), 'wb').write(data)
    print('%s: %d seeds' % (target, len(files)))
EOF
