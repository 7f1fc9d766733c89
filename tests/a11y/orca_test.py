#!/usr/bin/python3
"""A blind guitarist tunes with the tuner and a real screen reader: Orca on the
private desktop of scripts/a11y-testbed.sh (run --with-orca --with-sound),
speaking through the bed's speech server. What Orca says is read from its
debug log, where every utterance is a line "SPEECH OUTPUT: '...'".

    orca_test.py VADORIR_EXE

The cases run in order on one window, as one session would: the window opens,
Alt+O starts measuring, strings are played in tune, flat and sharp, the
string stops, a steady string sounds for ten seconds, Alt+O stops, and Space
on Change picks the next device. Each case says what Orca must have said.

Exits 77 (a skip) when the test bed it needs is not there and was not promised.
"""
import os
import re
import subprocess
import sys
import time
import unittest

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
EXE = None

LOW_E = 82.41
SEMITONE = 2 ** (1 / 12)
NO_SIGNAL = -40
# How long speech may take to follow what the tuner did, on a loaded machine.
WAIT = 15.0

SPOKEN = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*)'\s*(\{.*\})?$")
NUMBER = re.compile(r"^-?\d+$")
METER = re.compile(r"^Tuning meter slider (-?\d+)\.$")


def missing_bed():
    """Why the test bed is not there, or None."""
    if not os.environ.get("VADORIR_A11Y_TESTBED_DIR"):
        return "no accessibility bus: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    if not os.environ.get("VADORIR_ORCA_LOG"):
        return "no screen reader: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    if not os.environ.get("PULSE_SERVER"):
        return "no sound: run through scripts/a11y-testbed.sh run --with-orca --with-sound"
    return None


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

    def wait(self, mark, what, seconds=WAIT):
        """Waits until what(utterances since mark) holds; returns them."""
        end = time.monotonic() + seconds
        while True:
            said = self.since(mark)
            if what(said) or time.monotonic() >= end:
                return said
            time.sleep(0.1)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(keys), check=True, timeout=20)


def tone(hz, seconds, peak=0.5):
    return subprocess.Popen([os.path.join(TOP, "scripts", "pulse-testbed.sh"), "tone",
                             str(hz), str(peak), str(seconds)])


def numbers(said):
    """The meter's values among the utterances: bare numbers and the meter
    read with its value when the focus lands on it."""
    out = []
    for text in said:
        m = METER.match(text)
        if m:
            out.append(int(m.group(1)))
        elif NUMBER.match(text):
            out.append(int(text))
    return out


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


def device_label(pid):
    """The device label's text, as a screen reader's client reads it."""
    import pyatspi
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            frame = app.getChildAtIndex(0)
            for i in range(frame.childCount):
                child = frame.getChildAtIndex(i)
                if child.description == "Wave input device ID and name (22.050Hz MONO)":
                    return child.name
    return None


class TuningWithOrca(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.speech = Speech(os.environ["VADORIR_ORCA_LOG"])
        cls.speech.mark()
        cls.tuner = Tuner()

    @classmethod
    def tearDownClass(cls):
        cls.tuner.close()

    def playing(self, hz, seconds, what):
        """Plays a tone and waits until what(said) holds, or the tone ends."""
        mark = self.speech.mark()
        player = tone(hz, seconds)
        try:
            said = self.speech.wait(mark, lambda s: what(s) or player.poll() is not None,
                                    seconds + WAIT)
        finally:
            player.wait()
        return self.speech.wait(mark, what, 1.0) if not what(said) else said

    def test_a_session(self):
        sp = self.speech
        cases = []

        def case(name):
            def add(fn):
                cases.append((name, fn))
                return fn
            return add

        @case("start: the window is read with its description, which names Alt+O")
        def start():
            said = sp.wait(0, lambda s: any("Alt+O" in t for t in s))
            self.assertTrue(any("Alt+O" in t for t in said), said)
            # The focus starts on the switch, off.
            self.assertTrue(sp.wait(0, lambda s: "On/Off check box not checked." in s), said)

        @case("Alt+O: the focus moves to the meter, read with its first value")
        def alt_o():
            mark = sp.mark()
            key("alt+o")
            # The meter's line and the words Orca says after it.
            said = sp.wait(mark, lambda s: any(METER.match(t) and after(s, t) is not None for t in s))
            first = [METER.match(t) for t in said if METER.match(t)]
            self.assertTrue(first, said)
            # Quiet room: no signal, said as the number and the words after it.
            self.assertEqual(int(first[0].group(1)), NO_SIGNAL, said)
            self.assertEqual(after(said, first[0].group(0)), "no signal.", said)

        @case("where am I: the meter with its number and its words")
        def where_am_i():
            mark = sp.mark()
            key("KP_Enter")
            said = sp.wait(mark, lambda s: any("Tuning meter" in t for t in s) and
                           any("no signal" in t for t in s))
            self.assertTrue(any("Tuning meter" in t and "-40" in " ".join(said) for t in said), said)
            self.assertTrue(any("no signal" in t for t in said), said)

        @case("in-tune low E: 0")
        def in_tune():
            said = self.playing(LOW_E, 5, lambda s: 0 in numbers(s))
            self.assertIn(0, numbers(said), said)

        @case("silence: no signal, said once")
        def silence():
            mark = sp.mark()
            said = sp.wait(mark, lambda s: NO_SIGNAL in numbers(s))
            self.assertIn(NO_SIGNAL, numbers(said), said)
            time.sleep(3)
            self.assertEqual(numbers(sp.since(mark)).count(NO_SIGNAL), 1, sp.since(mark))

        @case("a semitone flat: a negative number")
        def flat():
            said = self.playing(LOW_E / SEMITONE, 5,
                                lambda s: any(NO_SIGNAL < n < 0 for n in numbers(s)))
            self.assertTrue(any(NO_SIGNAL < n < 0 for n in numbers(said)), said)

        @case("a semitone sharp: a positive number")
        def sharp():
            said = self.playing(LOW_E * SEMITONE, 5, lambda s: any(n > 0 for n in numbers(s)))
            self.assertTrue(any(n > 0 for n in numbers(said)), said)

        @case("pace: ten seconds of a steady string, at most about one utterance a second")
        def pace():
            sp.wait(sp.mark(), lambda s: False, 2.0)   # the last string's end told
            # Half a semitone flat, where the reading wavers between two
            # numbers block by block: the most a steady string can ask for.
            mark = sp.mark()
            player = tone(LOW_E * 2 ** (-50 / 1200), 12)
            try:
                time.sleep(1.0)   # the attack
                start = sp.mark()
                time.sleep(10.0)
                steady = sp.read()[start:]
            finally:
                player.wait()
            texts = [t for _, t in steady]
            self.assertLessEqual(len(steady), 11, texts)
            gaps = [b[0] - a[0] for a, b in zip(steady, steady[1:])]
            self.assertTrue(all(g > 0.8 for g in gaps), steady)
            self.assertTrue(all(a != b for a, b in zip(texts, texts[1:])), texts)
            # The string was heard: a number in the centre step.
            self.assertTrue(any(-9 <= n <= 9 for n in numbers(sp.since(mark))), sp.since(mark))
            print("pace: %d utterances in 10 s of a steady string 50 cents flat: %s"
                  % (len(steady), texts), file=sys.stderr)

        @case("Off: Alt+O stops, and the switch is read, not checked")
        def off():
            sp.wait(sp.mark(), lambda s: NO_SIGNAL in numbers(s))
            mark = sp.mark()
            key("alt+o")
            said = sp.wait(mark, lambda s: "On/Off check box not checked." in s)
            self.assertIn("On/Off check box not checked.", said)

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
            self.assertEqual(now, "%s." % device_label(self.tuner.proc.pid), said)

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
