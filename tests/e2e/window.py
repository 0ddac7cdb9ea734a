#!/usr/bin/env python3
"""The window as a player meets it, on an X server of its own with a window manager.

Starts Xvfb (1280x720) and tiny-wm, then the real game full screen, and checks:
F11 and Alt+Enter switch the window from the screen's size to 800x600
(centred) and back, with the picture filling the window each time, and P
pressed right after each switch pauses the game (tiny-wm moves the focus
away and back during a switch, which must not pause it by itself); a window
the player moved and resized comes back there from full screen; P pauses
(two screenshots a second apart identical, the process near idle), P again
and the game moves; focusing another window (xlogo) pauses it, Space
resumes; Escape quits with status 0.  A damaged best-score file gives one
warning and nothing else on standard error.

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
MURV_SWITCH_S = 2.5  # beyond the time in which a switch's focus changes count as its own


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


def place(wid, env):
    """Where the window lies and how big it is: x, y, width, height."""
    out = run("xdotool", "getwindowgeometry", "--shell", wid, env=env)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def focused(wid, env):
    try:
        return run("xdotool", "getwindowfocus", env=env).strip() == wid
    except subprocess.CalledProcessError:
        return False  # the focus is on no window of a client (the root)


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

        # The pause panel shows: its light grey frame's top edge, above the middle.
        def paused(shot):
            return shot.px(shot.w // 2, int((1 - 0.11) / 2 * shot.h)) == (0xAA, 0xAA, 0xAA)

        def score_shows(shot):
            row = [shot.px(x, shot.h // 2) for x in range(shot.w * 3 // 10, shot.w * 7 // 10)]
            return sum(p in ((0, 0, 0), (0xAA, 0xAA, 0xAA)) for p in row) > len(row) * 0.9

        def play_again():
            # Once the score's second is over, Return starts a new game (P
            # does not: it may be meant for a pause).
            time.sleep(1.2)
            run("xdotool", "key", "Return", env=env)
            wait_for(wid, os.path.join(shots, "again.png"), lambda s: not score_shows(s), 10, env=env, interval=0.1)

        def p_after_switch(name):
            """P right after a switch, once the window manager has given the
            focus back: the game pauses (the switch's own focus changes did
            not pause it, or P would resume it), stays paused once those
            changes are over, and P resumes it.  None when the game had ended
            before P (a slow machine gives the viruses time)."""
            poll(lambda: focused(wid, env), 5, interval=0.02)
            run("xdotool", "key", "p", env=env)
            path = os.path.join(shots, "switch-p-%s.png" % name)
            # A loaded machine may take seconds to draw a full-screen frame.
            shot = wait_for(wid, path, lambda s: paused(s) or score_shows(s), 30, env=env, interval=0.1)
            if shot is None or not paused(shot):
                if shot is not None and score_shows(shot):
                    print("     %s: the game had ended before P; played again" % name, flush=True)
                    play_again()
                    return None
                return False
            time.sleep(MURV_SWITCH_S)  # the switch's focus changes are over
            still = paused(Shot(wid, path, env=env))
            run("xdotool", "key", "p", env=env)
            wait_for(wid, path, lambda s: not paused(s), 30, env=env, interval=0.1)
            return still

        switch_pauses = []
        for keys in (["F11"], ["alt+Return"]):
            for size in (WINDOW, SCREEN):
                run("xdotool", "key", *keys, env=env)
                got = poll(lambda: geometry(wid, env) == size and geometry(wid, env), 10)
                check(got is not None, "%s: the window becomes %dx%d (is %dx%d)" % ((keys[0],) + size + geometry(wid, env)))
                if size == WINDOW:
                    centred = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2) + WINDOW
                    check(place(wid, env) == centred, "%s: a window that started full screen comes back centred "
                          "(%d,%d %dx%d)" % ((keys[0],) + place(wid, env)))
                name = os.path.join(shots, "window-%s-%dx%d.png" % (keys[0], size[0], size[1]))
                shot = wait_for(wid, name, lambda s: (s.w, s.h) == size and plasma_shows(s), 10, env=env, interval=0.1)
                check(shot is not None, "%s: the picture fills the %dx%d window (viewport followed)" % ((keys[0],) + size))
                result = p_after_switch("%s-%dx%d" % ((keys[0],) + size))
                if result is not None:
                    switch_pauses.append(result)
                    check(result, "%s to %dx%d, then P: the game pauses and stays paused" % ((keys[0],) + size))
        check(len(switch_pauses) > 0, "P was tried after at least one switch (%d of 4)" % len(switch_pauses))
        check(game.poll() is None, "the game kept running through the switches")

        # A window the player moved and resized comes back there from full screen.
        run("xdotool", "key", "F11", env=env)
        # The whole switch, its move as well as its size: a move the game asks
        # for after the size has come would undo the player's own.
        centred = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2) + WINDOW
        poll(lambda: place(wid, env) == centred, 10)
        time.sleep(MURV_SWITCH_S)
        moved = (100, 80, 640, 400)
        run("xdotool", "windowsize", wid, str(moved[2]), str(moved[3]), env=env)
        run("xdotool", "windowmove", wid, str(moved[0]), str(moved[1]), env=env)
        check(poll(lambda: place(wid, env) == moved, 5) is not None, "the window moved and resized (%d,%d %dx%d)"
              % place(wid, env))
        time.sleep(0.5)  # the game hears of it
        run("xdotool", "key", "F11", env=env)
        check(poll(lambda: geometry(wid, env) == SCREEN, 10) is not None, "F11: full screen again")
        time.sleep(0.5)
        run("xdotool", "key", "F11", env=env)
        check(poll(lambda: place(wid, env) == moved, 10) is not None,
              "F11: back at the place and size the player gave it (%d,%d %dx%d)" % place(wid, env))
        run("xdotool", "key", "F11", env=env)
        check(poll(lambda: geometry(wid, env) == SCREEN, 10) is not None, "F11: full screen for the rest")
        time.sleep(MURV_SWITCH_S)  # the switch's focus changes are over

        # Pause with P: the picture stands still and the process idles.  The
        # game may have ended meanwhile (a slow machine gives the viruses
        # time): play again and press P until the pause panel shows.
        def pause_by_p():
            for attempt in range(4):
                run("xdotool", "key", "p", env=env)
                deadline = time.time() + 20
                while time.time() < deadline:
                    shot = Shot(wid, os.path.join(shots, "pausing.png"), env=env)
                    if paused(shot):
                        return True
                    if score_shows(shot):
                        break
                    time.sleep(0.1)
                play_again()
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
