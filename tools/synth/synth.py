#!/usr/bin/env python3
"""The game's small synthesiser: renders a text score to a 16-bit WAV file.

Python 3 standard library only.  It is not part of the game's build:
tools/synth/make-assets.sh runs it to remake the files under assets/, which
are committed.

A score (see scores/*.score) is a list of lines; '#' after a space or at the
start of a line starts a comment (so C#4 is a note).

    tempo 150                 quarter notes per minute
    channels 2                1 (mono) or 2 (stereo)
    peak -6                   the loudest sample ends up at this level, in dBFS
    limit 5                   a look-ahead limiter first holds the loudest
                              moments 5 dB down, so the piece is louder for
                              the same peak (the game mixes the tune and
                              effects at fixed levels and must not clip)
    loop                      the piece repeats end to start: tails that ring
                              past the end are folded onto the start, and the
                              piece is exactly as long as its patterns
    cut 10                    end the piece at 10 s, fading out over its last 0.25 s
    echo 0.3 0.25             a stereo echo: delay (s) and feedback; voices
                              send to it with their 'echo' amount

    instrument NAME WAVE [key value ...]
        WAVE: square, triangle, saw, sine or noise
        keys: volume (linear, default 0.3), pan (-1 left .. 1 right),
              attack, decay, release (seconds), sustain (level 0..1),
              gate (fraction of a note's length it is held, default 1),
              duty (square's high part, default 0.5),
              vibrato RATE DEPTH (Hz, semitones), vibrato_delay (s),
              sweep SEMITONES SECONDS (pitch glide at every note's start),
              lowpass HZ (one-pole), echo (send amount 0..1),
              crush LEVELS (quantise the wave to so many steps, for a NES-like
              triangle)
    kit NAME LETTER=INSTRUMENT:NOTE[+INSTRUMENT:NOTE] ...
        a drum kit: each letter of a drum line plays its instruments

    pattern NAME
    INSTRUMENT: NOTE/LEN NOTE/LEN ... | ...    one voice of the pattern;
    INSTRUMENT: ...                            repeating the name continues it
    KIT: k.h.s.h.k.h.s.h.                      one letter per sixteenth, '.' rest
    end

    song A A B A          the patterns in playing order

Notes: C4 is middle C, sharps C#4, flats Db4; '-' is a rest.  Lengths are
fractions of a whole note: /4 quarter, /8 eighth, /8. dotted eighth, /2..
double dotted.  A>B glides from A to B over the note.  [ ... ]x4 repeats.
'|' is a bar line: it must fall on a whole bar (4/4), which catches miscounts.
Every voice of a pattern must come out the same length.
"""

import math
import re
import struct
import sys
import wave

RATE = 44100

NOTE_INDEX = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def fail(where, message):
    sys.stderr.write('%s: %s\n' % (where, message))
    sys.exit(1)


def note_number(text, where):
    """MIDI-style note number of a name like C#4 or Bb3 (A4 = 69)."""
    if not text or text[0] not in NOTE_INDEX:
        fail(where, 'not a note: %r' % text)
    n = NOTE_INDEX[text[0]]
    rest = text[1:]
    while rest and rest[0] in '#b':
        n += 1 if rest[0] == '#' else -1
        rest = rest[1:]
    try:
        octave = int(rest)
    except ValueError:
        fail(where, 'not a note: %r' % text)
    return n + 12 * (octave + 1)


def frequency(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


class Instrument:
    def __init__(self, name, wave_kind, where):
        if wave_kind not in ('square', 'triangle', 'saw', 'sine', 'noise'):
            fail(where, 'unknown wave %r' % wave_kind)
        self.name, self.wave = name, wave_kind
        self.volume, self.pan = 0.3, 0.0
        self.attack, self.decay, self.sustain, self.release = 0.005, 0.1, 0.7, 0.05
        self.gate, self.duty = 1.0, 0.5
        self.vibrato_rate, self.vibrato_depth, self.vibrato_delay = 0.0, 0.0, 0.0
        self.sweep_semis, self.sweep_time = 0.0, 0.0
        self.lowpass = 0.0
        self.echo = 0.0
        self.crush = 0


def parse_instrument(words, where):
    inst = Instrument(words[1], words[2], where)
    i = 3
    two = {'vibrato': ('vibrato_rate', 'vibrato_depth'), 'sweep': ('sweep_semis', 'sweep_time')}
    while i < len(words):
        key = words[i]
        try:
            if key in two:
                setattr(inst, two[key][0], float(words[i + 1]))
                setattr(inst, two[key][1], float(words[i + 2]))
                i += 3
                continue
            if key == 'crush':
                inst.crush = int(words[i + 1])
            elif key in ('volume', 'pan', 'attack', 'decay', 'sustain', 'release', 'gate', 'duty',
                         'vibrato_delay', 'lowpass', 'echo'):
                setattr(inst, key, float(words[i + 1]))
            else:
                fail(where, 'unknown instrument key %r' % key)
        except (IndexError, ValueError):
            fail(where, 'bad value for %r' % key)
        i += 2
    return inst


def parse_length(text, where):
    """Length in whole notes of '8', '8.', '4..'."""
    dots = len(text) - len(text.rstrip('.'))
    base = text.rstrip('.')
    try:
        value = 1.0 / int(base)
    except (ValueError, ZeroDivisionError):
        fail(where, 'bad length %r' % text)
    extra, add = 0.0, value
    for _ in range(dots):
        add /= 2
        extra += add
    return value + extra


def expand_repeats(tokens, where):
    """Flatten [ ... ]xN groups."""
    out, stack = [], []
    for tok in tokens:
        if tok == '[':
            stack.append(len(out))
        elif tok.startswith(']x') or tok == ']':
            if not stack:
                fail(where, 'unmatched ]')
            start = stack.pop()
            count = int(tok[2:]) if tok.startswith(']x') else 1
            group = out[start:]
            out.extend(group * (count - 1))
        else:
            out.append(tok)
    if stack:
        fail(where, 'unmatched [')
    return out


def tokenize(text):
    return text.replace('[', ' [ ').replace(']', ' ]').split()


def parse_melody(text, where):
    """List of (start, length, from_note or None, to_note) in whole notes."""
    events, t = [], 0.0
    for tok in expand_repeats(tokenize(text), where):
        if tok == '|':
            if abs(t - round(t)) > 1e-9:
                fail(where, 'bar line after %.4f whole notes, not on a bar' % t)
            continue
        if '/' not in tok:
            fail(where, 'note without length: %r' % tok)
        pitch, length = tok.split('/', 1)
        length = parse_length(length, where)
        if pitch != '-':
            if '>' in pitch:
                a, b = pitch.split('>', 1)
                events.append((t, length, note_number(a, where), note_number(b, where)))
            else:
                n = note_number(pitch, where)
                events.append((t, length, n, n))
        t += length
    return events, t


def parse_drums(text, where):
    steps, t = [], 0.0
    for tok in expand_repeats(tokenize(text), where):
        if tok == '|':
            if abs(t - round(t)) > 1e-9:
                fail(where, 'bar line after %.4f whole notes, not on a bar' % t)
            continue
        for ch in tok:
            if ch != '.':
                steps.append((t, ch))
            t += 1.0 / 16
    return steps, t


class Score:
    def __init__(self):
        self.tempo, self.channels, self.peak = 120.0, 2, -3.0
        self.limit = 0.0
        self.loop = False
        self.cut = 0.0
        self.echo_delay, self.echo_feedback = 0.0, 0.0
        self.instruments, self.kits, self.patterns, self.song = {}, {}, {}, []


def parse_score(path):
    score = Score()
    pattern = None
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            where = '%s:%d' % (path, number)
            line = re.sub(r'(^|\s)#.*', '', raw).strip()
            if not line:
                continue
            words = line.split()
            if pattern is not None:
                if line == 'end':
                    name, voices = pattern
                    lengths = {v: vl[1] for v, vl in voices.items()}
                    if len(set(round(x, 9) for x in lengths.values())) > 1:
                        fail(where, 'voices of pattern %s differ in length: %s' % (name, lengths))
                    score.patterns[name] = (max(lengths.values()), voices)
                    pattern = None
                    continue
                if ':' not in line:
                    fail(where, 'expected "instrument: notes"')
                voice, body = line.split(':', 1)
                voice = voice.strip()
                voices = pattern[1]
                before = voices.get(voice, ([], 0.0))
                if voice in score.kits:
                    events, length = parse_drums(body, where)
                elif voice in score.instruments:
                    events, length = parse_melody(body, where)
                else:
                    fail(where, 'unknown instrument or kit %r' % voice)
                shifted = [(e[0] + before[1],) + tuple(e[1:]) for e in events]
                voices[voice] = (before[0] + shifted, before[1] + length)
                continue
            key = words[0]
            if key == 'tempo':
                score.tempo = float(words[1])
            elif key == 'channels':
                score.channels = int(words[1])
            elif key == 'peak':
                score.peak = float(words[1])
            elif key == 'limit':
                score.limit = float(words[1])
                if score.limit < 0:
                    fail(where, 'limit is a reduction in dB, not negative')
            elif key == 'cut':
                score.cut = float(words[1])
            elif key == 'loop':
                score.loop = True
            elif key == 'echo':
                score.echo_delay, score.echo_feedback = float(words[1]), float(words[2])
            elif key == 'instrument':
                score.instruments[words[1]] = parse_instrument(words, where)
            elif key == 'kit':
                kit = {}
                for item in words[2:]:
                    letter, sounds = item.split('=', 1)
                    parts = []
                    for sound in sounds.split('+'):
                        inst, note = sound.split(':', 1)
                        if inst not in score.instruments:
                            fail(where, 'unknown instrument %r' % inst)
                        parts.append((inst, note_number(note, where)))
                    kit[letter] = parts
                score.kits[words[1]] = kit
            elif key == 'pattern':
                pattern = (words[1], {})
            elif key == 'song':
                for name in words[1:]:
                    if name not in score.patterns:
                        fail(where, 'unknown pattern %r' % name)
                    score.song.append(name)
            else:
                fail(where, 'cannot read %r' % line)
    if pattern is not None:
        fail(path, 'pattern %s without end' % pattern[0])
    if not score.song:
        fail(path, 'no song line')
    return score


class Lfsr:
    """15-bit linear feedback shift register, the noise of old sound chips."""
    def __init__(self):
        self.state = 1

    def step(self):
        bit = (self.state ^ (self.state >> 1)) & 1
        self.state = (self.state >> 1) | (bit << 14)
        return 1.0 if self.state & 1 else -1.0


def _blep(t, dt):
    """Polynomial band-limited step correction: rounds the square's and saw's
    jumps so that high notes do not fold back as harsh aliases."""
    if t < dt:
        t /= dt
        return t + t - t * t - 1.0
    if t > 1.0 - dt:
        t = (t - 1.0) / dt
        return t * t + t + t + 1.0
    return 0.0


def render_note(inst, seconds, from_note, to_note, lfsr):
    """Mono samples of one note, release included."""
    held = seconds * inst.gate
    total = held + inst.release
    count = int(total * RATE)
    out = [0.0] * count
    a, d, s, r = inst.attack, inst.decay, inst.sustain, inst.release
    phase = 0.0
    noise_value, noise_phase = 1.0, 0.0
    lp = 0.0
    lp_k = 1.0 - math.exp(-2 * math.pi * inst.lowpass / RATE) if inst.lowpass > 0 else 1.0
    level_at_release = None
    for i in range(count):
        t = i / RATE
        # envelope
        if t < held:
            if t < a:
                env = t / a
            elif t < a + d:
                env = 1.0 - (1.0 - s) * (t - a) / d
            else:
                env = s
            level_at_release = env
        else:
            if level_at_release is None:
                level_at_release = 0.0
            env = level_at_release * max(0.0, 1.0 - (t - held) / r) if r > 0 else 0.0
        if env <= 0.0 and t > a:
            if t >= held:
                break
        # pitch
        frac = min(t / seconds, 1.0) if seconds > 0 else 0.0
        note = from_note + (to_note - from_note) * frac
        if inst.sweep_time > 0:
            note += inst.sweep_semis * min(t / inst.sweep_time, 1.0)
        if inst.vibrato_depth and t >= inst.vibrato_delay:
            note += inst.vibrato_depth * math.sin(2 * math.pi * inst.vibrato_rate * (t - inst.vibrato_delay))
        freq = frequency(note)
        dt = freq / RATE
        w = inst.wave
        if w == 'square':
            v = 1.0 if phase < inst.duty else -1.0
            v += _blep(phase, dt)
            v -= _blep((phase - inst.duty) % 1.0, dt)
            v -= 2.0 * inst.duty - 1.0      # a narrow pulse is no longer centred on zero
        elif w == 'triangle':
            v = 4.0 * phase - 1.0 if phase < 0.5 else 3.0 - 4.0 * phase
        elif w == 'saw':
            v = 2.0 * phase - 1.0 - _blep(phase, dt)
        elif w == 'sine':
            v = math.sin(2 * math.pi * phase)
        else:
            noise_phase += dt
            while noise_phase >= 1.0:
                noise_phase -= 1.0
                noise_value = lfsr.step()
            v = noise_value
        if inst.crush:
            steps = inst.crush - 1
            v = round((v + 1.0) * 0.5 * steps) / steps * 2.0 - 1.0
        phase += dt
        if phase >= 1.0:
            phase -= 1.0
        lp += lp_k * (v - lp)
        out[i] = lp * env * inst.volume
    return out


LIMIT_LOOKAHEAD = 0.005    # s: the gain is already down when a peak arrives
LIMIT_RELEASE = 0.06       # s: and comes back up this slowly, so it does not
                           # ripple with a bass note's own waveform


def limit(left, right, db):
    """Scale both channels down wherever either rises above the ceiling 'db'
    below the loudest sample, with one smooth gain for both.  No sample ends
    above the ceiling: the gain at a sample is an average over the preceding
    look-ahead window of values, each at most the gain that sample needs."""
    n = len(left)
    span = max(1, int(LIMIT_LOOKAHEAD * RATE))
    level = [max(abs(a), abs(b)) for a, b in zip(left, right)]
    peak = max(level) if level else 0.0
    if peak <= 0.0:
        return left, right
    ceiling = peak * 10 ** (-db / 20)
    # lowest gain needed in the window starting at each sample
    ahead = [1.0] * n
    for i, v in enumerate(level):
        if v > ceiling:
            need = ceiling / v
            for j in range(max(0, i - span + 1), i + 1):
                if need < ahead[j]:
                    ahead[j] = need
    # a slow return to unity after each dip
    keep = math.exp(-1.0 / (LIMIT_RELEASE * RATE))
    g = 1.0
    for i in range(n):
        g = 1.0 - (1.0 - g) * keep
        if ahead[i] < g:
            g = ahead[i]
        ahead[i] = g
    # and a box average over the look-ahead span smooths the way down
    out_l, out_r = [0.0] * n, [0.0] * n
    total = ahead[0] * span
    for i in range(n):
        total += ahead[i] - ahead[max(0, i - span)]
        gain = total / span
        out_l[i] = left[i] * gain
        out_r[i] = right[i] * gain
    return out_l, out_r


def render(score):
    beat = 60.0 / score.tempo          # a quarter note, seconds
    whole = 4 * beat
    song_len = sum(score.patterns[name][0] for name in score.song) * whole
    total = int(round(song_len * RATE))
    tail = int(4.0 * RATE)
    left = [0.0] * (total + tail)
    right = [0.0] * (total + tail)
    send_l = [0.0] * (total + tail)
    send_r = [0.0] * (total + tail)
    lfsr = Lfsr()
    cache = {}

    def place(inst, start_s, seconds, n0, n1):
        key = (inst.name, round(seconds, 6), n0, n1)
        if inst.wave == 'noise' or key not in cache:
            cache[key] = render_note(inst, seconds, n0, n1, lfsr)
        samples = cache[key]
        angle = (inst.pan + 1.0) * math.pi / 4
        gl, gr = math.cos(angle) * math.sqrt(2), math.sin(angle) * math.sqrt(2)
        if score.channels == 1:
            gl = gr = 1.0
        i0 = int(round(start_s * RATE))
        end = min(len(samples), len(left) - i0)
        e = inst.echo
        for i in range(end):
            v = samples[i]
            left[i0 + i] += v * gl
            right[i0 + i] += v * gr
            if e:
                send_l[i0 + i] += v * gl * e
                send_r[i0 + i] += v * gr * e

    t0 = 0.0
    for name in score.song:
        length, voices = score.patterns[name]
        for voice, (events, _) in voices.items():
            if voice in score.kits:
                for start, letter in events:
                    if letter not in score.kits[voice]:
                        fail(name, 'kit %s has no %r' % (voice, letter))
                    for inst_name, note in score.kits[voice][letter]:
                        inst = score.instruments[inst_name]
                        place(inst, (t0 + start) * whole, whole / 16, note, note)
            else:
                inst = score.instruments[voice]
                for start, length_w, n0, n1 in events:
                    place(inst, (t0 + start) * whole, length_w * whole, n0, n1)
        t0 += length

    if score.echo_delay > 0:
        # ping-pong echo: each repeat crosses to the other side
        d = int(score.echo_delay * RATE)
        fb = score.echo_feedback
        el, er = [0.0] * len(left), [0.0] * len(left)
        for i in range(d, len(left)):
            el[i] = send_r[i - d] + er[i - d] * fb
            er[i] = send_l[i - d] + el[i - d] * fb
        for i in range(len(left)):
            left[i] += el[i]
            right[i] += er[i]

    if score.loop:
        # what rings past the end belongs to the start of the next pass
        for i in range(total, len(left)):
            left[i - total] += left[i]
            right[i - total] += right[i]
        left, right = left[:total], right[:total]
        # and the very first and last samples are exactly silent, so that a
        # player that restarts the file after a short gap does not click
        edge = int(0.002 * RATE)
        for i in range(edge):
            g = i / edge
            left[i] *= g
            right[i] *= g
            left[-1 - i] *= g
            right[-1 - i] *= g
    else:
        last = len(left)
        while last > 0 and abs(left[last - 1]) < 1e-5 and abs(right[last - 1]) < 1e-5:
            last -= 1
        left, right = left[:last], right[:last]
        if score.cut > 0 and len(left) > score.cut * RATE:
            last = int(score.cut * RATE)
            fade = int(0.25 * RATE)
            left, right = left[:last], right[:last]
            for i in range(fade):
                g = i / fade
                left[-1 - i] *= g
                right[-1 - i] *= g

    if score.channels == 1:
        right = left
    if score.limit > 0:
        left, right = limit(left, right, score.limit)
        if score.channels == 1:
            right = left
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    gain = 10 ** (score.peak / 20) / peak if peak > 0 else 1.0
    return [v * gain for v in left], [v * gain for v in right]


def write_wav(path, channels, left, right):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        for i in range(len(left)):
            frames += struct.pack('<h', max(-32767, min(32767, int(round(left[i] * 32767)))))
            if channels == 2:
                frames += struct.pack('<h', max(-32767, min(32767, int(round(right[i] * 32767)))))
        w.writeframes(bytes(frames))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write('usage: synth.py SCORE OUT.wav\n')
        sys.exit(2)
    score = parse_score(sys.argv[1])
    left, right = render(score)
    write_wav(sys.argv[2], score.channels, left, right)


if __name__ == '__main__':
    main()
