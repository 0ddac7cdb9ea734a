#!/usr/bin/env python3
"""The idle cycle with the real program, under the X server in $DISPLAY.
usage: arcade.py MURV ART_DIR RECORD SCORE SHOTS
A data folder holds a top ten of two entries, KJB and ONE, each with RECORD
(a game of SCORE) as its game.  The program starts with the idle time set
short through its test hook (VELK_TEST_IDLE_MS); the adult stands until a
virus meets it, a game over of 0 that asks for no initials; then, left
alone on the score screen, the game shows the table alone (TOP TEN, its rows
read back through the font), then plays the first entry's game with the
REPLAY mark and "1. KJB" top right; a key starts a new game, which takes the
cycle off the screen; Escape ends the program with status 0.  The time from
the score's first frame to the table's is printed: one second's hold, the
idle time, and what the frames add.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import Game, check, failures, find_window, game_env, plasma_shows, poll, run  # noqa: E402
from replay import W, H, blocks, mark_shows, ndc_box, near, read_art, read_score, screenshot  # noqa: E402

IDLE_MS = 4000  # the table shows this long too: screenshots of a busy machine are slow
GAME_SECONDS = 180    # the splash, then a standing adult until a virus meets it
CYCLE_SECONDS = 40    # the hold, the idle time and the table's, with room for a slow machine
INK = {"W": (0xFF, 0xFF, 0xFF), "Y": (0xFF, 0xFF, 0x55)}
GLYPHS = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:-!?/()'<>^_"
ASPECT = 0.6  # a character's width over its height (text-node.h)


def read_text(shot, font, x, y, height, n, ink):
    """The n characters of a line centred at (x, y), `height` tall, read
    block by block against the font's glyphs in `ink` ("W" or "Y"); "?" for
    a cell that is no glyph."""
    cw = height * ASPECT
    text = ""
    for i in range(n):
        cx = x + (i - (n - 1) / 2) * cw
        cells = blocks(font["font[0]"], *ndc_box(cx, y, cw / 2, height / 2))
        lit = [near(shot.px(px, py), INK[ink], 60) for px, py, _ in cells]
        # The glyph that matches best (O and C differ in three blocks of 63),
        # if it matches nearly all.
        score, found = max((sum(l == (letter == "W") for l, letter in zip(lit, "".join(font["font[%d]" % g]))), c)
                           for g, c in enumerate(GLYPHS))
        text += found if score >= 0.95 * len(lit) else "?"
    return text


def table_file(record):
    """A top ten of two entries of `record`'s game (format 1)."""
    with open(record, "rb") as f:
        game = f.read()
    score = int([line for line in game.decode().splitlines() if line.startswith("score ")][0].split()[1])
    text = b"velk top ten 1\nlast ONE\n"
    for initials in ("KJB", "ONE"):
        text += b"entry %s %d 2026-12-18T08:00:00Z %d\n" % (initials.encode(), score, len(game)) + game
    return text + b"end\n"


def main():
    murv, art, record, score, shots = sys.argv[1:6]
    os.makedirs(shots, exist_ok=True)
    mark = read_art(os.path.join(art, "replay.art"))["replay"]
    digits = read_art(os.path.join(art, "digits.art"))
    font = read_art(os.path.join(art, "font.art"))
    env = game_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="dummy", VELK_TEST_IDLE_MS=str(IDLE_MS))
    folder = os.path.join(env["XDG_DATA_HOME"], "velk")
    os.makedirs(folder)
    with open(os.path.join(folder, "top-ten"), "wb") as f:
        f.write(table_file(record))
    with Game(murv, "--window", "%dx%d" % (W, H), env=env) as program:
        wid = find_window(program.proc, seconds=30)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        run("xdotool", "windowfocus", "--sync", wid)

        # A game over of 0: the score, and no initials asked.
        def score_zero():
            shot = screenshot(wid, shots, "arcade-score.png")
            return (shot, time.time()) if shot is not None and read_score(shot, digits) == "0" * 10 else None
        over = poll(score_zero, GAME_SECONDS, interval=0.1)
        check(over is not None, "a standing adult's game ends with the score 0000000000")
        if over is None:
            return

        # Left alone: the table alone, its title and rows.
        def table_alone():
            shot = screenshot(wid, shots, "arcade-table.png")
            if shot is None or read_text(shot, font, 0.0, 0.8, 0.12, 7, "Y") != "TOP TEN":
                return None
            return shot, time.time()
        table = poll(table_alone, CYCLE_SECONDS, interval=0.05)
        check(table is not None, "the table shows alone after the idle time")
        if table is None:
            return
        print("     from the score's first frame seen to the table's: %.2f s (a 1 s hold, %.1f s idle)"
              % (table[1] - over[1], IDLE_MS / 1000))
        row = " 1. KJB %10d" % int(score)
        got = read_text(table[0], font, 0.0, 0.56, 0.085, len(row), "W")
        check(got == row, "its first row reads %r (got %r)" % (row, got))
        row = " 2. ONE %10d" % int(score)
        got = read_text(table[0], font, 0.0, 0.56 - 0.12, 0.085, len(row), "W")
        check(got == row, "its second row reads %r (got %r)" % (row, got))

        # Then the first entry's game: the REPLAY mark and its rank and initials.
        label_height = 0.08
        label_x = 1 - label_height * ASPECT * (len("1. KJB") + 1) / 2

        def entry_plays():
            shot = screenshot(wid, shots, "arcade-entry.png")
            if shot is None or not mark_shows(shot, mark):
                return None
            return shot if read_text(shot, font, label_x, 0.92, label_height, 6, "W") == "1. KJB" else None
        playing = poll(entry_plays, CYCLE_SECONDS, interval=0.1)
        check(playing is not None, "the first entry's game plays with the REPLAY mark and 1. KJB")
        if playing is None:
            return

        # A key starts a new game: the mark and the label gone, the plasma.
        run("xdotool", "key", "x")

        def new_game():
            shot = screenshot(wid, shots, "arcade-new-game.png")
            if shot is None or mark_shows(shot, mark) or not plasma_shows(shot):
                return None
            return shot if read_text(shot, font, label_x, 0.92, label_height, 6, "W") != "1. KJB" else None
        check(poll(new_game, 10, interval=0.1) is not None, "a key starts a new game, the cycle gone")
        run("xdotool", "key", "Escape")
        check(program.wait(10) == 0, "Escape ends the program with status 0")
    lines = program.lines()
    check(lines == [], "nothing on standard error: the entry's game kept to its record (%r)" % lines[:3])


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
