"""Plucked strings of a sampled steel-string guitar for the screen reader's
tests: a MIDI file written here, rendered by fluidsynth with Debian's General
MIDI sound font, mixed to mono at 22,050 Hz and brought to -12 dBFS, and each
pluck's true pitch found in its own sustain, independently of the tuner.

Standard library only: the pitch is the maximum of a Hann-windowed spectrum
near where it is expected (Goertzel at each frequency looked at), found on a
grid and refined by a golden section.
"""
import array
import math
import multiprocessing
import os
import shutil
import struct
import subprocess
import wave

RATE = 22050
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PROGRAM = 25            # General MIDI, 0-based: acoustic guitar (steel)
OPEN_KEYS = (40, 45, 50, 55, 59, 64)   # E2 A2 D3 G3 B3 E4
PEAK_DBFS = -12.0
TICKS = 480             # per quarter note; at the default 120 bpm, 960 a second
BEND_RANGE = 200        # cents, set in the file (RPN 0), not assumed
# The sustain a pluck's pitch is taken from: from this long after its start
# to its end (the next pluck, or its key's release).
SUSTAIN_AFTER = 0.5


def open_hz(item):
    """The open string `item` (0 = low E .. 5 = high E) at A = 440 Hz."""
    return 440.0 * 2 ** ((OPEN_KEYS[item] - 69) / 12)


def missing():
    """What stops the rendering, or None."""
    if shutil.which("fluidsynth") is None:
        return "fluidsynth is not installed (Debian: fluidsynth)"
    if not os.path.exists(SOUND_FONT):
        return SOUND_FONT + " is missing (Debian: fluid-soundfont-gm)"
    return None


class Pluck:
    """One pluck: string `item`, meant to sound `target` cents off the open
    string (bent `bend` cents to do so), struck `at` seconds into its piece,
    the key held `hold` seconds (then released, as a player's damping hand or
    the next pluck does)."""

    def __init__(self, item, target, at, hold):
        self.item, self.target, self.at, self.hold = item, target, at, hold
        self.bend = target
        self.true_hz = None
        self.weak = False   # its pitch from partials 2 to 4

    @property
    def cents(self):
        """Its true pitch, in cents from the open string it is of."""
        return 1200 * math.log2(self.true_hz / open_hz(self.item))


class Piece:
    """Plucks one after the other, `seconds` long in all; rendered to `samples`
    (16-bit mono) and `path` by render(), its pitch tracked by track()."""

    def __init__(self, plucks, seconds):
        self.plucks, self.seconds = plucks, seconds
        self.samples = None
        self.path = None


def _variable(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def _midi(pieces, starts):
    """The pieces one after the other, each from its start (seconds), on one
    channel: a new pluck ends the one before, as on a real string, where two
    plucks at once would beat."""
    events = [(0, 0, bytes([0xC0, PROGRAM])),
              (0, 0, bytes([0xB0, 101, 0])),
              (0, 0, bytes([0xB0, 100, 0])),
              (0, 0, bytes([0xB0, 6, BEND_RANGE // 100])),
              (0, 0, bytes([0xB0, 38, BEND_RANGE % 100])),
              (0, 0, bytes([0xB0, 91, 0])),    # no reverb send
              (0, 0, bytes([0xB0, 93, 0]))]    # no chorus send
    for piece, start in zip(pieces, starts):
        for pluck in piece.plucks:
            key = OPEN_KEYS[pluck.item]
            bend = 8192 + round(pluck.bend * 8192 / BEND_RANGE)
            bend = min(16383, max(0, bend))
            on = start + pluck.at
            # The string stopped, the bend set, the string struck.
            events.append((on, 1, bytes([0xB0, 120, 0])))
            events.append((on, 2, bytes([0xE0, bend & 0x7F, bend >> 7])))
            events.append((on, 3, bytes([0x90, key, 100])))
            events.append((on + pluck.hold, 0, bytes([0x80, key, 0])))
    end = starts[-1] + pieces[-1].seconds + 1.0
    events.append((end, 4, bytes([0xFF, 0x2F, 0x00])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = b""
    last = 0
    for at, _, data in events:
        tick = round(at * 2 * TICKS)
        track += _variable(tick - last) + data
        last = tick
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) +
            b"MTrk" + struct.pack(">I", len(track)) + track)


def _read_float_wav(path):
    """The frames of fluidsynth's 32-bit float WAV, mixed to mono."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError(path + " is no WAV file")
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b"fmt ":
            fmt, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if fmt not in (3, 0xFFFE) or bits != 32 or rate != RATE:
                raise RuntimeError("%s: format %d, %d bits, %d Hz" % (path, fmt, bits, rate))
        elif kind == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise RuntimeError(path + " has no sound")
    if channels == 1:
        return list(samples)
    return [sum(samples[i:i + channels]) / channels for i in range(0, len(samples), channels)]


def _write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", samples).tobytes())


class _Stretch:
    """Samples with a Hann window applied once, for the many frequencies
    its spectrum is looked at."""

    def __init__(self, x):
        n = len(x)
        self.x = [(0.5 - 0.5 * math.cos(2 * math.pi * (i + 0.5) / n)) * v for i, v in enumerate(x)]

    def magnitude(self, hz):
        coeff = 2 * math.cos(2 * math.pi * hz / RATE)
        s1 = s2 = 0.0
        for v in self.x:
            s1, s2 = v + coeff * s1 - s2, s1
        return math.sqrt(max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2))


def _strongest_near(stretch, near_hz, cents=60, step=4):
    """The spectrum's maximum within `cents` of near_hz, and its magnitude:
    a grid, then a golden section over a step either side, to a hundredth of
    a cent."""
    best, best_m = near_hz, -1.0
    for c in range(-cents, cents + 1, step):
        hz = near_hz * 2 ** (c / 1200)
        m = stretch.magnitude(hz)
        if m > best_m:
            best, best_m = hz, m
    lo, hi = best * 2 ** (-step / 1200), best * 2 ** (step / 1200)
    g = (math.sqrt(5) - 1) / 2
    a, b = hi - g * (hi - lo), lo + g * (hi - lo)
    ma, mb = stretch.magnitude(a), stretch.magnitude(b)
    while hi / lo > 2 ** (0.01 / 1200):
        if ma > mb:
            hi, b, mb = b, a, ma
            a = hi - g * (hi - lo)
            ma = stretch.magnitude(a)
        else:
            lo, a, ma = a, b, mb
            b = lo + g * (hi - lo)
            mb = stretch.magnitude(b)
    return (lo + hi) / 2, max(ma, mb)


# A string's pitch, as the precise reading's own figures define it: its
# fundamental's, unless the fundamental is more than 6 dB under the strongest
# of partials 2 to 4 (the low E and the A of this sound font), where the
# power-weighted mean of partials 2 to 4, each over its number, stands for
# it: they ring a few cents sharp of the weak fundamental, and a tuner hears
# them.
PARTIALS = 4
WEAK_FUNDAMENTAL = 0.5


def _fundamental_weak(stretch, hz):
    """Whether the fundamental at hz is weak beside partials 2 to 4."""
    fundamental = stretch.magnitude(hz)
    strongest = max(stretch.magnitude(k * hz * 2 ** (c / 1200))
                    for k in range(2, PARTIALS + 1) for c in range(-20, 21, 4))
    return fundamental < WEAK_FUNDAMENTAL * strongest


def _pitch(stretch, near_hz, weak, cents, step):
    """The pitch near near_hz, from the fundamental or, when weak, from
    partials 2 to 4."""
    if not weak:
        return _strongest_near(stretch, near_hz, cents, step)[0]
    sum_hz = weights = 0.0
    for k in range(2, PARTIALS + 1):
        hz, m = _strongest_near(stretch, k * near_hz, cents, step)
        sum_hz += m * m * hz / k
        weights += m * m
    return sum_hz / weights


def _render_once(pieces, folder):
    """Renders the pieces (one fluidsynth run) to folder/piece-N.wav, 16-bit
    mono at -12 dBFS peak each, and finds each pluck's true pitch in its
    sustain."""
    starts, t = [], 0.5
    for piece in pieces:
        starts.append(t)
        t += piece.seconds + 1.5
    base = os.path.join(folder, "plucks")
    with open(base + ".mid", "wb") as f:
        f.write(_midi(pieces, starts))
    with open(base + ".log", "w") as log:
        done = subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5",
                               "-r", str(RATE), "-O", "float", "-T", "wav", "-F", base + ".wav",
                               SOUND_FONT, base + ".mid"], stdout=log, stderr=subprocess.STDOUT,
                              timeout=120)
    if done.returncode != 0:
        raise RuntimeError("fluidsynth failed: see " + base + ".log")
    mono = _read_float_wav(base + ".wav")
    for k, (piece, start) in enumerate(zip(pieces, starts)):
        first, last = round(start * RATE), round((start + piece.seconds) * RATE)
        if last > len(mono):
            raise RuntimeError(base + ".wav ends early")
        part = mono[first:last]
        peak = max(abs(v) for v in part)
        if peak <= 0:
            raise RuntimeError(base + ".wav: a silent piece")
        gain = 32767 * 10 ** (PEAK_DBFS / 20) / peak
        piece.samples = [round(v * gain) for v in part]
        piece.path = os.path.join(folder, "piece-%d.wav" % k)
        _write_wav(piece.path, piece.samples)
        for i, pluck in enumerate(piece.plucks):
            end = pluck.at + pluck.hold
            if i + 1 < len(piece.plucks):
                end = min(end, piece.plucks[i + 1].at)
            stretch = _Stretch(piece.samples[round((pluck.at + SUSTAIN_AFTER) * RATE):round(end * RATE)])
            expected = open_hz(pluck.item) * 2 ** (pluck.bend / 1200)
            fundamental = _strongest_near(stretch, expected)[0]
            pluck.weak = _fundamental_weak(stretch, fundamental)
            pluck.true_hz = _pitch(stretch, fundamental, pluck.weak, 20, 2)


# How far a pluck's sustain may still lie from its target: fluidsynth sets a
# voice's pitch in whole cents, and the low strings' samples drift by a few
# cents as they ring, which moves a sustain's one figure by up to two.
BEND_MISS = 2.0


def render(pieces, folder):
    """Renders the pieces so that each pluck's sustain lies at its target
    (cents from the open string at A = 440 Hz), whatever the sample's own
    tuning: rendered once bent by the target, then again bent by what that
    missed by. The second rendering's sustains show whether a bend moves the
    pitch as the bend range says: a pluck more than BEND_MISS from its target
    raises RuntimeError, as a failing renderer does."""
    for piece in pieces:
        for pluck in piece.plucks:
            pluck.bend = pluck.target
    _render_once(pieces, folder)
    for piece in pieces:
        for pluck in piece.plucks:
            pluck.bend = pluck.target - (pluck.cents - pluck.target)
    _render_once(pieces, folder)
    for piece in pieces:
        for pluck in piece.plucks:
            if abs(pluck.cents - pluck.target) > BEND_MISS:
                raise RuntimeError("string %d bent %.2f cents sounds %.2f cents off, not %d"
                                   % (pluck.item, pluck.bend, pluck.cents, pluck.target))
    return pieces


# The stretches a pitch is tracked over: what the tuner's precise reading
# stands on (its last phase steps over six blocks of 2,048 samples), every
# 0.2 s; and one block, every 0.05 s, short enough to follow a pluck's first
# moments, which ring sharp of its sustain and waver.
TRACKS = {"track": (6 * 2048, 0.2), "moments": (2048, 0.05)}


def _track_window(job):
    samples, near_hz, weak = job
    return _pitch(_Stretch(samples), near_hz, weak, 15, 3)


def track(pieces, workers=4):
    """Each piece's pitch as it goes: piece.track and piece.moments, lists of
    (seconds into the piece, cents from the open string) for the stretches of
    TRACKS ending then, each of the pluck sounding then. A plucked string's
    pitch drifts as it rings: this, not one figure a pluck, is what a reading
    at a moment can be held to. Stretches across a pluck's start are left
    out: two plucks at once have no one pitch."""
    jobs, where = [], []
    for name, (samples, step) in TRACKS.items():
        span = samples / RATE
        for piece in pieces:
            setattr(piece, name, [])
            k = 0
            while True:
                t = piece.plucks[0].at + span + k * step
                if t > piece.seconds:
                    break
                k += 1
                sounding = [p for p in piece.plucks if p.at <= t - span]
                if sounding and not [p for p in piece.plucks if t - span < p.at < t]:
                    end = round(t * RATE)
                    jobs.append((piece.samples[end - samples:end], sounding[-1].true_hz, sounding[-1].weak))
                    where.append((piece, name, t, sounding[-1]))
    with multiprocessing.Pool(workers) as pool:
        found = pool.map(_track_window, jobs, chunksize=16)
    for (piece, name, t, pluck), hz in zip(where, found):
        getattr(piece, name).append((t, 1200 * math.log2(hz / open_hz(pluck.item))))
    return pieces
