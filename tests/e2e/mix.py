#!/usr/bin/env python3
"""Play the real game until a game over and listen to the mix it made.

Starts murv in a small window under the X server in $DISPLAY with SDL's disk
audio driver, waits for the game after the splash, walks the adult about with
real key events (picking up and delivering babies, meeting viruses) until the
score of a game over shows, lets the effects ring out and ends the program
with SIGTERM.  The captured stream (44100 Hz, 16-bit, stereo) must be heard
and must never reach full scale: effects over the game tune do not clip, and
keep the 1 dB of room the assets and channel volumes are set to leave.
Nothing here depends on exact timing; every wait has a generous deadline.
Usage: mix.py MURV [KEEP_DIR]   (KEEP_DIR keeps the capture and a screenshot)
"""
import math
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from velk_e2e import Game, Shot, capture, check, failures, find_window, game_env, peak, plasma_shows, run  # noqa: E402

W, H = 320, 240
SPLASH_SECONDS = 40      # the splash takes about 10.5 s; a loaded machine is slower
PLAY_SECONDS = 150       # viruses meet a wandering adult long before this
MIN_PLAY_SECONDS = 20    # and more games, more effects, until at least this
RING_OUT_SECONDS = 1.5   # the longest effect lasts 0.9 s


def score_shows(image):
    """A game over: the ten digits, grey on black, cover a band across the
    middle where the plasma is otherwise all colours."""
    w, h = image.w, image.h
    band = image.box(w * 3 // 10, h // 2 - 3, w * 7 // 10, h // 2 + 3)
    grey = sum(1 for r, g, b in band if r == g == b)
    return grey >= 0.9 * len(band)


# Each step holds one direction, so the adult wanders in a widening square
# that sweeps most of the screen: it picks babies up, carries them to the
# edges and walks into viruses.  A key also starts the next game after one.
WALK = ["Right", "Up", "Left", "Left", "Down", "Down", "Right", "Right", "Right", "Up", "Up", "Up",
        "Left", "Left", "Left", "Left", "Down", "Down", "Down", "Down"]


def main():
    murv = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp()
    audio = os.path.join(work, "out.raw")
    picture = os.path.join(work, "shot.png")
    env = game_env(SDL_VIDEO_X11_FORCE_EGL="1", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
    program = Game(murv, "--window", "%dx%d" % (W, H), env=env, keep_stderr=False)
    proc = program.proc
    over = None
    try:
        wid = find_window(proc, seconds=30)
        check(wid is not None, "a window titled Velk appears")
        if wid is None:
            return
        run("xdotool", "windowfocus", "--sync", wid)

        deadline = time.time() + SPLASH_SECONDS
        playing = False
        while time.time() < deadline and not playing:
            playing = plasma_shows(Shot(wid, picture))
            time.sleep(0.25)
        check(playing, "the game starts after the splash")
        if not playing:
            return

        start = time.time()
        step = games_over = 0
        shown = False
        while proc.poll() is None and time.time() < start + PLAY_SECONDS:
            if games_over and time.time() > start + MIN_PLAY_SECONDS:
                break
            key = WALK[step % len(WALK)]
            step += 1
            run("xdotool", "keydown", key)
            time.sleep(0.35)
            run("xdotool", "keyup", key)
            image = Shot(wid, picture)
            # The score stays until a key starts the next game, so count
            # each showing once.
            now = score_shows(image)
            if now and not shown:
                games_over += 1
                over = image
            shown = now
        check(over is not None, "a game over shows its score (%d in %d walks)" % (games_over, step))
        time.sleep(RING_OUT_SECONDS)
        check(proc.poll() is None, "the game still runs")
        status = program.stop(15)
        check(status == 0, "SIGTERM ends the program with status 0 (got %s)" % status)
    finally:
        program.end()
        samples = capture(audio, missing_ok=True)
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in (audio, picture):
                if os.path.exists(path):
                    shutil.copy(path, keep)
        shutil.rmtree(work)

    seconds = len(samples) / 2 / 44100
    loudest = peak(samples)
    full = sum(1 for s in samples if s >= 32767 or s <= -32767)
    rms = math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0

    def dbfs(v):
        return 20 * math.log10(v / 32768) if v > 0 else float("-inf")

    print("capture: %.1f s, peak %d (%.2f dBFS), rms %.2f dBFS, %d samples at full scale"
          % (seconds, loudest, dbfs(loudest), dbfs(rms), full), flush=True)
    # The last seconds come from the game, well after the splash's tune.
    game_peak = peak(samples[-5 * 44100 * 2:])
    check(seconds > 15 and loudest > 1000, "the splash and the game are heard")
    check(game_peak > 1000, "the game's last seconds are heard (peak %d)" % game_peak)
    check(loudest < 32767, "no sample of the mix reaches full scale (peak %d)" % loudest)
    # The tune's peak and all four effects' peaks, one of each kind at most at
    # once, add up to less than -1 dBFS (tests/art/mix_test.cpp); a game keeps
    # within it.
    check(dbfs(loudest) <= -1.0, "the mix keeps 1 dB of room (%.2f dBFS)" % dbfs(loudest))


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
