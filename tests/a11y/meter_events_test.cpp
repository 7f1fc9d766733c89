// The meter's words as a screen reader is told them, in-process on a
// simulated device playing a low E in tune: each change goes out once, as an
// accessible event, and a steady string does not repeat itself block after
// block. Accessibility events flow only while a bridge is active, so this runs
// on the xcb platform on the accessibility bus of scripts/a11y-testbed.sh.
#include <QAccessible>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "capture/sim_backend.h"
#include "tests/support/plucked.h"

namespace {

// Every DescriptionChanged event of one object, with the words it then has.
struct Told {
    static inline QObject* watched = nullptr;
    static inline QStringList words;
    static void Handler(QAccessibleEvent* event) {
        if (event->type() == QAccessible::DescriptionChanged && event->object() == watched)
            words << event->accessibleInterface()->text(QAccessible::Description);
    }
};

}  // namespace

class MeterEventsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VADORIR_A11Y_TESTBED_DIR")) {
            if (qEnvironmentVariable("VADORIR_A11Y_TESTBED") == "1" ||
                qEnvironmentVariable("VADORIR_TESTBED") == "1")
                QFAIL("the accessibility bus was promised but is not there");
            QSKIP("no accessibility bus: run through scripts/a11y-testbed.sh run");
        }
        QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(),
                                  "the toolkit did not switch accessibility on", 30000);
    }

    void toldOncePerChange() {
        std::vector<wavein::SimDevice> list(1);
        list[0].name = "Guitar";
        list[0].mid = 1;
        list[0].pid = 100;
        list[0].source = [](std::uint64_t frame, int) { return testsupport::PluckedSample(82.41, frame); };
        wavein::UseBackend(std::make_shared<wavein::SimBackend>(std::move(list), wavein::SimPace::RealTime));
        TForm1 form;
        form.show();
        QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(form.Image1);
        QCOMPARE(meter->text(QAccessible::Description), QString("off"));
        Told::watched = form.Image1;
        Told::words.clear();
        const auto previous = QAccessible::installUpdateHandler(&Told::Handler);
        int ticks = 0;
        bool inTuneSeen = false;
        QTimer timer;
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, &form, [&] {
            inTuneSeen = inTuneSeen || meter->text(QAccessible::Description).startsWith("in tune");
            if (++ticks == 25) {
                timer.stop();
                form.Label5Click(&form);   // off, from inside the loop as a click would
            }
        });
        timer.start();
        form.Label5Click(&form);   // on: returns when measuring has stopped
        QAccessible::installUpdateHandler(previous);
        const QString summary = Told::words.join(" | ");
        QVERIFY2(ticks >= 25, qPrintable(summary));
        QVERIFY2(inTuneSeen, qPrintable(summary));
        QVERIFY2(Told::words.size() >= 2, qPrintable(summary));
        QCOMPARE(Told::words.last(), QString("off"));
        for (int i = 1; i < Told::words.size(); ++i)
            QVERIFY2(Told::words[i] != Told::words[i - 1], qPrintable(summary));
        // About 27 blocks were drawn in 2.5 s of plucks; far fewer changes told.
        QVERIFY2(Told::words.size() < 20, qPrintable(summary));
        qInfo("told: %s", qPrintable(summary));
    }
};

QTEST_MAIN(MeterEventsTest)
#include "meter_events_test.moc"
