#!/usr/bin/python3
"""A blind guitarist tunes with the tuner and a real screen reader: Orca on the
private desktop of scripts/a11y-testbed.sh (run --with-orca --with-sound),
speaking through the bed's speech server. What Orca says is read from its
debug log, where every utterance is a line "SPEECH OUTPUT: '...'".

    orca_test.py VADORIR_EXE

The cases run in order on one window, as one session would: the window opens,
Alt+O starts measuring, and each of the six strings of a sampled steel-string
guitar (fluidsynth, the General MIDI sound font) is tuned up from 30 cents
flat, a new pluck every 2.5 s, the string chosen with Up on the meter; then a
pluck rings out, Auto names the strings it hears, a steady string sounds for
ten seconds, Alt+O stops, and Space on Change picks the next device. Each
case says what Orca must have said, held to the played sound's own pitch,
found in its sustain as it rings, and to its own envelope.

Exits 77 (a skip) when the test bed it needs is not there and was not promised.
"""
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True   # nothing written into the source tree
import guitar_plucks  # noqa: E402  (beside this file)

SKIP = 77
TOP = os.path.dirname(os.path.dirname(HERE))
EXE = None

LOW_E = 82.41
# How long speech may take to follow what the tuner did, on a loaded machine.
WAIT = 15.0
# A string is plucked every PLUCK seconds.
PLUCK = 2.5
# How far back an utterance's reading can lie: a reading holds for up to a
# second before it is told, and may wait for the last utterance's second to
# pass; with what a block and the sound server's buffers add.
BEHIND = 2.7
# What a reading may be off the pitch its sound had, in cents: the rounding
# to whole cents and the reading's own error on a ringing string.
READ_CENTS = 1.5
# An in-tune pluck whose sustain lies this close to the note owes an "in
# tune": the sampled strings drift about a cent as they ring, so one rendered
# further off may read "flat 2" for all of its sustain.
IN_TUNE_OWED = 1.0
# How far ahead of its time a sound may reach the tuner: the player's buffer
# (scripts/pulse-testbed.sh play).
AHEAD = 0.2
# A pluck's first half second is never told: its readings wait for the
# string to settle.
SETTLE = 0.5
# "silent" only once the pluck has fallen this far under its own peak.
QUIET_DB = 20

SPOKEN = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*)'\s*(\{.*\})?$")
STRINGS = ("low E", "A", "D", "G", "B", "high E")
# The meter's words, as Orca speaks its text: alone as they change, after
# its name when the focus lands on it ("Tuning meter silent spin button."),
# after its role and name for where-am-I ("spin button Tuning meter silent.").
WORDS = re.compile(r"^(?:spin button )?(?:Tuning meter )?(?:(low E|A|D|G|B|high E), )?"
                   r"(off|silent|in tune|flat (\d+)|sharp (\d+))(?: spin button)?\.?$")
STRING_TOLD = re.compile(r"^(low E|A|D|G|B|high E) string\.?$")


def missing_bed():
    """Why the test bed is not there, or None."""
    if not os.environ.get("VADORIR_A11Y_TESTBED_DIR"):
        return "no accessibility bus: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    if not os.environ.get("VADORIR_ORCA_LOG"):
        return "no screen reader: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    if not os.environ.get("PULSE_SERVER"):
        return "no sound: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    return guitar_plucks.missing()


def clock():
    """Now, in seconds of the day, as Orca stamps its log lines."""
    now = datetime.datetime.now()
    return now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6


class Speech:
    """What Orca has said, read from its debug log as it grows."""

    def __init__(self, path):
        self.file = open(path, encoding="utf-8", errors="replace")
        self.heard = []   # (seconds of the day, text)

    def read(self):
        for line in self.file.readlines():
            m = SPOKEN.match(line.rstrip("\n"))
            if m:
                at = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
                self.heard.append((at, m.group(4)))
        return self.heard

    def mark(self):
        """Where the utterances from now on begin."""
        return len(self.read())

    def since(self, mark):
        return [text for _, text in self.read()[mark:]]

    def timed(self, mark):
        return self.read()[mark:]

    def wait(self, mark, what, seconds=WAIT):
        """Waits until what(utterances since mark) holds; returns them."""
        end = time.monotonic() + seconds
        while True:
            said = self.since(mark)
            if what(said) or time.monotonic() >= end:
                return said
            time.sleep(0.1)


class Words:
    """One utterance of the meter: the string named with it (Auto), its words,
    and its signed cents (None for words without a number)."""

    def __init__(self, at, text):
        m = WORDS.match(text)
        self.at, self.text = at, text
        self.string = m.group(1)
        self.words = m.group(2)
        self.cents = (-int(m.group(3)) if m.group(3) else
                      int(m.group(4)) if m.group(4) else 0 if self.words == "in tune" else None)

    def __repr__(self):
        return "%.2f %r" % (self.at, self.text)


def meter_words(timed):
    """The meter's utterances among (time, text)."""
    return [Words(at, t) for at, t in timed if WORDS.match(t)]


def texts(said):
    """The words of the meter's utterances, without Orca's name and role."""
    return [WORDS.match(t).group(2) for t in said if WORDS.match(t)]


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(keys), check=True, timeout=20)


def bed(*args):
    return subprocess.Popen([os.path.join(TOP, "scripts", "pulse-testbed.sh")] + list(args))


def after(said, first):
    """The utterance that follows the last one equal to `first`, or None."""
    for i in range(len(said) - 2, -1, -1):
        if said[i] == first:
            return said[i + 1]
    return None


class Tuner:
    """The real tuner on the bed's display, with its window focused."""

    def __init__(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        self.log = open(os.path.join(os.environ["VADORIR_A11Y_TESTBED_DIR"], "tuner.log"), "w")
        self.proc = subprocess.Popen([EXE], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        # Only a window that is mapped can take the focus: wait until it is
        # shown, not merely created.
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid),
                              "--name", "^Vadorir$"], capture_output=True, text=True,
                             timeout=60).stdout.split()
        if not wid:
            self.close()
            raise AssertionError("no window of the tuner on the display")
        # The window manager-less display may still refuse the focus for a
        # moment after the map (BadMatch): ask again until it takes it.
        deadline = time.monotonic() + 20
        while subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], capture_output=True,
                             timeout=20).returncode != 0:
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("the tuner's window never took the focus")
            time.sleep(0.1)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()

    def objects(self):
        """The window's accessible objects, as a screen reader's client reads them."""
        import pyatspi
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.proc.pid:
                return descendants(app.getChildAtIndex(0))
        return []

    def named(self, name):
        found = [a for a in self.objects() if a.name == name]
        return found[0] if len(found) == 1 else None

    def device_label(self):
        """The device label's text."""
        for child in self.objects():
            if child.description == "Wave input device ID and name (22.050Hz MONO)":
                return child.name
        return None

    def focused(self, name):
        import pyatspi
        acc = self.named(name)
        if acc is None:
            return False
        acc.clear_cache()
        return acc.getState().contains(pyatspi.STATE_FOCUSED)

    def checked(self, name):
        import pyatspi
        acc = self.named(name)
        acc.clear_cache()
        return acc.getState().contains(pyatspi.STATE_CHECKED)

    def toggle(self, name):
        """Toggles a check box by its action, as a screen reader's command
        does, without moving the focus."""
        action = self.named(name).queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Toggle") if "Toggle" in names else names.index("Press"))


def descendants(acc):
    acc.clear_cache()
    out = []
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        out += [child] + descendants(child)
    return out


# The approach to pitch on each string: plucks this far off (cents), every
# PLUCK seconds. The last flat one well clear of "in tune" (within 2 cents,
# and what a reading may be off), then in tune; on the low E and the B (the
# string that drops out first) in tune once more, which must be said again.
APPROACH = (-30, -18, -10, -6, 0)
AGAIN = {0: 1, 4: 1}


def approach(item):
    targets = APPROACH + (0,) * AGAIN.get(item, 0)
    plucks = [guitar_plucks.Pluck(item, c, 0.3 + PLUCK * k, PLUCK) for k, c in enumerate(targets)]
    return guitar_plucks.Piece(plucks, plucks[-1].at + PLUCK + 0.5)


def ring_out(item, seconds):
    """One pluck in tune, its key held while it rings out over `seconds`."""
    return guitar_plucks.Piece([guitar_plucks.Pluck(item, 0, 0.3, seconds - 0.8)], seconds)


def auto_plucks():
    """Auto's case, the B selected before: the A 10 cents flat, then the G 5
    cents flat, each ringing four seconds. (Not the B: its fundamental lies
    2 cents from the low E's third harmonic, and Auto's references of the
    low E take in its first four harmonics.)"""
    return guitar_plucks.Piece([guitar_plucks.Pluck(1, -10, 0.3, 4.0),
                                guitar_plucks.Pluck(3, -5, 4.3, 4.0)], 8.8)


class Played:
    """A piece played into the bed's sink, and when (Orca's clock)."""

    def __init__(self, piece):
        self.piece = piece
        self.started = clock()
        self.player = bed("play", piece.path)

    def wait(self):
        self.player.wait(timeout=self.piece.seconds + 30)
        if self.player.returncode != 0:
            raise AssertionError("playing %s failed (%s)" % (self.piece.path, self.player.returncode))

    def plucks_behind(self, at):
        """The plucks the reading of an utterance at `at` can stand on: those
        that sounded at most BEHIND seconds before, and not after (the sound
        reaches the tuner later than it was started, never more than AHEAD
        sooner)."""
        latest = at - self.started + AHEAD
        plucks = self.piece.plucks
        return [p for i, p in enumerate(plucks)
                if p.at <= latest and (i + 1 == len(plucks) or plucks[i + 1].at >= latest - BEHIND)]

    def truths(self, at, moments=True):
        """The true pitches (cents from their open string) those plucks rang
        at: their sustains and, with moments, their first moments too."""
        plucks = self.plucks_behind(at)
        out = []
        for name in ("track", "moments") if moments else ("track",):
            for t, c in getattr(self.piece, name):
                if [p for p in plucks if p is self.pluck_of(t)]:
                    out.append(c)
        return out

    def pluck_of(self, t):
        """The pluck sounding t seconds into the piece."""
        found = None
        for p in self.piece.plucks:
            if p.at <= t:
                found = p
        return found

    def pluck_at(self, at):
        """The pluck sounding at clock time `at`, and its index, or (None, -1)."""
        t = at - self.started
        found = (None, -1)
        for i, p in enumerate(self.piece.plucks):
            if p.at <= t:
                found = (p, i)
        return found

    def in_piece(self, at):
        """Clock time `at` as seconds into the piece."""
        return at - self.started


def describe(played, words):
    """The utterances with their time into the piece and the pluck sounding
    then (its sustain, cents)."""
    out = []
    for w in words:
        t = played.in_piece(w.at)
        p = played.pluck_of(t)
        out.append("%.2f s %r%s" % (t, w.text, " [%+.1f]" % p.cents if p else ""))
    return ", ".join(out)


def quiet_from(piece, pluck_index):
    """Seconds into the piece from which the pluck has fallen QUIET_DB under
    its own peak, to the next pluck or the end."""
    plucks = piece.plucks
    p = plucks[pluck_index]
    end = plucks[pluck_index + 1].at if pluck_index + 1 < len(plucks) else piece.seconds
    first, last = round(p.at * guitar_plucks.RATE), round(end * guitar_plucks.RATE)
    block = int(0.05 * guitar_plucks.RATE)
    peaks = [max(1, max(abs(s) for s in piece.samples[i:i + block]))
             for i in range(first, last - block + 1, block)]
    top = max(peaks)
    quiet = None
    for k, v in enumerate(peaks):
        if v <= top * 10 ** (-QUIET_DB / 20):
            quiet = quiet if quiet is not None else p.at + k * 0.05
        else:
            quiet = None
    return quiet if quiet is not None else end


class TuningWithOrca(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vadorir-plucks-",
                                      dir=os.environ.get("VADORIR_A11Y_TESTBED_DIR"))
        started = time.monotonic()
        cls.approaches = [approach(item) for item in range(6)]
        cls.decay = ring_out(4, 7.0)
        cls.auto = auto_plucks()
        pieces = cls.approaches + [cls.decay, cls.auto]
        guitar_plucks.render(pieces, cls.folder)
        guitar_plucks.track(pieces)
        print("plucks rendered and tracked in %.1f s; sustains (cents): %s"
              % (time.monotonic() - started,
                 "; ".join("%s %s" % (STRINGS[p.plucks[0].item], " ".join("%+.2f" % q.cents for q in p.plucks))
                           for p in pieces)), file=sys.stderr)
        cls.speech = Speech(os.environ["VADORIR_ORCA_LOG"])
        cls.speech.mark()
        cls.tuner = Tuner()

    @classmethod
    def tearDownClass(cls):
        cls.tuner.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def assertPaced(self, words, played=None):
        """At most one utterance a second, each different from the one before
        but "in tune" for a new pluck: one whose settled readings can lie
        behind the second utterance and not behind the first (an "in tune"
        told late, as the pace makes it wait, may come just after the next
        pluck's start)."""
        for a, b in zip(words, words[1:]):
            self.assertGreater(b.at - a.at, 0.8, words)
            if played is not None and b.words == "in tune" and any(
                    played.in_piece(a.at) - AHEAD < p.at + SETTLE <= played.in_piece(b.at) + AHEAD
                    for p in played.piece.plucks):
                continue
            self.assertNotEqual(a.text, b.text, words)

    def play(self, piece):
        """Plays the piece, from a meter gone silent; the meter's utterances
        from its start, up to the "silent" it ends with, and what was played.
        "silent" must come once the sound has ended."""
        sp = self.speech
        if texts(sp.since(0))[-1:] != ["silent"]:
            sp.wait(0, lambda s: texts(s)[-1:] == ["silent"])
        mark = sp.mark()
        played = Played(piece)
        played.wait()
        said = sp.wait(mark, lambda s: texts(s)[-1:] == ["silent"], 6.0)
        words = meter_words(sp.timed(mark))
        self.assertEqual(texts(said)[-1:], ["silent"], "no \"silent\" once the sound ended: %s" % words)
        return played, words

    def assertSilentOnlyWhenQuiet(self, played, words):
        """No "silent" while a pluck still rings: not before it has fallen
        QUIET_DB under its own peak."""
        for w in words:
            if w.words != "silent":
                continue
            pluck, i = played.pluck_at(w.at + AHEAD)
            if pluck is None:
                continue
            self.assertGreaterEqual(played.in_piece(w.at) + AHEAD, quiet_from(played.piece, i),
                                    "said %r %.2f s into the piece, while the pluck at %.2f s still rang: %s"
                                    % (w.text, played.in_piece(w.at), pluck.at, words))

    def assertTrue_to_pitch(self, played, words):
        """Every reading said is a pitch the plucks behind it rang at, in their
        first moments or their sustain; "in tune" only for a pluck whose
        sustain was within 2 cents, not for a first moment that rang so."""
        for w in words:
            if w.cents is None:
                continue
            behind = played.plucks_behind(w.at)
            if not behind:
                continue
            truths = played.truths(w.at)
            if w.words == "in tune":
                ok = any(abs(p.cents) <= 2 + READ_CENTS for p in behind)
            else:
                ok = any(abs(w.cents - c) <= READ_CENTS + 0.5 for c in truths)
            self.assertTrue(ok, "%r %.2f s into the piece; the plucks behind it: %s, ringing at %+.1f to %+.1f; "
                            "all said: %s" % (w.text, played.in_piece(w.at),
                                              " ".join("%+.1f" % p.cents for p in behind),
                                              min(truths, default=0), max(truths, default=0),
                                              describe(played, words)))

    def test_a_session(self):
        sp = self.speech
        tuner = self.tuner
        cases = []

        def case(name):
            def add(fn):
                cases.append((name, fn))
                return fn
            return add

        @case("start: the window is read with its description: Alt+O, and what the words mean")
        def start():
            said = sp.wait(0, lambda s: any("Alt+O" in t for t in s))
            self.assertTrue(any("Alt+O" in t for t in said), said)
            self.assertTrue(any("flat or sharp, in tune within 2 cents" in t for t in said), said)
            # The focus starts on the switch, off.
            self.assertTrue(sp.wait(0, lambda s: "On/Off check box not checked." in s), said)

        @case("Alt+O: the focus moves to the meter, read with its words: silent")
        def alt_o():
            mark = sp.mark()
            key("alt+o")
            said = sp.wait(mark, lambda s: "silent" in texts(s))
            self.assertIn("Tuning meter silent spin button.", said)
            self.assertEqual(texts(said)[:1], ["silent"], said)
            self.assertTrue(tuner.focused("Tuning meter"), said)

        @case("where am I: the meter with its words, no percentage")
        def where_am_i():
            mark = sp.mark()
            key("KP_Enter")
            said = sp.wait(mark, lambda s: any("Tuning meter" in t for t in s) and "silent" in " ".join(s))
            self.assertTrue(any("Tuning meter" in t for t in said), said)
            self.assertIn("silent", " ".join(said))
            self.assertFalse(any("percent" in t or "%" in t for t in said), said)

        def tune(item):
            piece = self.approaches[item]
            if item > 0:
                # The next string, from the meter: told at once, the focus
                # stays on the meter.
                mark = sp.mark()
                key("Up")
                said = sp.wait(mark, lambda s: any(STRING_TOLD.match(t) for t in s))
                self.assertIn("%s string" % STRINGS[item], [t.rstrip(".") for t in said], said)
                self.assertFalse(any("radio button" in t for t in said), said)
                self.assertTrue(tuner.focused("Tuning meter"), said)
                self.assertTrue(tuner.checked("%s, %s" % (STRINGS[item], ("E2", "A2", "D3", "G3", "B3", "E4")[item])))
            played, words = self.play(piece)
            summary = "%s string: %s" % (STRINGS[item], describe(played, words))
            print(summary, file=sys.stderr)
            self.assertTrue(words, summary)
            self.assertPaced(words, played)
            self.assertTrue_to_pitch(played, words)
            self.assertSilentOnlyWhenQuiet(played, words)
            # The chosen string is named only with Auto.
            self.assertFalse([w for w in words if w.string], summary)
            # Each flat pluck was told (or the number said before it still
            # fits it: a reading within a cent of the last told waits a
            # second), and the last reading told of each (once it had rung a
            # moment) falls from pluck to pluck.
            plucks = piece.plucks
            last = []
            for k, p in enumerate(plucks):
                if p.target == 0:
                    break
                told = [w for w in words if w.cents is not None and
                        p.at + 0.3 <= played.in_piece(w.at) <= plucks[k + 1].at + 0.25]
                if not told:
                    before = [w for w in words if w.cents is not None and played.in_piece(w.at) < p.at + 0.3]
                    self.assertTrue(before and abs(before[-1].cents - p.cents) <= READ_CENTS + 0.5,
                                    "pluck %d (%+.1f cents) not told: %s" % (k, p.cents, summary))
                    continue
                last.append(told[-1].cents)
            # The approach is heard: the last numbers of the plucks fall.
            self.assertTrue(last, summary)
            self.assertEqual(last, sorted(set(last)), "the last readings of the flat plucks: %s; %s"
                             % (last, summary))
            flats = [-w.cents for w in words if w.words.startswith("flat")]
            self.assertTrue(flats, summary)
            self.assertGreaterEqual(flats[0], 20, summary)
            # In tune: said, and not before the first pluck in tune.
            first_in_tune = min(p.at for p in plucks if p.target == 0)
            in_tune = [w for w in words if w.words == "in tune"]
            if any(p.target == 0 and abs(p.cents) <= IN_TUNE_OWED for p in plucks):
                self.assertTrue(in_tune, summary)
            if in_tune:
                self.assertGreaterEqual(played.in_piece(in_tune[0].at) + AHEAD, first_in_tune, summary)
            # Said again for each new pluck that settles in tune.
            for p in plucks:
                if p.target == 0 and abs(p.cents) <= IN_TUNE_OWED:
                    self.assertTrue([w for w in in_tune if p.at <= played.in_piece(w.at) <= p.at + PLUCK + 1.5],
                                    "no \"in tune\" for the pluck at %.1f s: %s" % (p.at, summary))

        for item in range(6):
            case("%s string: from 30 cents flat to in tune" % STRINGS[item])(lambda item=item: tune(item))

        @case("Down on the meter: the B string")
        def down():
            mark = sp.mark()
            key("Down")
            said = sp.wait(mark, lambda s: any(STRING_TOLD.match(t) for t in s))
            self.assertIn("B string", [t.rstrip(".") for t in said], said)
            self.assertTrue(tuner.focused("Tuning meter"), said)

        @case("a pluck rings out: the reading held, silent only once it is quiet, then said")
        def decay():
            played, words = self.play(self.decay)
            summary = "ringing out: %s" % describe(played, words)
            print(summary, file=sys.stderr)
            self.assertSilentOnlyWhenQuiet(played, words)
            self.assertTrue_to_pitch(played, words)
            self.assertIn("in tune", [w.words for w in words], summary)
            # Once, at the end.
            self.assertEqual([w.words for w in words].count("silent"), 1, summary)

        @case("Auto: the string heard is named once, with its reading")
        def auto():
            tuner.toggle("Auto")
            end = time.monotonic() + WAIT
            while not tuner.checked("Auto") and time.monotonic() < end:
                time.sleep(0.1)
            self.assertTrue(tuner.checked("Auto"))
            self.assertTrue(tuner.focused("Tuning meter"))
            played, words = self.play(self.auto)
            summary = "Auto: %s" % describe(played, words)
            print(summary, file=sys.stderr)
            self.assertPaced(words, played)
            self.assertTrue_to_pitch(played, words)
            named = [w for w in words if w.string]
            self.assertEqual([w.string for w in named], ["A", "G"], summary)
            # Each while its string rang.
            a, b = self.auto.plucks
            self.assertTrue(a.at <= played.in_piece(named[0].at) + AHEAD <= b.at + BEHIND, summary)
            self.assertTrue(b.at <= played.in_piece(named[1].at) + AHEAD, summary)
            self.assertGreater(named[1].at - named[0].at, 1.0, summary)

        @case("pace: ten seconds of a steady string, at most about one utterance a second")
        def pace():
            # The low E chosen by hand again, Auto off.
            tuner.toggle("Auto")
            mark = sp.mark()
            key("e")
            said = sp.wait(mark, lambda s: "low E string" in s)
            self.assertIn("low E string", said)
            self.assertFalse(tuner.checked("Auto"))
            sp.wait(sp.mark(), lambda s: False, 1.0)
            # Half a cent between two whole numbers, where a reading wavers
            # the most a steady string can ask for.
            mark = sp.mark()
            player = bed("tone", str(LOW_E * 2 ** (-12.5 / 1200)), "0.5", "12")
            try:
                time.sleep(1.0)   # the attack
                start = sp.mark()
                time.sleep(10.0)
                steady = meter_words(sp.read()[start:])
            finally:
                player.wait()
            self.assertLessEqual(len(steady), 11, steady)
            self.assertPaced(steady)
            # The string was heard: 12 or 13 cents flat.
            self.assertTrue(any(w.cents in (-12, -13) for w in meter_words(sp.timed(mark))),
                            sp.since(mark))
            print("pace: %d utterances in 10 s of a steady string 12.5 cents flat: %s"
                  % (len(steady), steady), file=sys.stderr)

        @case("Off: Alt+O stops: off, or the switch read, not checked")
        def off():
            sp.wait(sp.mark(), lambda s: "silent" in texts(s))
            mark = sp.mark()
            key("alt+o")
            said = sp.wait(mark, lambda s: "On/Off check box not checked." in s or "off" in texts(s))
            self.assertTrue("On/Off check box not checked." in said or "off" in texts(said), said)

        @case("Space on Change: the device it chose is spoken")
        def change():
            mark = sp.mark()
            key("Tab", "Tab", "Tab")   # the meter, the selected string, Change
            said = sp.wait(mark, lambda s: after(s, "Change push button.") is not None)
            self.assertIn("Change push button.", said)
            before = after(said, "Change push button.")
            mark = sp.mark()
            key("space")
            said = sp.wait(mark, lambda s: after(s, "Change push button.") is not None)
            now = after(said, "Change push button.")
            self.assertIsNotNone(now, said)
            self.assertNotEqual(now, before, said)
            self.assertEqual(now, "%s." % tuner.device_label(), said)

        for name, fn in cases:
            with self.subTest(name):
                fn()
        print("Orca said:\n  " + "\n  ".join("%.3f %s" % h for h in sp.read()), file=sys.stderr)


def main():
    global EXE
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    EXE = sys.argv[1]
    why = missing_bed()
    if why:
        promised = os.environ.get("VADORIR_A11Y_TESTBED") == "1" and \
            os.environ.get("VADORIR_TESTBED") == "1"
        if promised:
            print("FAIL: the test bed was promised but " + why, file=sys.stderr)
            return 1
        print("SKIPPED: " + why)
        return SKIP
    result = unittest.TextTestRunner(verbosity=2).run(
        unittest.TestLoader().loadTestsFromTestCase(TuningWithOrca))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
