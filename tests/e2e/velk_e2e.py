"""What the end-to-end scripts share: counted checks, running tools,
starting the game and making sure it ends (Game), screenshots of a window
read back as pixels, finding the game's window, and listening to what SDL's
disk audio driver captured.  Standard library only.

A script imports it from this folder (tests/e2e is on sys.path when a script
here runs; others put it there) after `sys.dont_write_bytecode = True`, so
that no __pycache__ lands in the source tree, and ends with
`sys.exit(1 if failures else 0)`.

Importing it gives the script a temporary home of its own (HOME and the XDG
folders inside it), removed when the script exits: the games and tools it
starts write nothing to the user's home (a best score, SDL's and Mesa's
caches), and nothing there (a damaged best score, a player's controller
mappings) changes what they do.  `game_env` gives each game a data folder of
its own besides, so no game reads another's best score.
"""
import array
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The disk audio driver's capture: 44100 Hz, signed 16-bit little endian, stereo.
RATE = 44100
CHANNELS = 2

failures = []


def _enter_own_home():
    home = tempfile.mkdtemp(prefix="velk-e2e-home-")
    atexit.register(shutil.rmtree, home, ignore_errors=True)
    # X clients find the display's key under HOME unless told where it is.
    xauthority = os.path.expanduser("~/.Xauthority")
    if "XAUTHORITY" not in os.environ and os.path.isfile(xauthority):
        os.environ["XAUTHORITY"] = xauthority
    os.environ["HOME"] = home
    for variable, folder in (("XDG_DATA_HOME", ".local/share"), ("XDG_STATE_HOME", ".local/state"),
                             ("XDG_CONFIG_HOME", ".config"), ("XDG_CACHE_HOME", ".cache")):
        os.environ[variable] = os.path.join(home, folder)
        os.makedirs(os.environ[variable])
    return home


HOME = _enter_own_home()


def game_env(base=None, **extra):
    """The environment to start a game in: `base` (by default the script's
    own) with `extra`, and, unless `extra` names one, a new empty
    XDG_DATA_HOME inside the script's home."""
    env = dict(os.environ if base is None else base, **extra)
    if "XDG_DATA_HOME" not in extra:
        env["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="data-", dir=HOME)
    return env


def check(cond, what):
    """Print one result line; a failed one is counted in `failures`."""
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def run(*cmd, env=None, cwd=None, timeout=None, checked=False):
    """A tool's standard output.  A tool that fails raises CalledProcessError,
    or with `checked` shows its output and counts as a failed check."""
    proc = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        if not checked:
            raise subprocess.CalledProcessError(proc.returncode, cmd, proc.stdout, proc.stderr)
        sys.stdout.write(proc.stdout + proc.stderr)
        check(False, "%s exits with status 0 (got %d)" % (" ".join(cmd), proc.returncode))
    return proc.stdout


class Shot:
    """A screenshot of a window, read back as RGB rows.

    By default a failed screenshot raises; with `missing_ok` (a window that
    went away) it leaves an empty picture instead.  `timeout` bounds each of
    the two tools, so a vanished window cannot hang the test."""

    def __init__(self, wid, path, env=None, timeout=None, missing_ok=False):
        self.w, self.h, self.data, self.path = 0, 0, b"", path
        try:
            run("import", "-window", wid, path, env=env, timeout=timeout)
            ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True,
                                 env=env, timeout=timeout).stdout
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            if not missing_ok:
                raise
            return
        parts = ppm.split(maxsplit=4)
        self.w, self.h = int(parts[1]), int(parts[2])
        self.data = parts[4]

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def box(self, x0, y0, x1, y1):
        return [self.px(x, y) for y in range(y0, y1) for x in range(x0, x1)]

    def lit(self, y0, y1):
        """The share of pixels in rows y0 to y1 that are not black."""
        rows = self.data[y0 * self.w * 3:y1 * self.w * 3]
        pixels = [rows[i:i + 3] for i in range(0, len(rows), 3)]
        return sum(p != b"\0\0\0" for p in pixels) / max(1, len(pixels))


def logo_shows(shot):
    """The splash: the logo lights the middle band of the window."""
    return any(p != (0, 0, 0) for p in shot.box(0, shot.h * 3 // 8, shot.w, shot.h * 5 // 8))


def plasma_shows(shot):
    """The game is on: the plasma colours all four corners."""
    corners = [shot.px(2, 2), shot.px(shot.w - 3, 2), shot.px(2, shot.h - 3), shot.px(shot.w - 3, shot.h - 3)]
    return all(p != (0, 0, 0) for p in corners)


def poll(probe, seconds, interval=0.1):
    """The first true value `probe` gives within `seconds`, or None."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(interval)
    return None


def wait_for(wid, path, predicate, seconds, env=None, interval=0.25, retry_errors=False):
    """The first screenshot within `seconds` that satisfies `predicate`, or
    None.  With `retry_errors` a screenshot that fails (a window between
    frames of its mapping) is taken again rather than raising."""
    def probe():
        try:
            shot = Shot(wid, path, env=env)
        except subprocess.CalledProcessError:
            if not retry_errors:
                raise
            return None
        return shot if predicate(shot) else None
    return poll(probe, seconds, interval)


def find_window(proc=None, name="Velk", seconds=20, env=None, by_pid=False, interval=0.2):
    """The window titled exactly `name` (of `proc` only, with `by_pid`), or
    None when none appears within `seconds` or `proc` ends first."""
    search = ["--pid", str(proc.pid)] if by_pid else ["--name", "^%s$" % name]
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc is not None and proc.poll() is not None:
            return None
        out = subprocess.run(["xdotool", "search"] + search, capture_output=True, text=True, env=env).stdout
        for wid in out.split():
            # xdotool matches without regard to case: compare the title exactly.
            title = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True, env=env).stdout
            if title.strip() == name:
                return wid
        time.sleep(interval)
    return None


def our_lines(text, also=()):
    """Standard error without the two "CRITICAL:" lines SDL's disk driver
    writes itself (and lines starting with any of `also`)."""
    drop = ("CRITICAL:",) + tuple(also)
    return [l for l in text.splitlines() if not l.startswith(drop)]


class Game:
    """The program started as a player would: `Game(murv, *args, env=...,
    cwd=...)` runs `murv args` in `env` (game_env's) from `cwd`, with its
    standard error kept (or dropped, with `keep_stderr=False`).  `proc` is
    the process.  Used as a context manager, leaving the block ends a program
    still running (killed, then waited for), whatever happened in it, so a
    failed check never leaves a game behind."""

    def __init__(self, murv, *args, env=None, cwd=None, keep_stderr=True):
        self._err = tempfile.TemporaryFile() if keep_stderr else None
        self.proc = subprocess.Popen([murv] + list(args), env=env, cwd=cwd,
                                     stderr=self._err if keep_stderr else subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.end()
        return False

    def end(self):
        """Kill the program if it still runs, and wait for it."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def wait(self, seconds):
        """The exit status once the program ends within `seconds`, else None
        (it runs on)."""
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, seconds=10):
        """SIGTERM, which SDL turns into a quit event; the exit status, or
        None when the program had to be killed after `seconds`."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = self.wait(seconds)
        if status is None:
            self.end()
        return status

    def lines(self, also=()):
        """What it wrote to standard error so far, as our_lines gives it."""
        self._err.seek(0)
        return our_lines(self._err.read().decode(errors="replace"), also)


def capture(path, missing_ok=False):
    """The samples of a disk audio capture (one still being written is read
    up to its last whole sample); an empty one if it is missing and
    `missing_ok`."""
    samples = array.array("h")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        if not missing_ok:
            raise
        return samples
    samples.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def peak(samples):
    return max((abs(s) for s in samples), default=0)


def heard(path):
    """Seconds of sound captured so far and their peak."""
    samples = capture(path, missing_ok=True)
    return len(samples) / (RATE * CHANNELS), peak(samples)
