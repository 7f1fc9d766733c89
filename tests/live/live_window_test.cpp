// The window measuring real sound: plucked strings played into a test bed's
// sound server come back through PortAudio, as they would from a microphone.
// In tune, the lamp lights; a semitone sharp, the needle leans right.
//
// Through the PulseAudio bed (and PipeWire's pulse route) the window records
// from the wave mapper, PortAudio's default capture device, and the strings
// are played into the null sink with pacat. A bed that names a device of its
// own (VADORIR_TESTBED_DEVICE: pipewire-alsa's "pipewire", JACK's "system")
// has it chosen with Change, as a user would, and a bed without a sink plays
// through its own player (VADORIR_TESTBED_PLAYER).
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <vector>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "control/device_choice.h"
#include "tests/support/needle.h"
#include "tests/support/plucked_pcm.h"

namespace {

using testsupport::PluckedPcm;

struct Samples {
    int taken = 0;
    int withSignal = 0;  // lamp lit, or the needle standing off centre in the face
    int lampLit = 0;
    int purpleLeft = 0;
    int purpleRight = 0;
};

}  // namespace

class LiveWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VADORIR_TESTBED_DIR")) {
            if (qEnvironmentVariable("VADORIR_TESTBED") == "1")
                QFAIL("a test bed is expected but VADORIR_TESTBED_DIR is not set");
            QSKIP("no test bed: run through scripts/test.sh or scripts/pulse-testbed.sh run");
        }
    }

    // Steps Change through the devices until the label names the bed's
    // device; the caption gives the host API's number before the dot (8 is
    // ALSA, 12 is JACK).
    static bool ChooseBedDevice(TForm1& form, QString& caption) {
        const QString device = qEnvironmentVariable("VADORIR_TESTBED_DEVICE");
        const QString host = qEnvironmentVariable("VADORIR_TESTBED_HOST") == "JACK" ? "12" : "8";
        const QRegularExpression wanted("^" + host + "\\.\\d+  " + QRegularExpression::escape(device) + "$");
        for (int press = 0; press < 64; ++press) {
            caption = form.Label1->text();
            if (wanted.match(caption).hasMatch()) return true;
            if (!form.Button4->isVisible()) return false;
            QTest::mouseClick(form.Button4, Qt::LeftButton);
        }
        return false;
    }

    void plucked_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<double>("hertz");
        QTest::addColumn<bool>("inTune");
        const double open[] = {82.41, 110.00, 146.83, 196.00, 246.94, 329.63};
        const char* names[] = {"E2", "A2", "D3", "G3", "B3", "E4"};
        for (int item = 0; item < 6; ++item) {
            QTest::addRow("%s in tune", names[item]) << item << open[item] << true;
            QTest::addRow("%s sharp", names[item]) << item << open[item] * 1.06 << false;
        }
    }

    void plucked() {
        QFETCH(int, item);
        QFETCH(double, hertz);
        QFETCH(bool, inTune);

        TForm1 form;
        form.show();
        form.RadioItem(item)->click();
        // On a busy machine the server's device list may come after the
        // window (which waits for it only so long): then the window shows
        // the devices when it arrives, and a user would wait for that.
        QTRY_VERIFY2_WITH_TIMEOUT(!form.Label1->text().contains(control::NoDeviceInformation),
                                  "the device list never arrived", 20000);
        if (!qEnvironmentVariableIsEmpty("VADORIR_TESTBED_DEVICE")) {
            QString caption;
            QVERIFY2(ChooseBedDevice(form, caption),
                     qPrintable("Change never showed the test bed's device; last caption: " + caption));
        }

        QProcess player;
        if (qEnvironmentVariableIsEmpty("VADORIR_TESTBED_PLAYER")) {
            player.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=22050", "--channels=1",
                                   "--device=" + qEnvironmentVariable("VADORIR_TESTBED_SINK", "vadorir_null")});
        } else {
            player.start(qEnvironmentVariable("VADORIR_TESTBED_PLAYER"), {});
        }
        QVERIFY2(player.waitForStarted(5000), "the player did not start");
        // Longer than the test listens, also when the open takes seconds.
        player.write(PluckedPcm(hertz, 12.0));

        Samples seen;
        bool finished = false;
        bool openFailed = false;
        bool endedByItself = false;
        int ticks = 0;
        QTimer sampler;
        sampler.setInterval(100);
        connect(&sampler, &QTimer::timeout, &form, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                // The device did not open: dismiss the dialog and stop here.
                openFailed = true;
                finished = true;
                sampler.stop();
                dialog->close();
                return;
            }
            // Counted from the switch reading "Off": an open may take seconds
            // on a busy machine.
            if (form.Label5->text() != "Off" && ticks == 0) return;
            ++ticks;
            if (ticks < 12) return;  // let the audio path fill and the first plucks arrive
            if (ticks <= 36) {
                const QImage face = form.Image1->grab().toImage();
                ++seen.taken;
                const bool lamp = form.Shape1->isVisible();
                if (lamp) ++seen.lampLit;
                const double tip = testsupport::PurpleTipNearTop(face);
                // A centred needle's tip lies under the red centre mark; the
                // no-signal needle does not reach this row inside the face.
                if (lamp || tip >= 0) ++seen.withSignal;
                if (tip > 80.5) ++seen.purpleRight;
                if (tip >= 0 && tip < 79.5) ++seen.purpleLeft;
                return;
            }
            sampler.stop();
            finished = true;
            // Off, unless measuring has already ended by itself (a click
            // would start it again, with nothing left to end it).
            if (form.Label5->text() == "Off")
                QTest::mouseClick(form.Label5, Qt::LeftButton);
            else
                endedByItself = true;
        });
        sampler.start();
        QTest::mouseClick(form.Label5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY2(!openFailed, "the capture device did not open");
        QVERIFY2(!endedByItself, "measuring ended by itself, as when the device stops delivering");
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        // A player that ended early (its server dropped it, say) played
        // silence for the rest: the summary says so.
        const bool playedThrough = player.state() == QProcess::Running;
        player.kill();
        player.waitForFinished(2000);

        QString summary = QString("samples %1 (%5 with a signal), lamp lit %2, samples leaning left %3, right %4")
                              .arg(seen.taken)
                              .arg(seen.lampLit)
                              .arg(seen.purpleLeft)
                              .arg(seen.purpleRight)
                              .arg(seen.withSignal);
        if (!playedThrough)
            summary += "; the player ended early: " + QString::fromLocal8Bit(player.readAllStandardError()).trimmed();
        if (inTune) {
            // Between plucks the string dies away below the sensitivity and
            // the needle falls off the face; while it sounds, the lamp is lit.
            QVERIFY2(seen.withSignal >= 8, qPrintable(summary));
            QVERIFY2(seen.lampLit * 3 >= seen.withSignal * 2, qPrintable(summary));
        } else {
            // Most readings lean right; one near a step boundary may not.
            QVERIFY2(seen.purpleRight >= 5 && seen.purpleRight >= 3 * seen.purpleLeft, qPrintable(summary));
        }
    }
};

QTEST_MAIN(LiveWindowTest)
#include "live_window_test.moc"
