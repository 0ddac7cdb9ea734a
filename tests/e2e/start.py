#!/usr/bin/env python3
"""Start the real program the ways a player may, under the X server in $DISPLAY.

usage: start.py MURV VERSION ASSETS SHOTS

- `--help`, `-h` and `--version` answer on standard output with status 0,
  without a display (so no window can open);
- with no sound device (an audio driver that cannot start) one warning line,
  and the splash shows;
- where the swap interval is refused (GLX under Xvfb: no SDL_VIDEO_X11_FORCE_EGL)
  one warning line, and the game runs: the splash, then the plasma, and
  Escape quits with status 0;
- started from an unrelated working directory, with the assets beside the
  executable (an unpacked archive) or in ../share/velk/ (an install prefix),
  the splash shows and its tune is heard.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import (Game, capture, check, failures, find_window, game_env, logo_shows, peak,  # noqa: E402
                      plasma_shows, run, wait_for)

W, H = 320, 240
VSYNC_WARNING = "Warning: Unable to enable vsync, pacing frames instead: "
AUDIO_WARNING = "Warning: Unable to open audio, playing without sound: "


def start(murv, env, cwd):
    """The program in a 320x240 window, from `cwd`; standard error kept."""
    return Game(murv, "--window", "%dx%d" % (W, H), env=env, cwd=cwd)


# ALSA's own lines, which a machine without a sound card may print.
ALSA = ("ALSA lib",)


def base_env(**extra):
    return game_env({k: v for k, v in os.environ.items() if not k.startswith("SDL_")}, **extra)


def help_and_version(murv, version):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for arg in ("--help", "-h"):
        r = subprocess.run([murv, arg], env=env, capture_output=True, text=True, timeout=10)
        check(r.returncode == 0, "%s: status 0 (got %d)" % (arg, r.returncode))
        check(r.stdout.startswith("Usage: murv [--window [WIDTHxHEIGHT]]\n"), "%s: usage on standard output" % arg)
        check("--version" in r.stdout and "-h, --help" in r.stdout, "%s: names every option" % arg)
        check(r.stderr == "", "%s: nothing on standard error (%r)" % (arg, r.stderr[:200]))
    r = subprocess.run([murv, "--version"], env=env, capture_output=True, text=True, timeout=10)
    check((r.returncode, r.stdout, r.stderr) == (0, "murv %s\n" % version, ""),
          "--version: \"murv %s\" and status 0 (got %r)" % (version, (r.returncode, r.stdout, r.stderr)))


def help_later_is_ignored(murv, root):
    """Only the first argument is an option: after --window, --help is
    ignored as every other argument is, and the game starts."""
    env = base_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy")
    out = tempfile.TemporaryFile()
    proc = subprocess.Popen([murv, "--window", "--help"], env=env, cwd=root, stdout=out, stderr=subprocess.DEVNULL)
    try:
        check(find_window(proc, by_pid=True) is not None, "--window --help: the game starts")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=10)
    out.seek(0)
    check(status == 0 and out.read() == b"", "--window --help: no usage, status 0 (got %s)" % status)


def no_sound_device(murv, root, shots):
    env = base_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="no-such-audio")
    game = start(murv, env, root)
    try:
        wid = find_window(game.proc, by_pid=True)
        check(wid is not None, "no sound device: a window titled Velk appears")
        if wid is not None:
            splash = wait_for(wid, os.path.join(shots, "no-sound.png"), logo_shows, 15, retry_errors=True)
            check(splash is not None, "no sound device: the splash shows")
    finally:
        status = game.stop()
    check(status == 0, "no sound device: SIGTERM ends the program with status 0 (got %s)" % status)
    lines = game.lines(ALSA)
    check(len(lines) == 1 and lines[0].startswith(AUDIO_WARNING) and len(lines[0]) > len(AUDIO_WARNING),
          "no sound device: one warning line with SDL's reason (%r)" % lines[:3])


def no_vsync(murv, root, shots):
    audio = tempfile.NamedTemporaryFile(suffix=".raw", delete=False).name
    env = base_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
    game = start(murv, env, root)
    status = None
    try:
        wid = find_window(game.proc, by_pid=True)
        check(wid is not None, "no vsync: a window titled Velk appears")
        if wid is None:
            return
        run("xdotool", "windowfocus", "--sync", wid)
        splash = wait_for(wid, os.path.join(shots, "no-vsync-splash.png"), logo_shows, 15, retry_errors=True)
        check(splash is not None, "no vsync: the splash shows")
        played = wait_for(wid, os.path.join(shots, "no-vsync-game.png"), plasma_shows, 40, retry_errors=True)
        check(played is not None, "no vsync: the game follows with its plasma")
        if played is not None:
            run("xdotool", "key", "Escape")
            status = game.proc.wait(timeout=10)
            check(status == 0, "no vsync: Escape ends the program with status 0 (got %s)" % status)
    finally:
        if status is None:
            game.stop()
        lines = game.lines(ALSA)
        check(len(lines) == 1 and lines[0].startswith(VSYNC_WARNING) and len(lines[0]) > len(VSYNC_WARNING),
              "no vsync: one warning line with SDL's reason (%r)" % lines[:3])
        samples = capture(audio)
        os.unlink(audio)
        check(len(samples) > 44100 * 2 and peak(samples) > 1000, "no vsync: the music is heard (peak %d)" % peak(samples))


def from_elsewhere(murv, assets, shots):
    """Lay the program out as an unpacked archive and as an install prefix."""
    top = tempfile.mkdtemp(prefix="velk-elsewhere-")
    try:
        layouts = {
            "beside the executable": ("unpacked/murv", "unpacked/assets"),
            "in PREFIX/share/velk": ("prefix/bin/murv", "prefix/share/velk/assets"),
        }
        cwd = os.path.join(top, "somewhere-else")
        os.makedirs(cwd)
        for what, (exe, data) in layouts.items():
            exe, data = os.path.join(top, exe), os.path.join(top, data)
            os.makedirs(os.path.dirname(exe), exist_ok=True)
            os.makedirs(os.path.dirname(data), exist_ok=True)
            # A copy, not a link: the program finds its folder through the
            # path of the running executable, links resolved.
            shutil.copy2(murv, exe)
            shutil.copytree(assets, data)
            audio = os.path.join(top, "out.raw")
            env = base_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
            game = start(exe, env, cwd)
            try:
                wid = find_window(game.proc, by_pid=True)
                check(wid is not None, "assets %s: a window titled Velk appears" % what)
                if wid is not None:
                    splash = wait_for(wid, os.path.join(shots, "elsewhere.png"), logo_shows, 15, retry_errors=True)
                    check(splash is not None, "assets %s: the splash shows" % what)
                    time.sleep(1)
            finally:
                status = game.stop()
            check(status == 0, "assets %s: status 0 (got %s)" % (what, status))
            check(game.lines(ALSA) == [], "assets %s: nothing on standard error (%r)" % (what, game.lines(ALSA)[:3]))
            samples = capture(audio)
            check(len(samples) > 44100 * 2 and peak(samples) > 1000,
                  "assets %s: the splash tune is heard (peak %d)" % (what, peak(samples)))
            os.unlink(audio)
            os.unlink(exe)
            shutil.rmtree(data)
    finally:
        shutil.rmtree(top)


def hold_display():
    """A connection kept open for the whole run.  An X server whose last
    client leaves resets itself and drops a connection that arrives
    meanwhile: each case's game ends just before the next one starts, and
    the next game would now and then find no X server."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    return xlib.XOpenDisplay(None)


def main():
    murv, version, assets, shots = sys.argv[1:5]
    os.makedirs(shots, exist_ok=True)
    root = os.path.dirname(os.path.abspath(assets))
    check(hold_display() is not None, "the X server in $DISPLAY answers")
    help_and_version(murv, version)
    help_later_is_ignored(murv, root)
    no_sound_device(murv, root, shots)
    from_elsewhere(murv, assets, shots)
    no_vsync(murv, root, shots)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
