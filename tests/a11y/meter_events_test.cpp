// What a screen reader is told, in-process, as the events leave the window:
// the meter's words on a simulated device playing a low E (each change once,
// at most once a second, a steady string not again but "in tune" for each new
// pluck), each a new value so that a screen reader speaks it, and where the focus
// lands (the meter when Alt+O starts, the switch when it stops, Change again
// with the device it chose, the selected string when Tab enters the selector
// or the program selects another). Accessibility events flow only while a
// bridge is active, so this runs on the xcb platform on the accessibility bus
// of scripts/a11y-testbed.sh.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "capture/sim_backend.h"
#include "tests/app/sim_devices.h"
#include "tests/support/plucked.h"

namespace {

// The events of interest as they are sent, with what a screen reader would
// read from the object then.
struct Told {
    struct Event {
        QAccessible::Event type;
        QObject* object;
        QAccessible::Id id;
        QString text;  // the words (text) on a value change, a description, or the focused object's
        int value;     // the value on a value change
        qint64 at;     // ms since the recording started
    };
    static inline QElapsedTimer clock;
    static inline QList<Event> events;
    static void Handler(QAccessibleEvent* event) {
        QAccessibleInterface* iface = event->accessibleInterface();
        if (iface == nullptr) return;
        QString text;
        int value = 0;
        switch (event->type()) {
        case QAccessible::ValueChanged:
            // What a screen reader speaks of a spin button whose value
            // changed: its text.
            if (iface->valueInterface() == nullptr) return;
            value = iface->valueInterface()->currentValue().toInt();
            text = iface->textInterface() != nullptr ? iface->textInterface()->text(0, -1) : QString();
            break;
        case QAccessible::DescriptionChanged:
            text = iface->text(QAccessible::Description);
            break;
        case QAccessible::Focus:
            // A spin button is read with its text, anything else with its
            // description.
            text = iface->role() == QAccessible::SpinBox && iface->textInterface() != nullptr
                       ? iface->textInterface()->text(0, -1)
                       : iface->text(QAccessible::Description);
            break;
        default:
            return;
        }
        events.append({event->type(), event->object(), QAccessible::uniqueId(iface), text, value, clock.elapsed()});
    }
    static QList<Event> Of(QAccessible::Event type, QObject* object = nullptr) {
        QList<Event> out;
        for (const Event& e : events)
            if (e.type == type && (object == nullptr || e.object == object)) out.append(e);
        return out;
    }
    static QStringList Texts(const QList<Event>& list) {
        QStringList out;
        for (const Event& e : list) out << e.text;
        return out;
    }
};

class Recording {
public:
    Recording() {
        Told::events.clear();
        Told::clock.start();
        previous_ = QAccessible::installUpdateHandler(&Told::Handler);
    }
    ~Recording() { QAccessible::installUpdateHandler(previous_); }

private:
    QAccessible::UpdateHandler previous_;
};

void InstallPlucking(std::size_t devices) {
    std::vector<wavein::SimDevice> list(devices);
    for (std::size_t i = 0; i < devices; ++i) {
        list[i].name = "Guitar " + std::to_string(i);
        list[i].mid = 1;
        list[i].pid = static_cast<wavein::WORD>(100 + i);
        list[i].source = [](std::uint64_t frame, int) { return testsupport::PluckedSample(82.41, frame); };
    }
    wavein::UseBackend(std::make_shared<wavein::SimBackend>(std::move(list), wavein::SimPace::RealTime));
}

void Activate(TForm1& form) {
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

}  // namespace

class MeterEventsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VADORIR_A11Y_TESTBED_DIR")) {
            if (qEnvironmentVariable("VADORIR_A11Y_TESTBED") == "1" || qEnvironmentVariable("VADORIR_TESTBED") == "1")
                QFAIL("the accessibility bus was promised but is not there");
            QSKIP("no accessibility bus: run through scripts/a11y-testbed.sh run");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(), "the toolkit did not switch accessibility on", 30000);
    }

    // Measuring from a click for 4 s of plucks, then off.
    void toldOncePerChangeAtMostOnceASecond() {
        InstallPlucking(1);
        TForm1 form;
        form.show();
        QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(form.Image1);
        QCOMPARE(meter->role(), QAccessible::SpinBox);
        QVERIFY(meter->state().readOnly);
        QCOMPARE(meter->text(QAccessible::Description), QString());
        QVERIFY(meter->textInterface() != nullptr);
        QCOMPARE(meter->textInterface()->text(0, -1), QString("off"));
        QCOMPARE(meter->text(QAccessible::Value), QString("off"));
        const int first = meter->valueInterface()->currentValue().toInt();
        Recording recording;
        int ticks = 0;
        bool inTuneSeen = false;
        QTimer timer;
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, &form, [&] {
            inTuneSeen = inTuneSeen || meter->textInterface()->text(0, -1) == "in tune";
            if (++ticks == 40) {
                timer.stop();
                form.Label5Click(&form);  // off, from inside the loop as a click would
            }
        });
        timer.start();
        form.Label5Click(&form);  // on: returns when measuring has stopped
        const QList<Told::Event> values = Told::Of(QAccessible::ValueChanged, form.Image1);
        const QStringList words = Told::Texts(Told::Of(QAccessible::DescriptionChanged, form.Image1));
        const QString summary = Told::Texts(values).join(" | ") + " / " + words.join(" | ");
        QVERIFY2(ticks >= 40, qPrintable(summary));
        QVERIFY2(inTuneSeen, qPrintable(summary));
        QVERIFY2(Told::Texts(values).contains("in tune"), qPrintable(summary));
        QVERIFY2(!values.isEmpty() && values.last().text == "off", qPrintable(summary));
        // No description carries words: there is none.
        for (const QString& w : words) QVERIFY2(w.isEmpty(), qPrintable(summary));
        QCOMPARE(meter->text(QAccessible::Description), QString());
        int previous = first;
        for (int i = 0; i < values.size(); ++i) {
            // Each saying a new value: a screen reader passes over an equal one.
            QVERIFY2(values[i].value > previous, qPrintable(summary));
            previous = values[i].value;
            if (i == 0) continue;
            // Something new each time, but "in tune" again for a new pluck
            // (every 2 s here).
            if (values[i].text != "in tune") QVERIFY2(values[i].text != values[i - 1].text, qPrintable(summary));
            // Off is told at once; every reading waits for the second to pass.
            if (i < values.size() - 1 || values[i].text != "off")
                QVERIFY2(values[i].at - values[i - 1].at >= 990, qPrintable(summary));
        }
        // Without a key, the focus stays where it was.
        QVERIFY(Told::Of(QAccessible::Focus, form.Image1).isEmpty());
        qInfo("told: %s", qPrintable(summary));
    }

    // Alt+O: the focus lands on the meter once it has its first reading,
    // then on the switch when measuring stops.
    void altOMovesTheFocus() {
        InstallPlucking(1);
        TForm1 form;
        Activate(form);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        Recording recording;
        bool landed = false;
        QString landedWith;
        QTimer timer;
        timer.setInterval(50);
        connect(&timer, &QTimer::timeout, &form, [&] {
            const QList<Told::Event> focus = Told::Of(QAccessible::Focus, form.Image1);
            if (!landed && !focus.isEmpty()) {
                landed = true;
                landedWith = focus.first().text;
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
            }
        });
        timer.start();
        QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(landed, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 10000);
        timer.stop();
        // Its first words: silence or the string, never "off".
        static const QRegularExpression first("^(silent|in tune|flat \\d+|sharp \\d+)$");
        QVERIFY2(first.match(landedWith).hasMatch(), qPrintable(landedWith));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        QCOMPARE(Told::Of(QAccessible::Focus).last().object, static_cast<QObject*>(form.Label5));
    }

    // Space on Change: the button is announced again (as a new object, so a
    // screen reader does not pass it over), described by the new device.
    void changeIsFocusedAgainWithTheDevice() {
        testsupport::InstallSimDevices(3);
        TForm1 form;
        Activate(form);
        form.Button4->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Button4));
        const QAccessible::Id before = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(form.Button4));
        const QString device = form.Label1->text();
        Recording recording;
        QTest::keyClick(form.Button4, Qt::Key_Space);
        QTRY_VERIFY(form.Label1->text() != device);
        const QList<Told::Event> focus = Told::Of(QAccessible::Focus);
        QCOMPARE(focus.size(), 1);
        QCOMPARE(focus[0].object, static_cast<QObject*>(form.Button4));
        QCOMPARE(focus[0].text, form.Label1->text());
        QVERIFY(focus[0].id != before);
        // Off the button, nothing is announced.
        form.TrackBar1->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.TrackBar1));
        Told::events.clear();
        form.Button4Click(&form);
        QVERIFY(Told::Of(QAccessible::Focus).isEmpty());
    }

    // The focus lands on the selected string only: a screen reader reads
    // the last object the focus landed on.
    void selectorFocusLandsOnTheSelectedString() {
        testsupport::InstallSimDevices(3);
        TForm1 form;
        Activate(form);
        // The focus has been on G, then left; the program selects A.
        form.RadioItem(3)->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.RadioItem(3)));
        form.Image1->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Image1));
        form.RadioItem(1)->setChecked(true);
        {
            Recording recording;
            QTest::keyClick(form.Image1, Qt::Key_Tab);
            const QList<Told::Event> focus = Told::Of(QAccessible::Focus);
            QVERIFY(!focus.isEmpty());
            QCOMPARE(focus.last().object, static_cast<QObject*>(form.RadioItem(1)));
            for (const Told::Event& e : focus) QVERIFY(e.object != form.RadioItem(3));
        }
        // With the focus in the selector, the program (the automatic choice)
        // selects B: the focus follows it.
        {
            Recording recording;
            form.RadioItem(4)->setChecked(true);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.RadioItem(4)));
            const QList<Told::Event> focus = Told::Of(QAccessible::Focus);
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus[0].object, static_cast<QObject*>(form.RadioItem(4)));
        }
        // With the focus elsewhere, it stays there.
        form.TrackBar1->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.TrackBar1));
        form.RadioItem(2)->setChecked(true);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.TrackBar1));
    }
};

QTEST_MAIN(MeterEventsTest)
#include "meter_events_test.moc"
