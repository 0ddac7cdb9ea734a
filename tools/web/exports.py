#!/usr/bin/env python3
"""Check the bridge between the browser build and its page, after linking.

    exports.py PAGE_H PAGE_CPP VELK_JS STAMP SCRIPT...

The page reaches the program only through the functions page.h declares in
its extern "C" block, each defined in page.cpp behind PAGE_EXPORT, which
exports it from the WebAssembly; the loader (velk.js) then offers it as
Module._name.  This fails the build, naming what is wrong, when:
- a function page.h declares for the page is not marked PAGE_EXPORT in
  page.cpp, or one marked there is not declared;
- an export is not named page_*;
- an export is missing from the loader (the mark did not export it);
- a page script (SCRIPT...: index.html, pre.js) calls, or a comment there
  names, a Module._name that is not one of the exports (the guard `Module._name &&` would hide that call
  silently in the browser).
On success it writes STAMP.  Python's standard library only.
"""

import re
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def strip_comments(text):
    """C++ or JavaScript without // and /* */ comments (no string holds them here)."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def declared(header):
    """The functions inside the header's extern "C" { ... } block."""
    text = strip_comments(header)
    block = re.search(r'extern "C" \{(.*?)\n\}', text, flags=re.S)
    if not block:
        return set()
    return set(re.findall(r"\b(\w+)\s*\([^;{]*\)\s*;", block.group(1)))


def marked(source):
    """The functions page.cpp defines behind PAGE_EXPORT."""
    return set(re.findall(r"^PAGE_EXPORT\s+[\w\s\*]*?\b(\w+)\s*\(", strip_comments(source), flags=re.M))


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    page_h, page_cpp, velk_js, stamp = sys.argv[1:5]
    scripts = sys.argv[5:]
    wanted = declared(read(page_h))
    exports = marked(read(page_cpp))
    loader = set(re.findall(r'Module\["_(\w+)"\]', read(velk_js)))
    problems = []
    if not exports:
        problems.append("%s marks no function PAGE_EXPORT" % page_cpp)
    for name in sorted(wanted - exports):
        problems.append("%s declares %s for the page, but %s does not define it behind PAGE_EXPORT"
                        % (page_h, name, page_cpp))
    for name in sorted(exports - wanted):
        problems.append("%s exports %s, which %s does not declare among the page's calls" % (page_cpp, name, page_h))
    for name in sorted(exports):
        if not name.startswith("page_"):
            problems.append("the export %s is not named page_*" % name)
        if name not in loader:
            problems.append("%s does not offer Module._%s: %s was not exported" % (velk_js, name, name))
    for script in scripts:
        for name in sorted(set(re.findall(r"\bModule\._(\w+)", read(script)))):
            if name not in exports:
                problems.append("%s calls Module._%s, which is not one of the program's exports (%s)"
                                % (script, name, ", ".join(sorted(exports))))
    if problems:
        for p in problems:
            print("exports.py: " + p, file=sys.stderr)
        sys.exit(1)
    with open(stamp, "w", encoding="utf-8") as f:
        f.write("\n".join(sorted(exports)) + "\n")


if __name__ == "__main__":
    main()
