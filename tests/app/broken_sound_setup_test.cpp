// The window over a sound set-up that makes the sound libraries fail: an
// empty ALSA configuration, on which PortAudio's ALSA host fails an
// assertion and aborts while it lists the devices. That happens in the
// recording helper: the window comes up with no device, On gives the
// open-error dialog, and the window stays, as with no device at all. Needs
// no server (none is reachable on purpose).
#include <QLabel>
#include <QtTest>

#include "app/tuneunit.h"
#include "control/device_choice.h"
#include "tests/support/window_script.h"

using testsupport::Click;
using testsupport::Script;

class BrokenSoundSetupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("ALSA_CONFIG_PATH", "/dev/null");
        qputenv("PULSE_SERVER", "unix:/nonexistent/vadorir-no-server");
        qputenv("JACK_NO_START_SERVER", "1");
    }

    void emptyAlsaConfigurationLeavesTheWindowStanding() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Label1->text(), QString("Auto: ") + control::NoDeviceInformation);
        for (int click = 1; click <= 2; ++click) {
            Script refused(form, {{[] { return false; }, [] {}}}, 10000);
            Click(form);
            QTRY_VERIFY_WITH_TIMEOUT(refused.dialogs > 0, 10000);
            QTRY_COMPARE(form.Label5->text(), QString("On"));
            QVERIFY(form.isVisible());
        }
    }
};

QTEST_MAIN(BrokenSoundSetupTest)
#include "broken_sound_setup_test.moc"
