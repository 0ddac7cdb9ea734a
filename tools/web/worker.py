#!/usr/bin/env python3
"""Write the browser build's service worker with its file list and build hash.

    worker.py TEMPLATE OUT_DIR FILE...

reads web/sw.js, puts the names of FILE... (relative to OUT_DIR, where they
already are), each with the SHA-256 of its contents, in place of its
/*@files@*/ mark and a hash of their names and contents in place of
/*@build@*/, and writes OUT_DIR/sw.js.  The hash changes with any byte of any
file, so a new build has a new worker and a new cache; the worker checks each
file it keeps against its own SHA-256.
Python's standard library only.
"""

import hashlib
import json
import os
import sys


def main():
    if len(sys.argv) < 4:
        sys.exit('usage: worker.py TEMPLATE OUT_DIR FILE...')
    template, out, names = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
    digest = hashlib.sha256()
    files = {}
    for name in names:
        with open(os.path.join(out, name), 'rb') as f:
            data = f.read()
        digest.update(name.encode() + b'\0' + str(len(data)).encode() + b'\0' + data)
        files[name] = hashlib.sha256(data).hexdigest()
    with open(template, encoding='utf-8') as f:
        text = f.read()
    for mark in ('/*@files@*/{}', '/*@build@*/'):
        if text.count(mark) != 1:
            sys.exit('%s: expected one %s' % (template, mark))
    text = text.replace('/*@files@*/{}', json.dumps(files, sort_keys=True)).replace('/*@build@*/', digest.hexdigest()[:16])
    tmp = os.path.join(out, 'sw.js.tmp')
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, os.path.join(out, 'sw.js'))


if __name__ == '__main__':
    main()
