// The window against a real PulseAudio server that stops answering (SIGSTOP,
// as a hung or overloaded server behaves), through PortAudio's ALSA devices.
// The server is this test's own (tests/app/with-own-server.sh): it is stopped
// and resumed here, under no other test.
//
// Stopped while idle, the window still comes up at once and shows no device
// until the server answers; stopped while measuring, Off is at once, On fails
// with the dialog within its bound, and closing the window ends the program.
// Once the server answers again, nothing of ours is left open on it and On
// measures again.
#include <signal.h>

#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

#include "app/audio_exit.h"
#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "capture/audio_service.h"
#include "capture/service_bounds.h"
#include "control/device_choice.h"
#include "tests/support/test_bounds.h"
#include "tests/support/window_script.h"

namespace {

using testsupport::Click;
using testsupport::Measuring;
using testsupport::Script;

using namespace std::chrono_literals;

constexpr qint64 MarginMs = 1500;
// Shorter bounds than the program's, for the waits on the stopped server
// only: an open or a device list on a server that answers keeps the real
// bounds, as PortAudio on PulseAudio may take seconds for them on a busy
// machine. (The real ones are checked in tests/capture.)
constexpr capture::Bounds Stopped{.deviceListWait = 400ms, .openTimeout = 1500ms, .exitGrace = 500ms};
// The window's own start on top of the device list's wait: building it and
// its tables takes a fraction of this, and under AddressSanitizer up to 2.1 s
// was seen on a loaded two-core machine, 4.8 s with the whole suite running
// four jobs a processor. Still short of a window that waits for the list: the
// server stays stopped until the test resumes it.
constexpr qint64 StartMarginMs = 8000;
const QColor IdleGray(128, 128, 128);
constexpr int AString = 1;  // 110 Hz

QByteArray SinePcm(double hertz, double seconds) {
    const auto frames = static_cast<qsizetype>(seconds * 22050);
    QByteArray pcm(frames * 2, '\0');
    auto* out = reinterpret_cast<std::int16_t*>(pcm.data());
    for (qsizetype i = 0; i < frames; ++i)
        out[i] =
            static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * hertz * double(i) / 22050)));
    return pcm;
}

// The A string's note, played into the server's null sink for as long as it lives.
class Tone {
public:
    Tone() {
        player_.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=22050", "--channels=1",
                                "--device=" + qEnvironmentVariable("VADORIR_TESTBED_SINK", "vadorir_null")});
        if (player_.waitForStarted(5000)) player_.write(SinePcm(110.0, 120.0));
    }
    ~Tone() {
        player_.kill();
        player_.waitForFinished(2000);
    }
    bool Running() const { return player_.state() == QProcess::Running; }

private:
    QProcess player_;
};

QColor At(TForm1& form, int x, int y) { return form.Image1->grab().toImage().pixelColor(x, y); }

// PulseAudio's own server, or on a PipeWire bed the PipeWire daemon itself
// (pipewire-pulse and the ALSA plugin both wait on it).
pid_t ServerPid() {
    const QString pipewire = qEnvironmentVariable("VADORIR_PIPEWIRE_DIR");
    QFile file(pipewire.isEmpty() ? qEnvironmentVariable("VADORIR_TESTBED_DIR") + "/pid" : pipewire + "/pipewire.pid");
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return static_cast<pid_t>(file.readAll().trimmed().toInt());
}

// Our recording streams on the server (the player is a playback stream).
int SourceOutputs() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "source-outputs"});
    if (!pactl.waitForFinished(10000)) return -1;
    return static_cast<int>(pactl.readAllStandardOutput().count('\n'));
}

// What is left, for a failure's message.
QString SourceOutputList() {
    QProcess pactl;
    pactl.start("pactl", {"list", "source-outputs"});
    pactl.waitForFinished(10000);
    return "recording streams left:\n" + QString::fromUtf8(pactl.readAllStandardOutput());
}

bool NoSourceOutputsWithin(qint64 ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (SourceOutputs() == 0) return true;
        if (clock.elapsed() > ms) return false;
        QTest::qWait(100);
    }
}

// The tuner as a soak sees it, this process and its recording helper
// together: resident memory, threads, open fds.
QString ProcessFigures() {
    QStringList procs = {"/proc/self"};
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children("/proc/self/task/" + task + "/children");
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& pid : children.readAll().split(' '))
            if (pid.trimmed().toInt() > 0) {
                QFile comm("/proc/" + QString::fromUtf8(pid.trimmed()) + "/comm");
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "vadorir-capture")
                    procs.append("/proc/" + QString::fromUtf8(pid.trimmed()));
            }
    }
    qint64 rssKib = 0, threads = 0, fds = 0;
    for (const QString& proc : procs) {
        QFile status(proc + "/status");
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) rssKib += line.mid(6).trimmed().split(' ').first().toLongLong();
                if (line.startsWith("Threads:")) threads += line.mid(8).trimmed().toLongLong();
            }
        fds += QDir(proc + "/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    }
    return QString("rss %1 kB, threads %2, fds %3 (%4 processes)").arg(rssKib).arg(threads).arg(fds).arg(procs.size());
}

}  // namespace

class StalledServerTest : public QObject {
    Q_OBJECT

    pid_t server_ = -1;

    void StopServer() {
        if (::kill(server_, SIGSTOP) == 0) return;
        // A daemon gone from under the test: what its bed's logs say of it.
        const int error = errno;
        QString logs;
        const QString dir = qEnvironmentVariable("VADORIR_PIPEWIRE_DIR", qEnvironmentVariable("VADORIR_TESTBED_DIR"));
        for (const QString& name : QDir(dir).entryList({"*.log"}, QDir::Files)) {
            QFile log(dir + "/" + name);
            if (log.open(QIODevice::ReadOnly))
                logs += "--- " + name + "\n" + QString::fromUtf8(log.readAll().right(2000));
        }
        QFAIL(qPrintable(QString("SIGSTOP to the server (pid %1) failed: %2\n%3")
                             .arg(server_)
                             .arg(QString::fromUtf8(std::strerror(error)))
                             .arg(logs)));
    }
    void ResumeServer() {
        if (server_ > 0) ::kill(server_, SIGCONT);
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("VADORIR_TESTBED_DIR")) {
            if (qEnvironmentVariable("VADORIR_TESTBED") == "1")
                QFAIL("a PulseAudio test bed is expected but none is set up");
            QSKIP("no test bed of its own: run through tests/app/with-own-server.sh");
        }
        server_ = ServerPid();
        QVERIFY2(server_ > 0, "the test bed's server has no pid file");
    }
    // Whatever a test did, the server answers again before the next.
    void cleanup() { ResumeServer(); }
    void cleanupTestCase() { ResumeServer(); }

    // The first: PortAudio's start-up in this process meets the stopped server.
    void startsWhileTheServerIsStopped() {
        StopServer();
        std::optional<testsupport::BoundsForTest> bounds(Stopped);
        QElapsedTimer clock;
        clock.start();
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, 20000));
        qInfo("window up after %lld ms with the server stopped", static_cast<long long>(clock.elapsed()));
        QVERIFY2(clock.elapsed() <= wavein::DeviceListWait().count() + StartMarginMs,
                 qPrintable(QString::number(clock.elapsed())));
        bounds.reset();
        QCOMPARE(form.Label1->text(), QString("Auto: ") + control::NoDeviceInformation);
        QVERIFY(!form.Button4->isVisible());
        const QString ticker = form.Label6->text();
        QTRY_VERIFY_WITH_TIMEOUT(form.Label6->text() != ticker, 3000);

        ResumeServer();
        QTRY_VERIFY_WITH_TIMEOUT(
            form.Label1->text().startsWith("Auto: ") && !form.Label1->text().contains(control::NoDeviceInformation),
            30000);
        QVERIFY(form.Button4->isVisible());

        const testsupport::BoundsForTest roomy(testsupport::Roomy);
        Tone tone;
        QVERIFY(tone.Running());
        form.RadioItem(AString)->click();
        Script measure(form, {{[&] { return Measuring(form) && form.Shape1->isVisible(); }, [&] { Click(form); }}});
        Click(form);
        RUN_SCRIPT(measure);
        QCOMPARE(measure.dialogs, 0);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY2(NoSourceOutputsWithin(10000), qPrintable(SourceOutputList()));
    }

    void offAndOnWhileTheServerIsStopped() {
        Tone tone;
        QVERIFY(tone.Running());
        TForm1 form;
        form.show();
        form.RadioItem(AString)->click();
        QElapsedTimer clock;
        Script measure(form, {{[&] { return Measuring(form) && form.Shape1->isVisible(); },
                               [&] {
                                   StopServer();
                                   clock.start();
                                   Click(form);
                               }}});
        Click(form);
        RUN_SCRIPT(measure);
        QTRY_VERIFY_WITH_TIMEOUT(form.Label5->text() == "On" && At(form, 150, 10) == IdleGray, 5000);
        qInfo("Off done after %lld ms with the server stopped", static_cast<long long>(clock.elapsed()));
        QVERIFY2(clock.elapsed() <= 2 * wavein::StreamGrace().count() + MarginMs,
                 qPrintable(QString::number(clock.elapsed())));

        // On against the stopped server: the dialog within the open's bound.
        std::optional<testsupport::BoundsForTest> bounds(Stopped);
        Script refused(form, {{[&] { return false; }, [] {}}}, int(wavein::OpenTimeout().count() + MarginMs));
        clock.restart();
        Click(form);
        QTRY_VERIFY_WITH_TIMEOUT(refused.dialogs > 0, int(wavein::OpenTimeout().count() + 2 * MarginMs));
        qInfo("On refused after %lld ms with the server stopped", static_cast<long long>(clock.elapsed()));
        QVERIFY2(clock.elapsed() <= wavein::OpenTimeout().count() + MarginMs,
                 qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(form.Label5->text(), QString("On"));
        QVERIFY(form.Image1->isHidden());
        bounds.reset();

        // The server answers: nothing of ours is left open on it, and On measures again.
        ResumeServer();
        bounds.emplace(testsupport::Roomy);
        QVERIFY2(NoSourceOutputsWithin(20000), qPrintable(SourceOutputList()));
        Script again(form, {{[&] { return Measuring(form) && form.Shape1->isVisible(); }, [&] { Click(form); }}});
        Click(form);
        RUN_SCRIPT(again);
        QCOMPARE(again.dialogs, 0);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY2(NoSourceOutputsWithin(10000), qPrintable(SourceOutputList()));
    }

    // The server stopped and continued at random moments while the user
    // clicks On and Off (a fixed seed: the same run each time). Afterwards,
    // with the server answering, one On measures. VADORIR_SOAK_SECONDS makes
    // it a soak of that length instead of a dozen cycles (bench/fault-soak.sh).
    void stopAndContinueWithClicks() {
        Tone tone;
        QVERIFY(tone.Running());
        TForm1 form;
        form.show();
        form.RadioItem(AString)->click();
        const int soakSeconds = qEnvironmentVariableIntValue("VADORIR_SOAK_SECONDS");
        std::mt19937 random(16);
        std::uniform_int_distribution<int> pick(0, 2), pause(50, 700), held(100, 1800);
        bool stopped = false;
        int cycles = 0;
        bool done = false;
        QElapsedTimer clock, stoppedFor;
        clock.start();
        std::printf("soak: start: %s\n", qPrintable(ProcessFigures()));
        std::fflush(stdout);
        // From a timer: a click on On runs the measurement loop inside it.
        QTimer step;
        step.setSingleShot(true);
        QObject::connect(&step, &QTimer::timeout, &form, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
            const bool more = soakSeconds > 0 ? clock.elapsed() < soakSeconds * 1000LL : cycles < 12;
            if (!more) {
                done = true;
                return;
            }
            switch (pick(random)) {
            case 0:
                Click(form);
                break;
            case 1:
                if (!stopped) {
                    StopServer();
                    stopped = true;
                    stoppedFor.start();
                }
                break;
            default:
                if (stopped) {
                    ResumeServer();
                    stopped = false;
                    ++cycles;
                }
                break;
            }
            // A stop is never held long enough for a stream to be given up.
            if (stopped && stoppedFor.elapsed() > held(random)) {
                ResumeServer();
                stopped = false;
                ++cycles;
            }
            step.start(pause(random));
        });
        QTimer dismiss;
        dismiss.setInterval(50);
        QObject::connect(&dismiss, &QTimer::timeout, &form, [] {
            if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
        });
        dismiss.start();
        step.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(done, soakSeconds > 0 ? soakSeconds * 1000 + 60000 : 50000);
        ResumeServer();
        if (Measuring(form)) Click(form);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 10000);
        QVERIFY2(wavein::AudioService::Get().Call([] {}, 20s), "the sound service is still stuck");
        dismiss.stop();

        const testsupport::BoundsForTest roomy(testsupport::Roomy);
        Script again(form, {{[&] { return Measuring(form) && form.Shape1->isVisible(); }, [&] { Click(form); }}});
        Click(form);
        RUN_SCRIPT(again);
        QCOMPARE(again.dialogs, 0);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        std::printf("soak: end: %d cycles survived, %s\n", cycles, qPrintable(ProcessFigures()));
        std::fflush(stdout);
    }

    // The program as a child process, the window closed while the server is
    // stopped: while measuring, or while an On waits for the open. The process
    // must end within the exit's bound.
    void closeExitsWhileTheServerIsStopped_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("measuring") << "measuring";
        QTest::newRow("opening") << "opening";
    }
    void closeExitsWhileTheServerIsStopped() {
        QFETCH(QString, during);
        Tone tone;
        QVERIFY(tone.Running());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--close-while", during});
        QVERIFY(child.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine(), QByteArray("ready\n"));
        StopServer();
        if (during == "opening") {
            child.write("on\n");
            QTest::qWait(1000);
            QVERIFY(child.state() == QProcess::Running);
        }
        QElapsedTimer clock;
        clock.start();
        child.write("close\n");
        // The child's bounds (CloseWhile).
        const qint64 bound = Stopped.exitGrace.count() + 2 * Stopped.streamGrace.count() + 2 * MarginMs;
        const bool ended = child.waitForFinished(int(bound)) || child.state() == QProcess::NotRunning;
        if (!ended) child.kill();
        QVERIFY2(ended, "closing the window did not end the program");
        qInfo("program ended %lld ms after the close", static_cast<long long>(clock.elapsed()));
        QVERIFY2(clock.elapsed() <= bound, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        ResumeServer();
        QVERIFY2(NoSourceOutputsWithin(10000), qPrintable(SourceOutputList()));
    }

    // Started with no server to reach, the tuner shows no device; once there
    // is one, a click on On finds its devices and measures.
    void devicesAppearWhenTheServerComesUp() {
        Tone tone;
        QVERIFY(tone.Running());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--server-comes-up"});
        QVERIFY(child.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine(), QByteArray("no device, Change hidden\n"));
        child.write("server\n");
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        const QString seen = QString::fromUtf8(child.readLine());
        QVERIFY2(seen.startsWith("measuring on Auto: 8.") && seen.endsWith(", Change shown\n"), qPrintable(seen));
        // waitForFinished is false for a child that has already ended.
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

// The child of closeExitsWhileTheServerIsStopped: the window as the program
// runs it. "measuring": measures the A string and says "ready" once the lamp
// is lit; "opening": says "ready" once the devices are known and clicks On
// when told. "close" on its input closes the window; then the program's own
// way out.
int CloseWhile(int argc, char** argv, const std::string& during) {
    // Only the exit's: what it opens, it opens while the server answers.
    testsupport::BoundsForTest bounds({.exitGrace = Stopped.exitGrace});
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    form.RadioItem(AString)->click();
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        const bool ready = during == "measuring" ? Measuring(form) && form.Shape1->isVisible()
                                                 : !form.Label1->text().contains(control::NoDeviceInformation);
        if (ready) {
            watch.stop();
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    watch.start();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
        char buf[64];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return;
        const QByteArray line(buf, n);
        if (line.startsWith("on"))
            Click(form);
        else
            form.close();
    });
    if (during == "measuring") QTimer::singleShot(0, &form, [&] { Click(form); });
    return app::LeaveSoundSystem(application.exec());
}

// The child of devicesAppearWhenTheServerComesUp: starts with the server's
// address pointing nowhere, as if it were not running yet; "server" on its
// input gives it back and clicks On.
int ServerComesUp(int argc, char** argv) {
    // What is checked is that On finds the devices, not how long it may take:
    // on a loaded machine PortAudio's first look at a server that has just
    // come up can take longer than the program's bounds, and then On shows
    // the open-error dialog first. Room for it here.
    testsupport::BoundsForTest roomy({.deviceListWait = 8000ms, .openTimeout = 12000ms});
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/vadorir-no-server");
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    form.RadioItem(AString)->click();
    if (form.Label1->text() == QString("Auto: ") + control::NoDeviceInformation && form.Button4->isHidden())
        std::printf("no device, Change hidden\n");
    else
        std::printf("devices at start: %s\n", qPrintable(form.Label1->text()));
    std::fflush(stdout);
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        if (Measuring(form) && form.Shape1->isVisible()) {
            watch.stop();
            std::printf("measuring on %s, Change %s\n", qPrintable(form.Label1->text()),
                        form.Button4->isVisible() ? "shown" : "hidden");
            std::fflush(stdout);
            Click(form);
            QTimer::singleShot(0, &form, [&] { form.close(); });
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &form, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) return;
        input.setEnabled(false);
        qputenv("PULSE_SERVER", server);
        watch.start();
        Click(form);
    });
    return app::LeaveSoundSystem(application.exec());
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--close-while") return CloseWhile(argc, argv, argv[2]);
    if (argc == 2 && std::string(argv[1]) == "--server-comes-up") return ServerComesUp(argc, argv);
    QApplication application(argc, argv);
    StalledServerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "stalled_server_test.moc"
