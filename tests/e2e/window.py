#!/usr/bin/env python3
"""The window as a player meets it, on an X server of its own with a window manager.

Starts Xvfb (1280x720) and tiny-wm, then the real game full screen, and checks:
F11 and Alt+Enter switch the window from the screen's size to 800x600 and
back, with the picture filling the window each time; P pauses (two
screenshots a second apart identical, the process near idle), P again and
the game moves; focusing another window (xlogo) pauses it, Space resumes;
Escape quits with status 0.  A damaged best-score file gives one warning and
nothing else on standard error.

Arguments: the murv program, the tiny-wm program, a folder for screenshots.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import Shot, check, failures, find_window, plasma_shows, poll, run, wait_for  # noqa: E402

SCREEN = (1280, 720)
WINDOW = (800, 600)


def start_xvfb():
    """A fresh X server on a free display, so the window manager disturbs no other test."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def geometry(wid, env):
    out = run("xdotool", "getwindowgeometry", "--shell", wid, env=env)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks


def main():
    murv, wm, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    xvfb, display = start_xvfb()
    data_home = tempfile.mkdtemp(prefix="velk-window-")
    env = dict(os.environ, DISPLAY=display, SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy",
               XDG_DATA_HOME=data_home)
    env.pop("XAUTHORITY", None)
    # A damaged best-score file: one warning, and the game runs as ever.
    os.makedirs(os.path.join(data_home, "velk"))
    best_file = os.path.join(data_home, "velk", "best-score")
    with open(best_file, "w") as f:
        f.write("velk best score 1\nlots\n")
    procs = [xvfb]
    err = tempfile.TemporaryFile()
    try:
        procs.append(subprocess.Popen([wm], env=env))
        time.sleep(0.5)
        game = subprocess.Popen([murv], env=env, stderr=err)
        procs.append(game)
        wid = find_window(game, env=env, interval=0.1)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        check(poll(lambda: geometry(wid, env) == SCREEN, 5) is not None,
              "started full screen, the window covers the screen (%dx%d)" % geometry(wid, env))

        # The game begins about ten seconds in; the plasma then fills the window.
        path = os.path.join(shots, "window.png")
        check(wait_for(wid, path, plasma_shows, 30, env=env, interval=0.1) is not None, "the game fills the screen")

        for keys in (["F11"], ["alt+Return"]):
            for size in (WINDOW, SCREEN):
                run("xdotool", "key", *keys, env=env)
                got = poll(lambda: geometry(wid, env) == size and geometry(wid, env), 10)
                check(got is not None, "%s: the window becomes %dx%d (is %dx%d)" % ((keys[0],) + size + geometry(wid, env)))
                name = os.path.join(shots, "window-%s-%dx%d.png" % (keys[0], size[0], size[1]))
                shot = wait_for(wid, name, lambda s: (s.w, s.h) == size and plasma_shows(s), 10, env=env, interval=0.1)
                check(shot is not None, "%s: the picture fills the %dx%d window (viewport followed)" % ((keys[0],) + size))
        check(game.poll() is None, "the game kept running through the switches")

        # Pause with P: the picture stands still and the process idles.  The
        # game may have ended meanwhile (a slow machine gives the viruses
        # time), and P then starts a new one: press again until the pause
        # panel shows (its light grey frame's top edge, above the middle).
        def paused(shot):
            return shot.px(shot.w // 2, int((1 - 0.11) / 2 * shot.h)) == (0xAA, 0xAA, 0xAA)

        def score_shows(shot):
            row = [shot.px(x, shot.h // 2) for x in range(shot.w * 3 // 10, shot.w * 7 // 10)]
            return sum(p in ((0, 0, 0), (0xAA, 0xAA, 0xAA)) for p in row) > len(row) * 0.9

        def pause_by_p():
            # A full-screen switch or a new window may have taken the focus
            # for a moment, which pauses the game by itself: P would then
            # resume it.  Space only ever resumes, so the game is running
            # before P is pressed.
            if paused(Shot(wid, os.path.join(shots, "pausing.png"), env=env)):
                run("xdotool", "key", "space", env=env)
                wait_for(wid, os.path.join(shots, "pausing.png"), lambda s: not paused(s), 10, env=env, interval=0.1)
            keys = ["p"]
            for attempt in range(4):
                run("xdotool", "key", *keys, env=env)
                deadline = time.time() + 20
                while time.time() < deadline:
                    shot = Shot(wid, os.path.join(shots, "pausing.png"), env=env)
                    if paused(shot):
                        return True
                    if score_shows(shot):
                        break
                    time.sleep(0.1)
                # The game had ended: once the score's second is over, the
                # first P starts a new game and the second pauses it.
                time.sleep(1.2)
                keys = ["p", "p"]
            return False

        check(pause_by_p(), "P shows the pause panel")
        time.sleep(0.5)
        a = Shot(wid, os.path.join(shots, "paused-a.png"), env=env)
        t0, c0 = time.time(), cpu_ticks(game.pid)
        time.sleep(2.0)
        c1, t1 = cpu_ticks(game.pid), time.time()
        b = Shot(wid, os.path.join(shots, "paused-b.png"), env=env)
        check(a.data == b.data, "paused: two screenshots two seconds apart are identical")
        cpu = (c1 - c0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)
        print("     paused CPU: %.2f%% of one core" % (100 * cpu), flush=True)
        check(cpu < 0.05, "paused: the process is near idle (%.2f%% of a core)" % (100 * cpu))

        run("xdotool", "key", "p", env=env)
        c = wait_for(wid, os.path.join(shots, "resumed.png"), lambda s: not paused(s) and s.data != b.data, 30,
                     env=env, interval=0.1)
        check(c is not None, "P again: the game moves")

        # Another window takes the focus: the game pauses, stays paused when
        # it gets the focus back, and Space resumes it.  Each step is taken
        # at once after a pause or a resume, so that the game is surely in
        # play when the focus goes (a slow machine may otherwise let it end).
        check(pause_by_p(), "paused again before another window opens")
        logo = subprocess.Popen(["xlogo"], env=env)
        procs.append(logo)
        lid = find_window(name="xlogo", env=env, interval=0.1)
        check(lid is not None, "xlogo appears")
        if lid is not None:
            run("xdotool", "windowactivate", "--sync", wid, env=env)
            run("xdotool", "key", "p", env=env)  # resumed, and at once:
            run("xdotool", "windowactivate", "--sync", lid, env=env)
            e = wait_for(wid, os.path.join(shots, "unfocused-a.png"), paused, 30, env=env, interval=0.1)
            check(e is not None, "another window focused: the game pauses")
            time.sleep(1.0)
            f = Shot(wid, os.path.join(shots, "unfocused-b.png"), env=env)
            # xlogo lies over the top left corner and may still be drawing
            # itself: compare the lower half, which it does not reach.
            half = lambda shot: shot.data[len(shot.data) // 2:]
            check(e is not None and half(e) == half(f), "unfocused: the picture stands still")
            run("xdotool", "windowactivate", "--sync", wid, env=env)
            time.sleep(0.5)  # the uncovered window repaints its paused picture
            g0 = Shot(wid, os.path.join(shots, "refocused-a.png"), env=env)
            time.sleep(1.0)
            g = Shot(wid, os.path.join(shots, "refocused.png"), env=env)
            check(paused(g) and g.data == g0.data, "focused again: still paused")
            run("xdotool", "key", "space", env=env)
            h = wait_for(wid, os.path.join(shots, "space.png"), lambda s: not paused(s) and s.data != g.data, 30,
                         env=env, interval=0.1)
            check(h is not None, "Space resumes")

        run("xdotool", "key", "Escape", env=env)
        try:
            status = game.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, "Escape ends the program with status 0 (got %s)" % status)
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
    err.seek(0)
    lines = err.read().decode(errors="replace").splitlines()
    warning = 'Warning: Ignoring a damaged best score file "%s"' % best_file
    check(lines == [warning], "one warning for the damaged best score, nothing else on standard error (%r)" % lines[:3])
    subprocess.run(["rm", "-rf", data_home])


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
