// The window measuring real sound when the sound server goes away under it:
// the PulseAudio server killed outright, or its null sink (whose monitor is
// the capture source) unloaded. Either way measuring ends as "Off" ends it,
// within a few seconds, with the idle face, "On", the lamp out and no dialog;
// once the server (or the sink) is back, one click on "On" measures again.
// The same when the recording helper itself is killed.
//
// Each case kills or changes its server, so it runs under a test bed of its
// own (tests/live/private-testbed.sh), never the one other tests share.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <optional>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "tests/support/plucked_pcm.h"
#include "tests/support/test_bounds.h"

#ifndef VADORIR_TESTBED_SCRIPT
#error "VADORIR_TESTBED_SCRIPT must name scripts/pulse-testbed.sh"
#endif

namespace {

const QColor Gray(128, 128, 128);

using testsupport::PluckedPcm;

// Runs a subcommand of the test-bed script; its exit status.
int TestBed(const QString& command) { return QProcess::execute(QStringLiteral(VADORIR_TESTBED_SCRIPT), {command}); }

// Plays the low E string, in tune, into the test bed's sink.
class Player {
public:
    bool Start() {
        process_.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=22050", "--channels=1",
                                 "--device=" + qEnvironmentVariable("VADORIR_TESTBED_SINK", "vadorir_null")});
        if (!process_.waitForStarted(5000)) return false;
        process_.write(PluckedPcm(82.41, 30.0));
        return true;
    }
    ~Player() {
        process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

// Kills the recording helper: the one process of that name this one started.
bool KillHelper() {
    QList<pid_t> helpers;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file("/proc/self/task/" + task + "/children");
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& text : file.readAll().split(' ')) {
            const int pid = text.trimmed().toInt();
            QFile comm(QString("/proc/%1/comm").arg(pid));
            if (pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "vadorir-capture")
                helpers.append(static_cast<pid_t>(pid));
        }
    }
    return helpers.size() == 1 && ::kill(helpers.front(), SIGKILL) == 0;
}

// What the user sees, sampled every 100 ms, also from inside the measurement
// loop's waits: the test acts from here, as the loop runs inside the click.
struct Run {
    enum class Phase { Measuring, Faulted, Ended, Failed };
    Phase phase = Phase::Measuring;
    QString failure;
    int litSamples = 0;
    int measuringSamples = 0;
    int dialogs = 0;
    qint64 faultAt = 0;
    qint64 endedAt = 0;
};

// Clicks On, waits until an in-tune reading has lit the lamp a few times,
// runs `fault` and waits until the caption reads "On" again by itself.
void MeasureUntilFault(TForm1& form, Run& run, const std::function<bool()>& fault) {
    QElapsedTimer clock;
    clock.start();
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, &form, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            ++run.dialogs;
            dialog->close();
        }
        const bool measuring = form.Label5->text() == "Off";
        switch (run.phase) {
        case Run::Phase::Measuring:
            if (measuring) ++run.measuringSamples;
            if (measuring && form.Shape1->isVisible()) ++run.litSamples;
            if (run.litSamples >= 3) {
                run.faultAt = clock.elapsed();
                run.phase = fault() ? Run::Phase::Faulted : Run::Phase::Failed;
                if (run.phase == Run::Phase::Failed) run.failure = "the fault could not be made";
            } else if (clock.elapsed() > 20000) {
                run.failure = QString(
                                  "no in-tune reading while measuring (lamp lit in %1 of %2 samples while measuring, "
                                  "%3 dialogs)")
                                  .arg(run.litSamples)
                                  .arg(run.measuringSamples)
                                  .arg(run.dialogs);
                run.phase = Run::Phase::Failed;
            }
            break;
        case Run::Phase::Faulted:
            if (!measuring) {
                run.endedAt = clock.elapsed();
                run.phase = Run::Phase::Ended;
            }
            break;
        default:
            break;
        }
        if (run.phase == Run::Phase::Failed && measuring) QTest::mouseClick(form.Label5, Qt::LeftButton);
    });
    sampler.start();
    QTest::mouseClick(form.Label5, Qt::LeftButton);
    // The measurement loop runs inside this wait and returns when measuring ends.
    QTRY_VERIFY_WITH_TIMEOUT(run.phase == Run::Phase::Ended || run.phase == Run::Phase::Failed, 40000);
}

// Measuring on the device after the fault has been mended: On lights the
// lamp for the in-tune string again; then Off.
void ExpectMeasuresAgain(TForm1& form) {
    const testsupport::BoundsForTest roomy(testsupport::Roomy);
    Player player;
    QVERIFY2(player.Start(), "pacat did not start");
    Run again;
    MeasureUntilFault(form, again, [&] {
        QTest::mouseClick(form.Label5, Qt::LeftButton);  // Off
        return true;
    });
    QVERIFY2(again.phase == Run::Phase::Ended, qPrintable(again.failure));
    QCOMPARE(again.dialogs, 0);
    QCOMPARE(form.Label5->text(), QString("On"));
}

}  // namespace

class ServerFaultTest : public QObject {
    Q_OBJECT

private:
    // The ending a user sees, `run` having seen the fault end measuring.
    void ExpectEndedAsOff(TForm1& form, const Run& run) {
        QVERIFY2(run.phase == Run::Phase::Ended, qPrintable(run.failure));
        const qint64 took = run.endedAt - run.faultAt;
        qInfo("measuring ended %lld ms after the fault", static_cast<long long>(took));
        QVERIFY2(took <= 5000, qPrintable(QString("measuring ended %1 ms after the fault").arg(took)));
        QCOMPARE(form.Label5->text(), QString("On"));
        QTRY_COMPARE(form.Image1->grab().toImage().pixelColor(150, 10), Gray);  // the idle face
        QVERIFY(form.Shape1->isHidden());
        QVERIFY(!form.Image1->isHidden());
        // Nothing more follows by itself: no dialog, no new start.
        QTest::qWait(1500);
        QCOMPARE(run.dialogs, 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(form.Label5->text(), QString("On"));
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("VADORIR_TESTBED_DIR")) {
            if (qEnvironmentVariable("VADORIR_TESTBED") == "1")
                QFAIL("a test bed is expected but VADORIR_TESTBED_DIR is not set");
            QSKIP("no test bed of its own: run through tests/live/private-testbed.sh");
        }
    }

    void serverKilled() {
        TForm1 form;
        form.show();
        {
            Player player;
            QVERIFY2(player.Start(), "pacat did not start");
            Run run;
            MeasureUntilFault(form, run, [] { return TestBed("kill") == 0; });
            ExpectEndedAsOff(form, run);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(TestBed("restart"), 0);
        ExpectMeasuresAgain(form);
    }

    // The recording helper killed while it records, as a crash of the
    // sound libraries inside it ends it: the window stays, shows the lost
    // device's idle face, and the next On starts a fresh helper.
    void helperKilled() {
        TForm1 form;
        form.show();
        {
            Player player;
            QVERIFY2(player.Start(), "pacat did not start");
            Run run;
            MeasureUntilFault(form, run, [] { return KillHelper(); });
            ExpectEndedAsOff(form, run);
            if (QTest::currentTestFailed()) return;
        }
        ExpectMeasuresAgain(form);
    }

    void sinkUnloaded() {
        TForm1 form;
        form.show();
        {
            Player player;
            QVERIFY2(player.Start(), "pacat did not start");
            Run run;
            MeasureUntilFault(form, run, [] { return TestBed("unload-sink") == 0; });
            ExpectEndedAsOff(form, run);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(TestBed("load-sink"), 0);
        ExpectMeasuresAgain(form);
    }
};

QTEST_MAIN(ServerFaultTest)
#include "server_fault_test.moc"
