#!/usr/bin/env python3
"""Check the installed game and its packages.

    package.py desktop FILE                  desktop-file-validate says nothing
    package.py metainfo FILE                 appstreamcli validate --no-net passes
    package.py man FILE VERSION              man renders the page without warnings
    package.py install BUILD OUT             cmake --install into OUT/prefix, check the files
    package.py deb BUILD OUT                 cpack -G DEB into OUT, check it, extract it to OUT/root
    package.py tgz BUILD OUT                 cpack -G TGZ into OUT, check it, extract it to OUT/root
    package.py run ROOT [--cwd DIR]          start ROOT/bin/murv under $DISPLAY: the splash shows,
                                             the game is heard, SIGTERM ends it with status 0

The install, deb and tgz steps also take --app-id, --version, --icon-sizes,
--assets (the source's assets/ folder) and --license (the source's LICENSE) to
know what should be there.  `run`
starts the program from DIR (relative to ROOT), or from a new empty folder
elsewhere when DIR is not given, so the program must find its sounds by its
own location.  Nothing is written outside BUILD/OUT and the system's
temporary folder.
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

# The helpers the end-to-end scripts share; no __pycache__ beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from velk_e2e import Shot, check, failures, find_window, game_env, heard, our_lines, run  # noqa: E402


def tool(*cmd, cwd=None):
    """Run a tool; its output, or a failed check with its output when it fails."""
    return run(*cmd, cwd=cwd, checked=True)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def expected_files(args):
    """Every file an install holds, relative to its prefix: nothing more (no
    libraries, headers, tests or benchmarks) and nothing less."""
    files = {"bin/murv",
             "share/applications/%s.desktop" % args.app_id,
             "share/metainfo/%s.metainfo.xml" % args.app_id,
             "share/man/man6/murv.6",
             "share/doc/velk/copyright"}
    files |= {"share/velk/assets/" + name for name in sound_files(args)}
    files |= {"share/icons/hicolor/%sx%s/apps/%s.png" % (s, s, args.app_id) for s in args.icon_sizes.split(",")}
    return files


def sound_files(args):
    return sorted(n for n in os.listdir(args.assets) if n.endswith((".ogg", ".wav")))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def dep5(text):
    """The paragraphs of a machine-readable Debian copyright file: a list of
    {field: value}, continuation lines joined with newlines, " ." read as an
    empty line."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, last = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and last is not None:
                fields[last] += "\n" + ("" if line.strip() == "." else line[1:])
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
            else:
                fields.setdefault("(malformed)", []).append(line)
        paragraphs.append(fields)
    return paragraphs


def check_copyright(path, args, where):
    """Debian's copyright format: the game's files are the Velk authors'
    under the MIT (Expat) licence, in the words of the source's LICENSE, and
    every licence a Files paragraph names is spelt out."""
    text = open(path).read()
    paragraphs = dep5(text)
    check(all("(malformed)" not in p for p in paragraphs), "%s: the copyright file parses as fields" % where)
    head = paragraphs[0]
    check(head.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "%s: the copyright file is in Debian's copyright format 1.0 (%s)" % (where, head.get("Format")))
    check(head.get("Upstream-Name") == "velk", "%s: the copyright file names velk" % where)
    files = [p for p in paragraphs if "Files" in p]
    game = [p for p in files if p["Files"] == "*"]
    check(len(game) == 1 and game[0].get("Copyright") == "2026 the Velk authors" and game[0].get("License") == "Expat",
          "%s: Files: * are the Velk authors' under Expat (%s)" % (where, game))
    spelt = {p["License"].split("\n", 1)[0]: p["License"] for p in paragraphs if "License" in p and "Files" not in p}
    named = set()
    for p in files:
        short = p.get("License", "").split("\n", 1)[0]
        named |= {n for n in re.split(r",|\s+and\s+|\s+or\s+", short.strip()) if n}
    check(named and named <= set(spelt), "%s: every licence named is spelt out (named %s, spelt %s)"
          % (where, sorted(named), sorted(spelt)))
    licence = open(args.license).read()
    check(licence.startswith("MIT License\n\nCopyright (c) 2026 the Velk authors\n"),
          "LICENSE is the MIT licence of the Velk authors")
    permission = licence[licence.index("Permission is hereby granted"):].strip()
    check(spelt.get("Expat", "").split("\n", 1)[-1].strip() == permission,
          "%s: the Expat text is LICENSE's, word for word" % where)


def check_tree(root, args, where):
    """The files under an install prefix (or what stands for one in a package)."""
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    want = expected_files(args)
    check(found == want, "%s holds exactly the game's files (missing %s, extra %s)"
          % (where, sorted(want - found), sorted(found - want)))
    murv = os.path.join(root, "bin/murv")
    check(os.path.isfile(murv) and os.access(murv, os.X_OK), "%s: bin/murv is executable" % where)
    for name in sound_files(args):
        path = os.path.join(root, "share/velk/assets", name)
        same = os.path.isfile(path) and open(path, "rb").read() == open(os.path.join(args.assets, name), "rb").read()
        check(same, "%s: share/velk/assets/%s is the source's file" % (where, name))
    for s in args.icon_sizes.split(","):
        path = os.path.join(root, "share/icons/hicolor/%sx%s/apps/%s.png" % (s, s, args.app_id))
        size = png_size(path) if os.path.isfile(path) else None
        check(size == (int(s), int(s)), "%s: the %sx%s icon is a PNG of that size (%s)" % (where, s, s, size))
    copyright = os.path.join(root, "share/doc/velk/copyright")
    if os.path.isfile(copyright):
        check_copyright(copyright, args, where)
    man = os.path.join(root, "share/man/man6/murv.6")
    if os.path.isfile(man):
        check("velk %s" % args.version in open(man).read(), "%s: the manual carries version %s" % (where, args.version))
    meta = os.path.join(root, "share/metainfo/%s.metainfo.xml" % args.app_id)
    if os.path.isfile(meta):
        check('<release version="%s"' % args.version in open(meta).read(),
              "%s: the metainfo's release is version %s" % (where, args.version))


# -- checks of single files -------------------------------------------------

def cmd_desktop(args):
    proc = subprocess.run(["desktop-file-validate", args.file], capture_output=True, text=True)
    out = (proc.stdout + proc.stderr).strip()
    check(proc.returncode == 0 and out == "", "desktop-file-validate passes without a word (%r)" % out)
    text = open(args.file).read().splitlines()
    check("Exec=murv" in text, "the desktop entry starts murv")
    check("Categories=Game;ArcadeGame;" in text, "the desktop entry is in Game and ArcadeGame")
    icon = [l for l in text if l.startswith("Icon=")]
    name = os.path.basename(args.file)[:-len(".desktop")]
    check(icon == ["Icon=" + name], "the icon is named after the application id (%s)" % icon)


def cmd_metainfo(args):
    proc = subprocess.run(["appstreamcli", "validate", "--no-net", args.file], capture_output=True, text=True)
    sys.stdout.write(proc.stdout + proc.stderr)
    check(proc.returncode == 0, "appstreamcli validate --no-net passes (status %d)" % proc.returncode)
    text = open(args.file).read()
    for what in ("<screenshot", "Arrow keys", "<content_rating", "<release version",
                 "<project_license>MIT</project_license>"):
        check(what in text, "the metainfo has %s" % what)


def cmd_man(args):
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    proc = subprocess.run(["man", "--warnings", "-l", args.file], capture_output=True, text=True, env=env)
    check(proc.returncode == 0 and proc.stderr == "", "man renders the page without warnings (%r)" % proc.stderr)
    for what in ("SYNOPSIS", "--window", "--help", "--version", "CONTROLS", "FILES",
                 "share/velk/assets", "velk/gamecontrollerdb.txt", "ENVIRONMENT", "SDL_AUDIODRIVER", "EXIT STATUS",
                 "velk " + args.version):
        check(what in proc.stdout, "the page shows %s" % what)


# -- install and packages ---------------------------------------------------

def cmd_install(args):
    prefix = os.path.join(fresh(args.out), "prefix")
    tool("cmake", "--install", args.build, "--prefix", prefix)
    check_tree(prefix, args, "the install")
    proc = subprocess.run(["appstreamcli", "validate-tree", "--no-net", prefix], capture_output=True, text=True)
    sys.stdout.write(proc.stdout + proc.stderr)
    check(proc.returncode == 0, "appstreamcli validate-tree passes on the install")
    tool("desktop-file-validate", os.path.join(prefix, "share/applications/%s.desktop" % args.app_id))


def cpack(args, generator):
    out = fresh(args.out)
    tool("cpack", "-G", generator, "-B", out, cwd=args.build)
    made = [n for n in os.listdir(out) if os.path.isfile(os.path.join(out, n))]
    check(len(made) == 1, "cpack -G %s makes one package (%s)" % (generator, made))
    return out, os.path.join(out, made[0]) if made else None


def cmd_deb(args):
    out, deb = cpack(args, "DEB")
    if deb is None:
        return
    check(os.path.basename(deb).startswith("velk_%s_" % args.version), "the package file is velk_%s_<arch>.deb" % args.version)
    print(tool("dpkg-deb", "-I", deb))
    fields = {key: tool("dpkg-deb", "-f", deb, key).strip()
              for key in ("Package", "Version", "Section", "Maintainer", "Description", "Depends")}
    depends = [d.strip() for d in fields.get("Depends", "").split(",")]
    names = [d.split()[0] for d in depends if d]
    # dpkg-shlibdeps writes each library's package with the lowest version the
    # binary needs: those versions show the list was computed.
    for lib in ("libsdl2-2.0-0", "libsdl2-mixer-2.0-0"):
        check(any(d.startswith(lib + " (>= ") for d in depends), "Depends has a computed %s (%s)" % (lib, depends))
    # OpenGL is the library SDL opens at run time, which no tool can read off
    # the program: the package names it itself.
    check(any(n in ("libgl1", "libopengl0", "libglx0") for n in names), "Depends has an OpenGL library (%s)" % names)
    check(fields.get("Package") == "velk" and fields.get("Version") == args.version, "package velk, version %s" % args.version)
    check(fields.get("Section") == "games", "section games")
    check("@" in fields.get("Maintainer", ""), "a maintainer with an address (%s)" % fields.get("Maintainer"))
    check(fields.get("Description", "") != "", "a description")
    description = fields.get("Description", "")
    check("keyboard or a game controller" in description and "Keyboard controls" not in description,
          "the description names the keyboard and the game controller")

    listing = tool("dpkg-deb", "-c", deb)
    paths = {l.split()[-1][len("./usr/"):] for l in listing.splitlines()
             if l.startswith("-") and l.split()[-1].startswith("./usr/")}
    want = expected_files(args)
    check("share/doc/velk/copyright" in paths, "dpkg-deb -c lists /usr/share/doc/velk/copyright")
    check(paths == want, "dpkg-deb -c lists the program, sounds, desktop entry, icons, metainfo and manual under /usr "
          "(missing %s, extra %s)" % (sorted(want - paths), sorted(paths - want)))
    root = fresh(os.path.join(out, "root"))
    tool("dpkg-deb", "-x", deb, root)
    check_tree(os.path.join(root, "usr"), args, "the extracted .deb")
    shutil.rmtree(os.path.join(out, "_CPack_Packages"), ignore_errors=True)


def cmd_tgz(args):
    out, tgz = cpack(args, "TGZ")
    if tgz is None:
        return
    top = "velk-%s-Linux" % args.version
    check(os.path.basename(tgz) == top + ".tar.gz", "the archive is %s.tar.gz (%s)" % (top, os.path.basename(tgz)))
    with tarfile.open(tgz) as tar:
        names = {m.name[len(top) + 1:] for m in tar.getmembers() if m.isfile() and m.name.startswith(top + "/")}
        want = expected_files(args)
        check(names == want, "the archive holds the game's files under %s/ (missing %s, extra %s)"
              % (top, sorted(want - names), sorted(names - want)))
        root = fresh(os.path.join(out, "root"))
        tar.extractall(root)
    check_tree(os.path.join(root, top), args, "the extracted archive")
    shutil.rmtree(os.path.join(out, "_CPack_Packages"), ignore_errors=True)


# -- playing from elsewhere -------------------------------------------------

def cmd_run(args):
    root = os.path.abspath(args.root)
    murv = os.path.join(root, "bin/murv")
    scratch = tempfile.mkdtemp(prefix="velk-run-")
    cwd = os.path.join(root, args.cwd) if args.cwd else fresh(os.path.join(scratch, "elsewhere"))
    print("starting %s from %s" % (murv, cwd), flush=True)
    audio = os.path.join(scratch, "out.raw")
    env = game_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio, SDL_VIDEO_X11_FORCE_EGL="1")
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen([murv, "--window", "320x240"], cwd=cwd, env=env, stderr=err)
    try:
        wid = find_window(proc, seconds=30)
        if check(wid is not None, "a window titled Velk appears"):
            # The splash: the logo fades in across the middle of the window.
            deadline, lit = time.time() + 20, 0.0
            while time.time() < deadline and lit < 0.02 and proc.poll() is None:
                time.sleep(0.5)
                # A window that went away leaves an empty picture, not a hang.
                shot = Shot(wid, os.path.join(scratch, "shot.png"), timeout=15, missing_ok=True)
                lit = shot.lit(240 * 3 // 8, 240 * 5 // 8)
            check(lit >= 0.02, "the splash logo shows (%.0f %% of the middle band lit)" % (100 * lit))
            deadline, (seconds, peak) = time.time() + 20, heard(audio)
            while time.time() < deadline and (seconds < 1.0 or peak <= 1000) and proc.poll() is None:
                time.sleep(0.5)
                seconds, peak = heard(audio)
            check(seconds >= 1.0 and peak > 1000, "the splash tune is heard (%.1f s, peak %d)" % (seconds, peak))
        if check(proc.poll() is None, "the program runs until it is told to stop (status %s)" % proc.returncode):
            proc.send_signal(signal.SIGTERM)
            try:
                status = proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                status = "still running"
            check(status == 0, "SIGTERM ends the program with status 0 (got %s)" % status)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    err.seek(0)
    lines = our_lines(err.read().decode(errors="replace"))
    check(lines == [], "nothing on standard error (%r)" % lines[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command", required=True)
    for name in ("desktop", "metainfo"):
        sub.add_parser(name).add_argument("file")
    p = sub.add_parser("man")
    p.add_argument("file")
    p.add_argument("version")
    for name in ("install", "deb", "tgz"):
        p = sub.add_parser(name)
        p.add_argument("build")
        p.add_argument("out")
        p.add_argument("--app-id", required=True)
        p.add_argument("--version", required=True)
        p.add_argument("--icon-sizes", required=True, help="sizes separated by commas")
        p.add_argument("--assets", required=True)
        p.add_argument("--license", required=True)
    p = sub.add_parser("run")
    p.add_argument("root")
    p.add_argument("--cwd")
    args = ap.parse_args()
    globals()["cmd_" + args.command](args)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
