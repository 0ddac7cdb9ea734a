#!/usr/bin/env python3
"""Play the real game as a player would, under the X server in $DISPLAY.

Starts murv in a window with SDL's disk audio driver, takes screenshots of the
splash and of the game, holds the right arrow key and checks that the adult
moved, presses Escape and checks the exit status, standard error and that the
game was heard.  Screenshots are kept in the folder given as second argument.
"""
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import (Game, Shot, capture, check, failures, find_window, game_env, logo_shows,  # noqa: E402
                      peak, plasma_shows, run, wait_for)

# The 16 colours the sprites are drawn in.
CGA = {
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
}
W, H = 800, 600


def palette_share(pixels):
    return sum(p in CGA and p != (0, 0, 0) for p in pixels) / len(pixels)


def palette_centroid_x(shot, y0, y1):
    xs = [x for y in range(y0, y1) for x in range(shot.w) if shot.px(x, y) in CGA and shot.px(x, y) != (0, 0, 0)]
    return sum(xs) / len(xs) if xs else -1


def main():
    murv, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    audio = tempfile.NamedTemporaryFile(suffix=".raw", delete=False).name
    env = game_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
    with Game(murv, "--window", "%dx%d" % (W, H), env=env) as program:
        wid = find_window(program.proc)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        run("xdotool", "windowfocus", "--sync", wid)

        # The splash: the logo fading in across the middle, black elsewhere.
        splash = wait_for(wid, os.path.join(shots, "splash.png"), logo_shows, 10)
        check(splash is not None, "the splash logo shows in the middle band")
        if splash is not None:
            check((splash.w, splash.h) == (W, H), "the window is %dx%d" % (W, H))
            check(all(p == (0, 0, 0) for p in splash.box(0, 0, W, H // 4)), "the splash is black above the logo")

        # The game, about ten seconds later: plasma everywhere, the adult at
        # the centre.
        game = wait_for(wid, os.path.join(shots, "game.png"), plasma_shows, 30)
        check(game is not None, "the plasma background fills the window")
        if game is None:
            return
        # The adult's sprite is 0.14 wide and high in device units: half of
        # that each way from the centre, in pixels.
        aw, ah = int(0.035 * W), int(0.035 * H)
        centre = game.box(W // 2 - aw, H // 2 - ah, W // 2 + aw, H // 2 + ah)
        check(palette_share(centre) > 0.25, "the adult stands at the centre (%.2f)" % palette_share(centre))
        before = palette_centroid_x(game, H // 2 - ah, H // 2 + ah)

        # Hold the right arrow: the adult walks right.  How far it gets in
        # 0.3 s depends on how much of a loaded machine the game gets, so a
        # short walk is held again, a few times at most; each hold is short
        # enough that the adult cannot reach the edge of the window in it.
        for _ in range(5):
            run("xdotool", "keydown", "Right")
            time.sleep(0.3)
            run("xdotool", "keyup", "Right")
            time.sleep(0.2)
            moved = Shot(wid, os.path.join(shots, "moved.png"))
            after = palette_centroid_x(moved, H // 2 - ah, H // 2 + ah)
            if after > before + 40 or after < before:
                break
        check(after > before + 40, "holding Right moves the adult right (%.0f -> %.0f)" % (before, after))

        run("xdotool", "key", "Escape")
        status = program.wait(10)
        check(status == 0, "Escape ends the program with status 0 (got %s)" % status)
    lines = program.lines()
    check(lines == [], "nothing on standard error (%r)" % lines[:3])

    samples = capture(audio)
    os.unlink(audio)
    loudest = peak(samples)
    check(len(samples) > 44100 * 2 * 5 and loudest > 1000, "the game is heard (peak %d)" % loudest)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
