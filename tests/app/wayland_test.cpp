// The window on a native Wayland desktop, read from the compositor's own
// screenshots as a user would see it: it appears at the output's scale, Alt+O
// starts measuring, and a plucked A in tune lights the lamp. Run through
// scripts/wayland-testbed.sh run --scale N --with-sound (a headless Weston
// and a PulseAudio test bed); without them it skips, unless they were
// promised (VADORIR_TESTBED=1).
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include "app/tuneunit.h"
#include "tests/support/plucked_pcm.h"

namespace {

const QRgb Maroon = qRgb(128, 0, 0);
const QRgb Green = qRgb(0, 128, 0);

// The whole screen as the compositor has it, or a null image.
QImage Screenshot(QString& why) {
    const QDir dir(qEnvironmentVariable("VADORIR_WAYLAND_TESTBED_DIR"));
    for (const QString& old : dir.entryList({"wayland-screenshot-*.png"})) QFile::remove(dir.filePath(old));
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start("weston-screenshooter", {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0) {
        why = "weston-screenshooter failed: " + QString::fromLocal8Bit(shooter.readAllStandardError());
        return {};
    }
    const QStringList shots = dir.entryList({"wayland-screenshot-*.png"});
    if (shots.isEmpty()) {
        why = "weston-screenshooter left no picture";
        return {};
    }
    QImage shot(dir.filePath(shots.first()));
    QFile::remove(dir.filePath(shots.first()));
    return shot.convertToFormat(QImage::Format_RGB32);
}

// The window's client area on the screen: the bounds of its maroon.
QRect ClientArea(const QImage& shot) {
    QRect area;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < shot.width(); ++x)
            if (line[x] == Maroon) {
                if (first < 0) first = x;
                last = x;
            }
        if (first >= 0) area |= QRect(first, y, last - first + 1, 1);
    }
    return area;
}

// The lamp lit: its green inside, and its black outline `scale` screen
// pixels wide on each side, read across its middle.
bool LampLit(const QImage& shot, const QRect& client, int scale, QString& seen) {
    const QPoint lamp = client.topLeft() + QPoint(60, 152) * scale;  // 25 x 9 classic pixels
    const auto at = [&](int x, int y) { return shot.pixel(lamp.x() + x, lamp.y() + y); };
    const int midY = 4 * scale + scale / 2;
    const int midX = 12 * scale + scale / 2;
    int greenInside = 0;
    for (int x = scale; x < 24 * scale; ++x) greenInside += at(x, midY) == Green;
    int left = 0, right = 0, top = 0, bottom = 0;
    for (int i = 0; i < 2 * scale; ++i) {
        left += at(i, midY) == qRgb(0, 0, 0);
        right += at(25 * scale - 1 - i, midY) == qRgb(0, 0, 0);
        top += at(midX, i) == qRgb(0, 0, 0);
        bottom += at(midX, 9 * scale - 1 - i) == qRgb(0, 0, 0);
    }
    seen = QString("green %1 of %2; outline left %3, right %4, top %5, bottom %6")
               .arg(greenInside)
               .arg(23 * scale)
               .arg(left)
               .arg(right)
               .arg(top)
               .arg(bottom);
    return greenInside == 23 * scale && left == scale && right == scale && top == scale && bottom == scale;
}

}  // namespace

class WaylandTest : public QObject {
    Q_OBJECT

    int scale = 1;

private slots:
    void initTestCase() {
        const bool promised = qEnvironmentVariable("VADORIR_TESTBED") == "1";
        if (qEnvironmentVariableIsEmpty("VADORIR_WAYLAND_TESTBED_DIR") ||
            qEnvironmentVariableIsEmpty("VADORIR_TESTBED_DIR")) {
            if (promised)
                QFAIL("the test beds are expected but VADORIR_WAYLAND_TESTBED_DIR or VADORIR_TESTBED_DIR is not set");
            QSKIP("no test beds: run through scripts/wayland-testbed.sh run --with-sound");
        }
        QCOMPARE(QGuiApplication::platformName(), QString("wayland"));
        scale = qEnvironmentVariableIntValue("VADORIR_WAYLAND_SCALE");
        QVERIFY(scale >= 1);
    }

    void appearsMeasuresAndLightsTheLamp() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.devicePixelRatioF(), qreal(scale));
        form.RadioItem(1)->click();  // A, 110 Hz

        // The window appears: its client area at the output's scale, the
        // idle meter's gray in it.
        QString why;
        QImage shot;
        QRect client;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (shot = Screenshot(why), client = ClientArea(shot), client.size() == QSize(205, 195) * scale),
            qPrintable(why.isEmpty()
                           ? QString("maroon over %1 x %2 screen pixels").arg(client.width()).arg(client.height())
                           : why),
            10000);
        QCOMPARE(QColor(shot.pixel(client.topLeft() + QPoint(150, 70) * scale)), QColor(128, 128, 128));

        // On a desktop the compositor gives a new window the keyboard; the
        // headless one has no keyboard to give, so the window is made the
        // active one here, as that focus would make it.
        if (!QTest::qWaitFor([&] { return form.isActiveWindow(); }, 1000)) QApplication::setActiveWindow(&form);
        QVERIFY(form.isActiveWindow());

        QProcess player;
        player.start("pacat", {"--playback", "--raw", "--format=s16le", "--rate=22050", "--channels=1",
                               "--device=" + qEnvironmentVariable("VADORIR_TESTBED_SINK", "vadorir_null")});
        QVERIFY2(player.waitForStarted(5000), "the player did not start");
        player.write(testsupport::PluckedPcm(110.0, 8.0));

        // Measuring runs inside the key's handler: the screen is read from a
        // timer meanwhile, and Alt+O again ends it.
        bool lit = false;
        bool measuring = false;
        bool finished = false;
        bool openFailed = false;
        QString lamp;
        QElapsedTimer clock;
        QTimer sampler;
        sampler.setInterval(300);
        connect(&sampler, &QTimer::timeout, &form, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                openFailed = finished = true;
                sampler.stop();
                dialog->close();
                return;
            }
            if (!clock.isValid()) {
                clock.start();
                measuring = form.Label5->text() == "Off";
            }
            const QImage now = Screenshot(why);
            if (!now.isNull()) lit = LampLit(now, ClientArea(now), scale, lamp);
            if (lit || clock.elapsed() > 7000) {
                sampler.stop();
                if (!now.isNull() && qEnvironmentVariableIsSet("VADORIR_SHOT"))
                    now.save(qEnvironmentVariable("VADORIR_SHOT"));
                finished = true;
                QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
            }
        });
        sampler.start();
        QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        player.kill();
        player.waitForFinished(2000);
        QVERIFY2(!openFailed, "the capture device did not open");
        QVERIFY2(measuring, "Alt+O did not start measuring");
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY2(lit, qPrintable("the lamp was never seen lit: " + lamp + (why.isEmpty() ? "" : "; " + why)));
    }
};

QTEST_MAIN(WaylandTest)
#include "wayland_test.moc"
