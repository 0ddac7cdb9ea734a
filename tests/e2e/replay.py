#!/usr/bin/env python3
"""Watch recorded games with the real program, under the X server in $DISPLAY.

usage: replay.py MURV ART_DIR SHORT_REPLAY SCORE LONG_REPLAY SHOTS

- `murv --replay SHORT_REPLAY` opens straight on the game, never the splash,
  with the REPLAY mark in the top left corner; at the record's end the mark
  goes, the ten digits of SCORE show, and after a while the program exits
  with status 0, having written nothing to standard error (a playback that
  went apart from its record warns there) and no best score (how long the
  score stays is timed on a fake clock in tests/game/replay_test.cpp);
- the same with SHORT_REPLAY's link (`murv --share`) in its place;
- `murv --replay LONG_REPLAY` (a record lasting well over ten seconds) ends
  with status 0 when Escape is pressed while it plays, without its score.

The pictures are read back from screenshots through the art they are drawn
from (ART_DIR/replay.art, ART_DIR/digits.art): block by block, at the centre
of each block, where the scaled, linearly filtered texture has the block's
own colour.  Every wait has a generous deadline; only the splash's length
(about ten seconds) is leaned on, to tell it from an opening on the game.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import (Game, Shot, check, failures, find_window, game_env, logo_shows,  # noqa: E402
                      plasma_shows, poll, run)

W, H = 800, 600
OPENING_SECONDS = 8   # the game's first frame after the window appears; the splash alone lasts ten
PLAY_SECONDS = 60     # the short record lasts six seconds of steps, however slow the frames
END_HOLD = 3.0        # its score shows this long before the program exits (replay_test.cpp times it)
ESCAPE_SECONDS = 5    # from Escape to the program's end

# The art's letters that these pictures use, as a screenshot shows them.
PALETTE = {"k": (0x00, 0x00, 0x00), "K": (0x55, 0x55, 0x55), "C": (0x55, 0xFF, 0xFF), "w": (0xAA, 0xAA, 0xAA)}


def read_art(path):
    """{name: rows of letters} of every picture in an art file."""
    pictures, name, rows = {}, None, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("picture "):
                name, rows = line.split()[1], []
            elif line == "grid" or not line or line.startswith("#"):
                continue
            elif line == "end":
                pictures[name] = rows
                name, rows = None, None
            elif rows is not None:
                rows.append(line)
    return pictures


def blocks(grid, left, top, width, height):
    """(x, y, letter) of each block of `grid` drawn over the given pixels."""
    bw, bh = width / len(grid[0]), height / len(grid)
    return [(int(left + (c + 0.5) * bw), int(top + (r + 0.5) * bh), letter)
            for r, row in enumerate(grid) for c, letter in enumerate(row)]


def near(p, q, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))


def ndc_box(cx, cy, sx, sy):
    """The pixels (left, top, width, height) of a picture centred at (cx, cy)
    with half-sizes (sx, sy) in device units, y up."""
    return (cx - sx + 1) * W / 2, (1 - cy - sy) * H / 2, sx * W, sy * H


# The mark: at the BEST mark's height (half-height 0.05) and in proportion to
# its 312 x 88 pixels, 0.03 in from the top left corner.
MARK_SX = 0.12 * 312 / 216
MARK_BOX = ndc_box(-1 + 0.03 + MARK_SX, 1 - 0.03 - 0.05, MARK_SX, 0.05)


def mark_share(shot, mark):
    """The share of the mark's blocks that show in their own colour."""
    cells = blocks(mark, *MARK_BOX)
    return sum(near(shot.px(x, y), PALETTE[letter]) for x, y, letter in cells) / len(cells)


def mark_shows(shot, mark):
    return shot.w == W and mark_share(shot, mark) >= 0.9


def read_score(shot, digits):
    """The score's ten digits across the middle (place i centred at
    x = 0.1 i - 0.5, half-size 0.05) as a string, "?" for a place that is
    no digit; each block is lit (light grey) or dark."""
    text = ""
    for place in range(10):
        cells = blocks(digits["digits[0]"], *ndc_box(0.1 * place - 0.5, 0.0, 0.05, 0.05))
        lit = [sum(shot.px(x, y)) > 3 * 0x55 for x, y, _ in cells]
        found = "?"
        for d in range(10):
            letters = "".join(digits["digits[%d]" % d])
            if sum(l == (letter == "w") for l, letter in zip(lit, letters)) >= 0.97 * len(lit):
                found = str(d)
                break
        text += found
    return text


def screenshot(wid, shots, name):
    try:
        return Shot(wid, os.path.join(shots, name), timeout=10)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        return None  # a window between frames, or gone


def watch_to_the_end(murv, record, score, mark, digits, shots):
    data = tempfile.mkdtemp(prefix="data-", dir=os.environ["HOME"])
    env = game_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy", XDG_DATA_HOME=data)
    with Game(murv, "--replay", record, "--window", "%dx%d" % (W, H), env=env) as program:
        wid = find_window(program.proc, seconds=30)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        shown = time.time()

        # The game at once, with the mark; never the splash's logo on black.
        splash = []

        def opening():
            started = time.time()
            shot = screenshot(wid, shots, "replay.png")
            if shot is None:
                return None
            if not plasma_shows(shot):
                if logo_shows(shot):
                    splash.append(shot)
                return None
            return (shot, started) if mark_shows(shot, mark) else None
        game = poll(opening, OPENING_SECONDS, interval=0.2)
        check(game is not None, "the game and the REPLAY mark show within %d s of the window" % OPENING_SECONDS)
        check(not splash, "the splash never shows")
        if game is None:
            return
        print("     the mark shows by %.1f s after the window appeared; %.0f %% of its blocks in their colours"
              % (game[1] - shown, 100 * mark_share(game[0], mark)))

        # The record's end: its score as a game over shows it, the mark gone.
        expected = "%010d" % score

        def the_score():
            shot = screenshot(wid, shots, "replay-score.png")
            return shot if shot is not None and read_score(shot, digits) == expected else None
        over = poll(the_score, PLAY_SECONDS, interval=0.2)
        check(over is not None, "the score %s shows at the end" % expected)
        if over is None:
            return
        check(not mark_shows(over, mark), "the mark is gone with the score (%.0f %% of its blocks)"
              % (100 * mark_share(over, mark)))

        status = program.wait(END_HOLD + 20)
        check(status == 0, "the program exits with status 0 after the score (got %s)" % status)
    lines = program.lines()
    check(lines == [], "nothing on standard error: the playback kept to its record (%r)" % lines[:3])
    check(not os.path.exists(os.path.join(data, "velk", "best-score")), "watching saves no best score")


def escape_ends_it(murv, record, mark, shots):
    env = game_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy")
    with Game(murv, "--replay", record, "--window", "%dx%d" % (W, H), env=env) as program:
        wid = find_window(program.proc, seconds=30)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        run("xdotool", "windowfocus", "--sync", wid)

        def watching():
            shot = screenshot(wid, shots, "replay-escape.png")
            return shot if shot is not None and mark_shows(shot, mark) else None
        check(poll(watching, OPENING_SECONDS + 10, interval=0.2) is not None, "the long record plays with its mark")
        run("xdotool", "key", "Escape")
        pressed = time.time()
        status = program.wait(ESCAPE_SECONDS)
        check(status == 0, "Escape ends the playback with status 0 within %d s (got %s after %.1f s)"
              % (ESCAPE_SECONDS, status, time.time() - pressed))
    lines = program.lines()
    check(lines == [], "nothing on standard error (%r)" % lines[:3])


def main():
    murv, art, short, score, long, shots = sys.argv[1:7]
    os.makedirs(shots, exist_ok=True)
    mark = read_art(os.path.join(art, "replay.art"))["replay"]
    digits = read_art(os.path.join(art, "digits.art"))
    watch_to_the_end(murv, short, int(score), mark, digits, shots)
    # The same game as a link (murv --share), the whole URL: the same
    # opening, mark and score.
    link = subprocess.run([murv, "--share", short], capture_output=True, text=True, check=True).stdout.strip()
    watch_to_the_end(murv, "https://example.org/velk/" + link, int(score), mark, digits, shots)
    escape_ends_it(murv, long, mark, shots)


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
