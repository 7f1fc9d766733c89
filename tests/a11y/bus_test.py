#!/usr/bin/python3
"""The tuner's window read as a screen reader reads it: through the AT-SPI bus
of scripts/a11y-testbed.sh, with the window on that script's virtual display.

    bus_test.py VADORIR_EXE tree        the tree: names, roles, states, nothing hidden
    bus_test.py VADORIR_EXE measuring   the switch, the meter's reading, Alt+O and Change,
                                        as the events a client receives tell them

Both run with the devices of the PulseAudio test bed, so that what the window
shows does not depend on the machine's sound hardware.

Exits 77 (a skip) when the test bed it needs is not there and was not promised.
"""
import glob
import os
import subprocess
import sys
import time
import unittest

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
EXE = None


def missing_bed():
    """Why the test beds are not there, or None."""
    if not os.environ.get("VADORIR_A11Y_TESTBED_DIR"):
        return "no accessibility bus: run through scripts/a11y-testbed.sh run"
    if not os.environ.get("PULSE_SERVER"):
        return "no sound: run through scripts/a11y-testbed.sh run --with-sound"
    return None


try:
    import pyatspi
    from gi.repository import GLib
except ImportError:  # reported by the check in main()
    pyatspi = None


def pump(seconds=0.0):
    """Lets the client's main loop deliver events for a while."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while True:
        while ctx.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, seconds=20.0):
    """Polls what() (events pumped in between) until it is true; returns its last value."""
    end = time.monotonic() + seconds
    value = what()
    while not value and time.monotonic() < end:
        pump(0.1)
        value = what()
    return value


def fresh(acc):
    """The object as it is now, not as the client last cached it."""
    acc.clear_cache()
    return acc


def states(acc):
    return set(fresh(acc).getState().getStates())


def text_of(acc):
    """The object's text, as a screen reader reads a spin button; None if it
    has no text."""
    try:
        return acc.queryText().getText(0, -1)
    except NotImplementedError:
        return None


class Window:
    """The real tuner, started on the test bed's display with accessibility on."""

    def __init__(self):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8",
                   QT_LOGGING_RULES="qt.accessibility.atspi*=true")
        self.log = open(os.path.join(os.environ["VADORIR_A11Y_TESTBED_DIR"], "tuner.log"), "w+")
        self.proc = subprocess.Popen([EXE], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.app = wait_for(self._find, 60)
        if self.app is None:
            running = self.proc.poll() is None
            self.log.flush()
            self.log.seek(0)
            output = self.log.read()[-3000:]
            self.close()
            raise AssertionError(
                "the tuner did not appear on the accessibility bus (%s; on it: %s); its output:\n%s"
                % ("still running" if running else "exited with %s" % self.proc.returncode,
                   [a.name for a in pyatspi.Registry.getDesktop(0) if a is not None],
                   output))
        self.frame = wait_for(lambda: self.app.childCount and self.app.getChildAtIndex(0), 10)

    def _find(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.proc.pid:
                return app
        return None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()

    def children(self):
        frame = fresh(self.frame)
        return [frame.getChildAtIndex(i) for i in range(frame.childCount)]

    def descendants(self, acc=None):
        acc = fresh(acc or self.frame)
        out = []
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            out.append(child)
            out.extend(self.descendants(child))
        return out

    def named(self, name):
        found = [a for a in self.descendants() if a.name == name]
        if len(found) != 1:
            raise AssertionError("%d objects named %r" % (len(found), name))
        return found[0]

    def press(self, acc):
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))


VALUE = "object:property-change:accessible-value"
DESCRIPTION = "object:property-change:accessible-description"
FOCUSED = "object:state-changed:focused"
CHECKED = "object:state-changed:checked"


class Recorder:
    """Collects the events a screen reader is told of, with what it can take
    from each when it arrives: the event's own data (any_data), and what a
    screen reader reads from the object then (Orca speaks a focused slider's
    value as it reads it on the value event, and the object's name, value and
    description when the focus lands on it). Made before the window starts:
    the application asks the registry for the listeners when it joins the
    bus, so none of its events is sent before it knows of them (one
    registered later reaches it only some time after, through a signal)."""

    def __init__(self, *kinds):
        self.events = []
        self.kinds = kinds
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self._on, kind)

    def _on(self, event):
        data = event.any_data
        # Text a screen reader could speak as it is; an object is no text.
        data = data if isinstance(data, (str, int, float)) else None
        read = None
        try:
            if event.type == VALUE:
                read = (event.source.queryValue().currentValue, text_of(event.source))
            elif event.type == FOCUSED and event.detail1:
                read = (event.source.description, text_of(event.source))
        except Exception:   # an object gone since: nothing to read, as for a screen reader
            pass
        self.events.append((event.type, event.source_name, event.detail1, data, read))

    def close(self):
        for kind in self.kinds:
            pyatspi.Registry.deregisterEventListener(self._on, kind)

    def of(self, kind, source):
        return [e for e in self.events if e[0] == kind and e[1] == source]

    def values(self, source):
        """The values a screen reader read on the value events of source."""
        return [e[4][0] for e in self.of(VALUE, source) if e[4] is not None]

    def told(self, source):
        """The text a screen reader read on the value events of source: what
        Orca speaks of a spin button whose value changed."""
        return [e[4][1] for e in self.of(VALUE, source) if e[4] is not None]

    def focused(self):
        """The objects the focus landed on, in order, with their descriptions then."""
        return [(e[1], e[4][0] if e[4] else None) for e in self.events if e[0] == FOCUSED and e[2] == 1]

    def focused_text(self, name):
        """The text of `name` each time the focus landed on it."""
        return [e[4][1] for e in self.events if e[0] == FOCUSED and e[2] == 1 and e[1] == name and e[4]]


class TreeTest(unittest.TestCase):
    """What a listener finds in the window right after start."""

    @classmethod
    def setUpClass(cls):
        cls.window = Window()

    @classmethod
    def tearDownClass(cls):
        cls.window.close()

    def test_window_is_a_frame_named_vadorir(self):
        frame = fresh(self.window.frame)
        self.assertEqual(frame.getRole(), pyatspi.ROLE_FRAME)
        self.assertEqual(frame.name, "Vadorir")

    def test_controls_have_roles_and_plain_names(self):
        rows = [
            # name, role, description (None: not checked)
            ("On/Off", pyatspi.ROLE_CHECK_BOX, "Start & Stop recording & measurement"),
            ("Tuning meter", pyatspi.ROLE_SPIN_BUTTON, ""),
            ("Sensitivity", pyatspi.ROLE_SLIDER,
             "1 to 20: a higher value needs a louder string before the meter responds"),
            ("Auto", pyatspi.ROLE_CHECK_BOX,
             "When checked the nearest string is automatically selected"),
            ("Readout", pyatspi.ROLE_TEXT, None),
            ("Change", pyatspi.ROLE_PUSH_BUTTON, None),
            ("low E, E2", pyatspi.ROLE_RADIO_BUTTON, None),
            ("A, A2", pyatspi.ROLE_RADIO_BUTTON, None),
            ("D, D3", pyatspi.ROLE_RADIO_BUTTON, None),
            ("G, G3", pyatspi.ROLE_RADIO_BUTTON, None),
            ("B, B3", pyatspi.ROLE_RADIO_BUTTON, None),
            ("high E, E4", pyatspi.ROLE_RADIO_BUTTON, None),
        ]
        for name, role, description in rows:
            with self.subTest(name=name):
                acc = fresh(self.window.named(name))
                self.assertEqual(acc.getRole(), role)
                if description is not None:
                    self.assertEqual(acc.description, description)

    def test_nothing_hidden_is_in_the_tree(self):
        names = [a.name for a in self.window.descendants()]
        for hidden in ("Button1", "Button2", "Button3", "CheckBox1", "In-tune lamp"):
            with self.subTest(hidden=hidden):
                self.assertNotIn(hidden, names)
        for acc in self.window.descendants():
            with self.subTest(name=acc.name):
                self.assertTrue({pyatspi.STATE_VISIBLE, pyatspi.STATE_SHOWING} <= states(acc))

    def test_switch_is_off_with_one_press_action(self):
        switch = self.window.named("On/Off")
        self.assertNotIn(pyatspi.STATE_CHECKED, states(switch))
        action = switch.queryAction()
        self.assertEqual([action.getName(i) for i in range(action.nActions)], ["Press"])
        self.assertEqual(action.getKeyBinding(0), "Alt+O")

    def test_window_description_names_alt_o(self):
        frame = fresh(self.window.frame)
        self.assertTrue(frame.description.startswith(
            "Press On/Off button to tune your acoustic or electric guitar."), frame.description)
        self.assertIn("Alt+O", frame.description)
        # And what the meter's words mean.
        self.assertTrue(frame.description.endswith(
            " The tuning meter then says how far the string is off in cents, flat or sharp, in tune"
            " within 2 cents; Up and Down on it change the string."), frame.description)

    def test_meter_is_a_read_only_spin_button_whose_text_is_its_words(self):
        meter = self.window.named("Tuning meter")
        self.assertIn(pyatspi.STATE_READ_ONLY, states(meter))
        self.assertNotIn(pyatspi.STATE_EDITABLE, states(meter))
        # Off: its words, and nothing else to read (no percentage, no hint).
        self.assertEqual(text_of(meter), "off")
        self.assertEqual(fresh(meter).description, "")
        # The value counts what it has told, so that every new saying is a
        # change a screen reader speaks; it says nothing of the reading.
        value = fresh(meter).queryValue()
        self.assertEqual(value.minimumValue, 0)
        self.assertGreaterEqual(value.currentValue, 0)
        # The switch and the meter take the focus from the keyboard; the
        # focus starts on the switch.
        self.assertIn(pyatspi.STATE_FOCUSABLE, states(meter))
        switch = self.window.named("On/Off")
        self.assertIn(pyatspi.STATE_FOCUSABLE, states(switch))

    def test_sensitivity_has_its_value_and_range(self):
        value = fresh(self.window.named("Sensitivity")).queryValue()
        self.assertEqual((value.minimumValue, value.currentValue, value.maximumValue), (1, 7, 20))

    def test_readout_is_read_only_text_holding_the_readout(self):
        readout = self.window.named("Readout")
        self.assertIn(pyatspi.STATE_READ_ONLY, states(readout))
        text = readout.queryText()
        self.assertEqual(text.getText(0, -1), "  626         E   659.3Hz         692")

    def test_selected_string_is_checked(self):
        self.assertIn(pyatspi.STATE_CHECKED, states(self.window.named("low E, E2")))
        self.assertNotIn(pyatspi.STATE_CHECKED, states(self.window.named("A, A2")))


def tuner_processes(pid):
    """The tuner `pid` and its recording helper, which holds its streams."""
    pids = [pid]
    for task in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(task) as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return pids


def recording_streams(pid):
    """How many streams the tuner `pid` records from the sound server."""
    out = subprocess.run(["pactl", "list", "source-outputs"], capture_output=True,
                         text=True, check=True).stdout
    return sum(out.count('application.process.id = "%d"' % p) for p in tuner_processes(pid))


def tone(hz, seconds, peak=0.5):
    return subprocess.Popen([os.path.join(TOP, "scripts", "pulse-testbed.sh"), "tone",
                             str(hz), str(peak), str(seconds)])


LOW_E = 82.41
THIRTY_CENTS = 2 ** (30 / 1200)


class MeasuringTest(unittest.TestCase):
    """The switch, the meter's words and the shortcut, with real sound."""

    def setUp(self):
        self.recorder = Recorder(DESCRIPTION, VALUE, FOCUSED, CHECKED)
        self.addCleanup(self.recorder.close)   # after tearDown, also when the window did not start
        self.window = Window()
        self.switch = self.window.named("On/Off")
        self.meter = self.window.named("Tuning meter")
        # What the tests are told starts here, not with the window's start.
        pump()
        self.recorder.events.clear()

    def tearDown(self):
        self.window.close()

    def says(self, words, seconds=20):
        """Waits until the meter's text is `words`."""
        return wait_for(lambda: text_of(fresh(self.meter)) == words, seconds)

    def checked(self):
        return pyatspi.STATE_CHECKED in states(self.switch)

    def focus_window(self):
        # Only a mapped window can take the focus, and a display without a
        # window manager may refuse it for a moment after the map: ask again.
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              str(self.window.proc.pid), "--name", "^Vadorir$"],
                             capture_output=True, text=True, timeout=20).stdout.split()
        self.assertTrue(wid, "no window of the tuner on the display")
        self.assertTrue(wait_for(lambda: subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]],
                                                        capture_output=True, timeout=20).returncode == 0, 20),
                        "the tuner's window never took the focus")
        frame = self.window.frame
        self.assertTrue(wait_for(lambda: pyatspi.STATE_ACTIVE in states(frame), 10),
                        "the window did not become active")

    def landed(self, name, seconds=20):
        """Waits until the focus has landed on `name`; its description then."""
        found = wait_for(lambda: [d for n, d in self.recorder.focused() if n == name], seconds)
        self.assertTrue(found, "the focus did not land on %r: %s" % (name, self.recorder.focused()))
        return found[-1]

    def test_press_action_measures_and_the_meter_says_what_it_hears(self):
        self.assertEqual(text_of(fresh(self.meter)), "off")
        self.assertEqual(recording_streams(self.window.proc.pid), 0)
        self.window.press(self.switch)
        self.assertTrue(wait_for(self.checked), "the switch is not checked after a press")
        self.assertTrue(wait_for(lambda: recording_streams(self.window.proc.pid) == 1), "no recording stream")
        self.assertTrue(self.says("silent"), text_of(fresh(self.meter)))

        player = tone(LOW_E, 5)
        try:
            self.assertTrue(self.says("in tune"), text_of(fresh(self.meter)))
            # A client is told each saying by a change of the value, and
            # reads the words from the text then.
            self.assertTrue(wait_for(lambda: "in tune" in self.recorder.told("Tuning meter"), 5),
                            self.recorder.told("Tuning meter"))
            # The lit lamp is shown, so it is in the tree now.
            self.assertTrue(wait_for(lambda: "In-tune lamp" in
                                     [a.name for a in self.window.children()], 5))
            # Steady tone: the reading a listener is told changes only when
            # the meter says something else, and at most once a second.
            start = len(self.recorder.told("Tuning meter"))
            pump(1.5)
            steady = self.recorder.told("Tuning meter")[start:]
            self.assertLessEqual(len(steady), 2, steady)
        finally:
            player.wait()
        self.assertTrue(self.says("silent"), text_of(fresh(self.meter)))

        player = tone(LOW_E * THIRTY_CENTS, 4)
        try:
            # Thirty cents sharp of the low E, to the cent.
            self.assertTrue(wait_for(lambda: text_of(fresh(self.meter)) in ("sharp 29", "sharp 30", "sharp 31")),
                            text_of(fresh(self.meter)))
        finally:
            player.wait()

        told = self.recorder.told("Tuning meter")
        self.assertIn("silent", told)
        self.assertIn("in tune", told)
        self.assertTrue([t for t in told if t.startswith("sharp ")], told)
        # Every saying is a new value (Orca passes over a value equal to the
        # one before), and says something new.
        values = self.recorder.values("Tuning meter")
        self.assertEqual(values, sorted(set(values)), values)
        self.assertTrue(all(a != b for a, b in zip(told, told[1:])), told)
        # The words are the text only: the description stays empty, and no
        # event carries words of its own.
        self.assertEqual(fresh(self.meter).description, "")
        self.assertEqual([e[3] for e in self.recorder.of(DESCRIPTION, "Tuning meter")
                          if e[3] is not None], [])

        self.window.press(self.switch)
        self.assertTrue(wait_for(lambda: not self.checked()), "still checked after a press")
        self.assertTrue(wait_for(lambda: recording_streams(self.window.proc.pid) == 0), "the device stayed open")
        self.assertTrue(self.says("off"), text_of(fresh(self.meter)))
        self.assertEqual(self.recorder.told("Tuning meter")[-1], "off")
        self.assertEqual([e[2] for e in self.recorder.of(CHECKED, "On/Off")], [1, 0])

    def test_alt_o_starts_and_stops_measuring(self):
        self.focus_window()
        self.assertEqual(self.landed("On/Off"), "Start & Stop recording & measurement")
        for want, words, focus in ((True, "silent", "Tuning meter"), (False, "off", "On/Off")):
            with self.subTest(measuring=want):
                self.recorder.events.clear()
                subprocess.run(["xdotool", "key", "alt+o"], check=True, timeout=20)
                self.assertTrue(wait_for(lambda: self.checked() == want),
                                "the switch did not follow Alt+O")
                self.assertTrue(wait_for(lambda: (recording_streams(self.window.proc.pid) == 1) == want))
                self.assertTrue(self.says(words), text_of(fresh(self.meter)))
                # The focus follows, so that a screen reader reads the meter
                # with its first words, or the switch, off.
                self.landed(focus)
                if want:
                    self.assertEqual(self.recorder.focused_text("Tuning meter")[-1:], ["silent"])

    def test_change_is_read_again_with_the_device_it_chose(self):
        change = self.window.named("Change")
        device = [a for a in self.window.children()
                  if a.description == "Wave input device ID and name (22.050Hz MONO)"]
        self.assertEqual(len(device), 1)
        before = fresh(device[0]).name
        self.assertEqual(fresh(change).description, before)
        self.focus_window()
        self.landed("On/Off")
        subprocess.run(["xdotool", "key", "--delay", "100", "Tab", "Tab", "Tab"], check=True, timeout=20)
        self.assertEqual(self.landed("Change"), before)
        self.recorder.events.clear()
        subprocess.run(["xdotool", "key", "space"], check=True, timeout=20)
        self.assertTrue(wait_for(lambda: fresh(device[0]).name != before), "the label kept its text")
        now = fresh(device[0]).name
        # Told through the focus landing on the button once more, with the
        # new device as its description.
        self.assertEqual(self.landed("Change"), now)
        self.assertEqual(self.recorder.focused(), [("Change", now)])


def main():
    global EXE
    if len(sys.argv) != 3 or sys.argv[2] not in ("tree", "measuring"):
        print(__doc__, file=sys.stderr)
        return 2
    EXE, kind = sys.argv[1], sys.argv[2]
    why = "pyatspi is missing (Debian: python3-pyatspi)" if pyatspi is None else missing_bed()
    if why:
        promised = os.environ.get("VADORIR_A11Y_TESTBED") == "1" and \
            os.environ.get("VADORIR_TESTBED") == "1"
        if promised:
            print("FAIL: the test bed was promised but " + why, file=sys.stderr)
            return 1
        print("SKIPPED: " + why)
        return SKIP
    suite = unittest.TestLoader().loadTestsFromTestCase(TreeTest if kind == "tree" else MeasuringTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
