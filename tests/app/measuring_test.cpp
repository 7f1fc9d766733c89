// The window while it measures, on simulated devices that deliver in real time:
// the switch, the meter, the lamp, Change while measuring, a device that will
// not open, a device that stops delivering, a click on On while a string's
// references are rebuilt, and closing the window while measuring.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "app/switch_texts.h"
#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "capture/sim_backend.h"
#include "control/stream_watch.h"
#include "tests/support/needle.h"
#include "tests/support/plucked.h"
#include "tests/support/test_bounds.h"

namespace {

wavein::SampleSource Plucked(double hertz) {
    return [hertz](std::uint64_t frame, int) { return testsupport::PluckedSample(hertz, frame); };
}

struct Devices {
    std::shared_ptr<wavein::SimBackend> backend;
};

Devices Install(std::vector<wavein::SimDevice> devices) {
    auto backend = std::make_shared<wavein::SimBackend>(std::move(devices), wavein::SimPace::RealTime);
    wavein::UseBackend(backend);
    return {backend};
}

wavein::SimDevice Device(const std::string& name, wavein::SampleSource source, bool fails = false) {
    wavein::SimDevice d;
    d.name = name;
    d.mid = 1;
    d.pid = 100;
    d.openFails = fails;
    d.source = std::move(source);
    return d;
}

using namespace std::chrono_literals;

// For the cases about what ends measurement, not when: a stall is over in
// half the program's bound, a start with no audio in a quarter. Still many
// blocks (92.9 ms each) long, and longer than a busy machine keeps a thread
// waiting. The real bounds are checked in
// tests/switch/lost_device_test.cpp.
constexpr capture::Bounds Short{.stall = 1000ms, .firstBuffer = 1500ms};

// Runs `steps` one after another, `ms` apart, from the event loop: the
// measurement loop runs inside the switch's click and returns only when
// measurement stops, so a test acts from timers as a user would. With
// `whileMeasuring` the first step comes `ms` after the switch reads "Off":
// how long the open takes before that is the machine's, not the tuner's.
std::shared_ptr<bool> Script(QObject* context, int ms, std::vector<std::function<void()>> steps,
                             std::function<bool()> whileMeasuring = {}) {
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto index = std::make_shared<std::size_t>(0);
    auto finished = std::make_shared<bool>(false);
    auto started = std::make_shared<bool>(!whileMeasuring);
    auto* timer = new QTimer(context);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, context, [shared, index, timer, finished, started, whileMeasuring] {
        if (!*started) {
            *started = whileMeasuring();
            return;
        }
        if (*index < shared->size()) (*shared)[(*index)++]();
        if (*index >= shared->size()) {
            timer->stop();
            *finished = true;
        }
    });
    timer->start();
    return finished;
}

std::function<bool()> Measuring(TForm1& form) {
    return [&form] { return form.Label5->text() == "Off"; };
}

QColor At(TForm1& form, int x, int y) { return form.Image1->grab().toImage().pixelColor(x, y); }

const QColor Gray(128, 128, 128);

// What a user sees of a run, sampled every 100 ms from the event loop (also
// from inside the measurement loop's waits).
struct Watch {
    bool lampWhileMeasuring = false;
    int dialogs = 0;
    std::optional<qint64> endedAt;  // ms on `clock` when the caption first read "On" again
    QElapsedTimer clock;
};

QTimer* Sample(TForm1& form, Watch& watch) {
    auto* timer = new QTimer(&form);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, &watch] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            ++watch.dialogs;
            dialog->close();
        }
        const bool measuring = form.Label5->text() == "Off";
        if (measuring && form.Shape1->isVisible()) watch.lampWhileMeasuring = true;
        if (!measuring && watch.lampWhileMeasuring && !watch.endedAt) watch.endedAt = watch.clock.elapsed();
    });
    watch.clock.start();
    timer->start();
    return timer;
}

}  // namespace

class MeasuringTest : public QObject {
    Q_OBJECT

private slots:
    // On, a string in tune: the lamp lights and both needles stand on the
    // centre line; Off: the device closes and the idle face returns.
    void inTuneLightsTheLamp() {
        Devices d = Install({Device("Guitar", Plucked(82.41))});
        TForm1 form;
        form.show();
        bool lampSeen = false, centred = false;
        auto finished =
            Script(&form, 250,
                   {
                       [&] { QCOMPARE(form.Label5->text(), QString("Off")); },
                       [&] {},
                       [&] {
                           lampSeen = form.Shape1->isVisible();
                           // Near the tip of a centred needle the column is purple or red.
                           const QColor tip = At(form, 80, 12);
                           centred = tip == QColor(128, 0, 128) || tip == QColor(255, 0, 0) || tip == QColor(0, 0, 0);
                           QTest::mouseClick(form.Label5, Qt::LeftButton);
                       },
                   },
                   Measuring(form));
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QTRY_COMPARE(d.backend->OpenStreams(0), 0);
        QVERIFY(lampSeen);
        QVERIFY(centred);
        QCOMPARE(form.toolTip(), QString(app::MeasuringHint));
        QTRY_COMPARE(At(form, 150, 10), QColor(128, 128, 128));  // the idle face again
        QVERIFY(d.backend->FramesDelivered(0) > 2048);
    }

    // A string sounding a semitone off its note leans the purple needle to
    // that side: right when sharp, left when flat.
    void detunedStringLeans_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("right");
        QTest::newRow("sharp") << 1.06 << true;
        QTest::newRow("flat") << 0.94 << false;
    }
    void detunedStringLeans() {
        QFETCH(double, ratio);
        QFETCH(bool, right);
        Devices d = Install({Device("Guitar", Plucked(82.41 * ratio))});
        TForm1 form;
        form.show();
        int leanRight = 0, leanLeft = 0;
        std::vector<std::function<void()>> steps(3, [] {});  // the first plucks arrive
        for (int i = 0; i < 15; ++i) {
            steps.push_back([&] {
                const double tip = testsupport::PurpleTipNearTop(form.Image1->grab().toImage());
                if (tip > 80.5) ++leanRight;
                if (tip >= 0 && tip < 79.5) ++leanLeft;
            });
        }
        steps.push_back([&] { QTest::mouseClick(form.Label5, Qt::LeftButton); });
        auto finished = Script(&form, 100, steps, Measuring(form));
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        // Most readings lean to the side of the detune; a reading near a step
        // boundary may land on the other side now and then.
        const int toward = right ? leanRight : leanLeft;
        const int away = right ? leanLeft : leanRight;
        const QString summary = QString("toward %1, away %2").arg(toward).arg(away);
        QVERIFY2(toward >= 5 && toward >= 3 * away, qPrintable(summary));
    }

    void failedOpenShowsTheDialog() {
        Devices d = Install({Device("Busy", Plucked(110), true)});
        TForm1 form;
        form.show();
        // Whenever the dialog comes (the open's failure takes what the machine
        // gives it), it is read and dismissed: one left open would hold the
        // click for good.
        bool seen = false;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        qsizetype buttons = 0;
        bool escapeIsDefault = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &form, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            poll.stop();
            seen = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons().size();
            escapeIsDefault = box->defaultButton() == box->escapeButton();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        poll.start();
        form.Label5Click(&form);
        QVERIFY2(seen, "no dialog while the click ran");
        QCOMPARE(title, QString("Information"));
        QCOMPARE(text, QString(app::OpenErrorText));
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(buttons, 1);
        QVERIFY(escapeIsDefault);
        QVERIFY(form.Image1->isHidden());
        QCOMPARE(form.Label5->text(), QString("On"));
        QCOMPARE(d.backend->OpenStreams(0), 0);
    }

    // Change while measuring restarts on the next device; the label follows.
    void changeWhileMeasuring() {
        Devices d = Install({Device("First", Plucked(82.41)), Device("Second", Plucked(110))});
        TForm1 form;
        form.show();
        QVERIFY(form.Button4->isVisible());
        QVERIFY(form.Label1->text().startsWith("Auto: "));
        QString labelAfter;
        int secondOpen = -1, firstOpen = -1;
        auto finished = Script(&form, 250,
                               {
                                   [&] { QTest::mouseClick(form.Button4, Qt::LeftButton); },  // to device 0
                                   [&] { QTest::mouseClick(form.Button4, Qt::LeftButton); },  // to device 1
                                   [&] {
                                       labelAfter = form.Label1->text();
                                       firstOpen = d.backend->OpenStreams(0);
                                       secondOpen = d.backend->OpenStreams(1);
                                       QCOMPARE(form.Label5->text(), QString("Off"));
                                       QTest::mouseClick(form.Label5, Qt::LeftButton);
                                   },
                               },
                               Measuring(form));
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QCOMPARE(labelAfter, QString("1.100  Second"));
        QCOMPARE(firstOpen, 0);
        QCOMPARE(secondOpen, 1);
        QTRY_COMPARE(d.backend->OpenStreams(1), 0);
    }

    // With Auto checked, an A string played while E is selected moves the
    // selector to A.
    void autoFindsTheString() {
        Devices d = Install({Device("Guitar", Plucked(110.0))});
        TForm1 form;
        form.show();
        form.CheckBox2->setChecked(true);
        auto finished = Script(&form, 300, {[&] {}, [&] {}, [&] { QTest::mouseClick(form.Label5, Qt::LeftButton); }},
                               Measuring(form));
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY(form.RadioItem(1)->isChecked());
        QCOMPARE(form.Edit1->text(), QString("  418         A   440Hz         462"));
    }

    // A device that stops delivering while an in-tune string is measured:
    // a stream that reports its failure, or one that just falls silent. Both
    // end as Off ends, with the lamp out and no dialog; On then measures again.
    void lostDeviceEndsMeasurement_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("stream error") << true;
        QTest::newRow("stops delivering") << false;
    }
    void lostDeviceEndsMeasurement() {
        QFETCH(bool, fails);
        testsupport::BoundsForTest bounds(Short);
        // A second and a half of in-tune string, then nothing more.
        const std::uint64_t lostAt = wavein::FramesForBuffers(16, 22050.0) + 700;
        wavein::SimDevice device = Device("Guitar", Plucked(82.41));
        if (fails)
            device.failAfterFrames = lostAt;
        else
            device.stopAfterFrames = lostAt;
        Devices d = Install({device});
        TForm1 form;
        form.show();

        for (std::uint64_t run = 1; run <= 2; ++run) {
            Watch watch;
            QTimer* sampler = Sample(form, watch);
            std::optional<qint64> lostSeen;
            QTimer lostClock;
            lostClock.setInterval(20);
            connect(&lostClock, &QTimer::timeout, &form, [&] {
                if (!lostSeen && d.backend->FramesDelivered(0) >= lostAt * run) lostSeen = watch.clock.elapsed();
            });
            lostClock.start();
            QTest::mouseClick(form.Label5, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(watch.endedAt.has_value(), 15000);
            delete sampler;

            QVERIFY2(watch.lampWhileMeasuring, "the in-tune string never lit the lamp");
            // Measuring went on for as long as the device delivered.
            QVERIFY2(d.backend->FramesDelivered(0) >= lostAt * run,
                     qPrintable(
                         QString("ended after %1 of %2 frames").arg(d.backend->FramesDelivered(0)).arg(lostAt * run)));
            // The loss and the end may fall between two looks of the clock.
            if (!lostSeen) lostSeen = *watch.endedAt;
            const qint64 bound = control::StallTimeout().count() + 3000;
            QVERIFY2(*watch.endedAt - *lostSeen <= bound,
                     qPrintable(QString("ended %1 ms after the device went").arg(*watch.endedAt - *lostSeen)));
            QCOMPARE(form.Label5->text(), QString("On"));
            QTRY_COMPARE(At(form, 150, 10), Gray);  // the idle face
            QVERIFY(form.Shape1->isHidden());
            QCOMPARE(watch.dialogs, 0);
            QVERIFY(QApplication::activeModalWidget() == nullptr);
            QVERIFY(!form.Image1->isHidden());
            QTRY_COMPARE(d.backend->OpenStreams(0), 0);
        }
    }

    // The wait for a buffer ends at its deadline even when nothing else
    // would wake the window: no ticker, no timer of the test's.
    void theWaitEndsAtItsDeadlineWithNothingElseToWakeIt() {
        testsupport::BoundsForTest bounds(Short);
        const std::uint64_t lostAt = wavein::FramesForBuffers(5, 22050.0);
        wavein::SimDevice device = Device("Guitar", Plucked(82.41));
        device.stopAfterFrames = lostAt;
        Devices d = Install({device});
        TForm1 form;
        form.show();
        form.Timer1->stop();
        // Should the wait never end, a thread wakes the window after a while
        // so that the test can fail instead of hanging.
        std::atomic<bool> done{false}, wokenByWatchdog{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 120 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) return;
            wokenByWatchdog = true;
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            &form, [&] { form.Label5Click(form.Label5); }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(d.backend->FramesDelivered(0) >= lostAt && form.Label5->text() == "On", 40000);
        done = true;
        watchdog.join();
        QVERIFY2(!wokenByWatchdog, "the wait slept past its deadline");
        QVERIFY(form.Shape1->isHidden());
        QTRY_COMPARE(At(form, 150, 10), Gray);
        QCOMPARE(d.backend->OpenStreams(0), 0);
    }

    // Silence is not a lost device: a quiet room keeps measuring well past the bounds.
    void quietDeviceKeepsMeasuring() {
        testsupport::BoundsForTest bounds(Short);
        Devices d = Install({Device("Quiet", {})});
        TForm1 form;
        form.show();
        QString captionAfterBound;
        bool lampAfterBound = true;
        const auto longest = std::max(control::StallTimeout(), control::FirstBufferTimeout());
        const int past = static_cast<int>(longest.count()) + 1500;
        // From the switch reading "Off", when recording starts.
        auto finished = Script(&form, past, {[&] {
            captionAfterBound = form.Label5->text();
            lampAfterBound = form.Shape1->isVisible();
            QTest::mouseClick(form.Label5, Qt::LeftButton);
        }},
                               Measuring(form));
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 2 * past + 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QCOMPARE(captionAfterBound, QString("Off"));
        QVERIFY(!lampAfterBound);
        // Audio kept coming the whole time, past both bounds.
        const auto frames = static_cast<std::uint64_t>(std::chrono::duration<double>(longest).count() * 22050.0);
        QVERIFY(d.backend->FramesDelivered(0) >= frames + wavein::FramesForBuffers(5, 22050.0));
    }

    // A click on On handled in the pass that paints "Please Wait..." starts
    // measuring only once the new string's references are built: a tone of
    // A's reference at harmonic 1, step 0 reads in tune, with A's readout.
    void onDuringPleaseWaitMeasuresTheNewString() {
        Devices d = Install({Device("Tone", wavein::ToneSource(54.99, 8000.0, 22050.0))});
        TForm1 form;
        form.show();
        const QString readoutA("  418         A   440Hz         462");
        QString readoutWhileMeasuring;
        bool lamp = false;
        auto finished = Script(&form, 300,
                               {
                                   [&] {},
                                   [&] {},
                                   [&] {
                                       readoutWhileMeasuring = form.Edit1->text();
                                       lamp = form.Shape1->isVisible();
                                       QTest::mouseClick(form.Label5, Qt::LeftButton);
                                   },
                               },
                               Measuring(form));
        // The switch's click, waiting when the selection makes its pass.
        QMetaObject::invokeMethod(
            &form, [&] { form.Label5Click(form.Label5); }, Qt::QueuedConnection);
        QTest::mouseClick(form.RadioItem(1), Qt::LeftButton);
        QCOMPARE(form.Edit1->text(), readoutA);
        QCOMPARE(form.Label5->text(), QString("On"));
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QCOMPARE(readoutWhileMeasuring, readoutA);
        QVERIFY(lamp);
        QTRY_COMPARE(d.backend->OpenStreams(0), 0);
    }

    // Device names are UTF-8; the label shows them as such, also where the
    // name is cut to 32 bytes.
    void deviceNameShownAsUtf8_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("umlaut") << QString::fromUtf8("Mikrofon Überall")
                                << QString::fromUtf8("1.100  Mikrofon Überall");
        // The layer cuts names to 32 bytes, never inside a character.
        QTest::newRow("cut inside a two-byte letter") << QString::fromUtf8("Mikrofon Überall, Eingang link Ö2")
                                                      << QString::fromUtf8("1.100  Mikrofon Überall, Eingang link ");
        QTest::newRow("cut inside a three-byte dash") << QString::fromUtf8("Mikrofon Überall, Eingang Nr 1 – 2")
                                                      << QString::fromUtf8("1.100  Mikrofon Überall, Eingang Nr 1 ");
        QTest::newRow("cut after the dash's first byte") << QString::fromUtf8("Mikrofon Überall, Eingänge 1 – 2")
                                                         << QString::fromUtf8("1.100  Mikrofon Überall, Eingänge 1 ");
    }
    void deviceNameShownAsUtf8() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        Devices d = Install({Device(name.toStdString(), {})});
        TForm1 form;
        form.show();
        QCOMPARE(form.Label1->text(), label);
    }

    void closingWhileMeasuringReleasesTheDevice() {
        Devices d = Install({Device("Guitar", Plucked(82.41))});
        auto* form = new TForm1;
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        QPointer<TForm1> alive(form);
        int openWhileMeasuring = -1;
        auto finished = Script(form, 300, {[&] {
                                   openWhileMeasuring = d.backend->OpenStreams(0);
                                   form->close();
                               }},
                               Measuring(*form));
        QTest::mouseClick(form->Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(*finished, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 5000);
        QCOMPARE(openWhileMeasuring, 1);
        QCOMPARE(d.backend->OpenStreams(0), 0);
    }
};

QTEST_MAIN(MeasuringTest)
#include "measuring_test.moc"
