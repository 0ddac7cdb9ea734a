#!/usr/bin/env python3
"""Long random play of the real game, with its resident memory sampled.

    xvfb-run -a -s "-screen 0 1280x720x24" \
        tools/memwatch.py MURV SECONDS OUT.csv [--malloc-stats] [--wrap CMD...]

Starts MURV in an 800x600 window (EGL, dummy audio, its own temporary
XDG_DATA_HOME; standard error to OUT.csv.stderr), then for SECONDS presses
keys as a restless player would: arrows and W A S D held for 0.1 to 1.5 s,
now and then P (pause) and Space or P (resume), and Return every few seconds
(a new game after a game over).  About once a second it writes a line to
OUT.csv: seconds since start, then resident KiB in all, in the malloc heap
([heap]), in anonymous executable mappings (code Mesa's llvmpipe compiles), in
other anonymous mappings (thread arenas, large blocks, stacks) and in files.
At the end it presses Escape and prints each at one minute and at the end, its
peak above the first and its least-squares slope from the first minute on, in
KiB a minute.  MEMWATCH_SEED picks the key sequence (default 1);
MEMWATCH_KEYS, a comma-separated list of xdotool key names, replaces the held
keys (e.g. "Left,Right": the adult crosses the viruses' paths more often, and
game overs come sooner).

With `--malloc-stats` gdb makes the game call glibc's malloc_stats() at one
minute and at the end: per arena, the bytes taken from the system and those in
use, in OUT.csv.stderr.  `--wrap` comes last: the rest of the line runs the
game, e.g. `--wrap heaptrack -o /tmp/velk` (the game's process is found from
its window, so a wrapper that forks is fine).

Run it from the repository root (the game finds its assets there).  Standard
library, xdotool and a running X server only; gdb for --malloc-stats.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

KEYS_HELD = ["Left", "Right", "Up", "Down", "a", "d", "w", "s"]


def xdo(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True).stdout


def find_window(seconds=300):
    deadline = time.time() + seconds
    while time.time() < deadline:
        for wid in xdo("search", "--name", "^Velk$").split():
            if xdo("getwindowname", wid).strip() == "Velk":
                return wid
        time.sleep(0.2)
    return None


COLUMNS = ["rss", "heap", "anon_x", "anon", "file"]


def resident(pid):
    """Resident KiB of the process by kind of mapping."""
    kb = dict.fromkeys(COLUMNS, 0)
    kind = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 5)
            if "-" in first[0] and len(first) >= 5 and ":" not in first[0]:
                perms = first[1]
                path = first[5].strip() if len(first) > 5 else ""
                if path == "[heap]":
                    kind = "heap"
                elif path == "" or path.startswith("["):
                    kind = "anon_x" if "x" in perms else "anon"
                else:
                    kind = "file"
            elif first[0] == "Rss:":
                kb[kind] += int(first[1])
                kb["rss"] += int(first[1])
    return kb


def malloc_stats(pid):
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (void)malloc_stats()"],
                   capture_output=True)


def slope(points):
    n = len(points)
    if n < 2:
        return 0.0
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    return sxy / sxx if sxx else 0.0


def main():
    murv, seconds, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    wrap = sys.argv[sys.argv.index("--wrap") + 1:] if "--wrap" in sys.argv else []
    data = tempfile.mkdtemp(prefix="velk-memwatch-")
    env = dict(os.environ, SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=data)
    err = open(out + ".stderr", "w")
    proc = subprocess.Popen(wrap + [murv, "--window"], env=env, stderr=err)
    stats = "--malloc-stats" in sys.argv
    wid = find_window()
    if wid is None:
        sys.exit("no window titled Velk")
    pid = int(xdo("getwindowpid", wid))
    xdo("windowfocus", "--sync", wid)
    rng = random.Random(int(os.environ.get("MEMWATCH_SEED", "1")))
    held = os.environ.get("MEMWATCH_KEYS", ",".join(KEYS_HELD)).split(",")
    start = time.time()
    next_sample = start
    next_return = start + 12  # past the splash
    rows = []
    with open(out, "w") as f:
        f.write("t," + ",".join(COLUMNS) + "\n")
        stats_due = stats
        while time.time() - start < seconds:
            now = time.time()
            if now >= next_sample:
                if proc.poll() is not None:
                    sys.exit("the game ended (status %s)" % proc.returncode)
                kb = resident(pid)
                rows.append([now - start] + [kb[c] for c in COLUMNS])
                f.write("%.1f," % rows[-1][0] + ",".join(str(v) for v in rows[-1][1:]) + "\n")
                if stats_due and now - start >= 60:
                    stats_due = False
                    malloc_stats(pid)
                f.flush()
                next_sample += 1
            if now >= next_return:
                xdo("key", "Return")
                next_return = now + rng.uniform(2, 5)
            r = rng.random()
            if r < 0.03:
                xdo("key", "p")
                time.sleep(rng.uniform(0.2, 1.0))
                xdo("key", "space" if rng.random() < 0.5 else "p")
            else:
                key = rng.choice(held)
                xdo("keydown", key)
                time.sleep(rng.uniform(0.1, 1.5))
                xdo("keyup", key)
    if stats:
        malloc_stats(pid)
    xdo("key", "Escape")
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
    subprocess.run(["rm", "-rf", data])
    after = [r for r in rows if r[0] >= 60]
    if after:
        print("KiB      at 60 s    at end    change  peak-start  slope/min")
        for i, c in enumerate(COLUMNS, 1):
            print("%-7s %8d  %8d  %+8d  %+8d  %+9.1f" %
                  (c, after[0][i], after[-1][i], after[-1][i] - after[0][i],
                   max(r[i] for r in after) - after[0][i], 60 * slope([(r[0], r[i]) for r in after])))


if __name__ == "__main__":
    main()
