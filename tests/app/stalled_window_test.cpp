// The window while the sound system does not answer, on simulated devices
// whose calls can be held as a stopped server holds them: the window comes up
// without waiting for the devices, an open that does not answer fails like
// any other, Off is at once, the window keeps running throughout, and devices
// that appear or go are found when On or Change reads them again.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <set>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "capture/audio_service.h"
#include "capture/device_list.h"
#include "capture/service_bounds.h"
#include "capture/sim_backend.h"
#include "control/device_choice.h"
#include "tests/capture/held_backend.h"
#include "tests/support/test_bounds.h"
#include "tests/support/window_script.h"

namespace {

using capture_test::HeldBackend;
using testsupport::Click;
using testsupport::Measuring;
using testsupport::Script;

// What a user would not notice on top of a bound, on a busy machine.
constexpr qint64 MarginMs = 1500;
// The window's own start on top of the device list's wait: building it and
// its tables takes a fraction of this, and under AddressSanitizer up to 2.1 s
// was seen on a loaded two-core machine, 4.8 s with the whole suite running
// four jobs a processor. Still short of a window that waits for the list,
// which is held until the test lets it go.
constexpr qint64 StartMarginMs = 8000;

wavein::SimDevice Device(const std::string& name, wavein::WORD pid, bool fails = false) {
    wavein::SimDevice d;
    d.name = name;
    d.mid = 1;
    d.pid = pid;
    d.openFails = fails;
    d.source = wavein::ToneSource(110.0, 8000.0, 22050.0);
    return d;
}

std::vector<wavein::SimDevice> Devices(const std::vector<std::string>& names, const std::string& failing = "") {
    std::vector<wavein::SimDevice> list;
    list.reserve(names.size());
    for (const auto& name : names) list.push_back(Device(name, static_cast<wavein::WORD>(name[0]), name == failing));
    return list;
}

QColor At(TForm1& form, int x, int y) { return form.Image1->grab().toImage().pixelColor(x, y); }
const QColor IdleGray(128, 128, 128);

// Dismisses the open-error dialog whenever one is up, and notes what the
// window showed meanwhile: the ticker's captions.
class Watcher : public QObject {
public:
    explicit Watcher(TForm1& form) : form_(form) {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (dialogs == 0) tickerCaptions.insert(form_.Label6->text());
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                if (dialogs++ == 0) firstDialogMs = clock.elapsed();
                lastDialogMs = clock.elapsed();
                dialog->close();
            }
        });
        clock.start();
        timer_.start();
    }
    int dialogs = 0;
    qint64 firstDialogMs = -1;
    qint64 lastDialogMs = -1;
    std::set<QString> tickerCaptions;
    QElapsedTimer clock;

private:
    TForm1& form_;
    QTimer timer_;
};

}  // namespace

class StalledWindowTest : public QObject {
    Q_OBJECT

    std::shared_ptr<HeldBackend> backend;

    void Install(std::vector<wavein::SimDevice> devices, bool holdList = false) {
        backend = std::make_shared<HeldBackend>(std::move(devices), wavein::SimPace::RealTime);
        if (holdList) backend->holds.list.Close();
        wavein::UseBackend(backend);
    }
    void LetGo() {
        for (auto* h : {&backend->holds.list, &backend->holds.open, &backend->holds.start, &backend->holds.stop})
            h->Open();
    }
    // Everything asked of the sound system so far has been answered.
    static bool Settled() {
        return wavein::AudioService::Get().Call([] {}, std::chrono::seconds(20));
    }

private slots:
    void cleanup() {
        if (!backend) return;
        LetGo();
        QVERIFY(Settled());
        backend.reset();
    }

    void startsWithoutWaitingForTheDevices() {
        Install(Devices({"Low", "High"}), true);
        QElapsedTimer clock;
        clock.start();
        TForm1 form;
        form.show();
        QVERIFY2(clock.elapsed() <= wavein::DeviceListWait().count() + StartMarginMs,
                 qPrintable(QString::number(clock.elapsed())));
        // As with no device until the devices are known.
        QCOMPARE(form.Label1->text(), QString("Auto: ") + control::NoDeviceInformation);
        QVERIFY(!form.Button4->isVisible());

        LetGo();
        QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), QString("Auto: 1.76  Low"), 5000);
        QVERIFY(form.Button4->isVisible());
        Script measure(form, {{[&] { return Measuring(form) && backend->Sim()->FramesDelivered(0) >= 4096; },
                               [&] { Click(form); }}});
        Click(form);
        RUN_SCRIPT(measure);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
    }

    void openThatDoesNotAnswerFails() {
        // Shorter than the program's: long enough for the ticker's captions
        // (777 ms apart), and a re-read's wait big enough to tell apart from
        // a busy machine's delays.
        using namespace std::chrono_literals;
        testsupport::BoundsForTest bounds({.deviceListWait = 1500ms, .openTimeout = 2500ms});
        Install(Devices({"Low"}));
        TForm1 form;
        form.show();
        backend->holds.open.Close();
        Watcher watch(form);
        Click(form);
        QTRY_VERIFY_WITH_TIMEOUT(watch.dialogs > 0, int(wavein::OpenTimeout().count() + 2 * MarginMs));
        QVERIFY2(watch.firstDialogMs <= wavein::OpenTimeout().count() + MarginMs,
                 qPrintable(QString::number(watch.firstDialogMs)));
        // The ticker went on while the open waited (a caption every 777 ms).
        QVERIFY2(watch.tickerCaptions.size() >= 3, qPrintable(QString::number(watch.tickerCaptions.size())));
        QTRY_COMPARE(form.Label5->text(), QString("On"));
        QVERIFY(form.Image1->isHidden());
        QCOMPARE(watch.dialogs, 1);

        // Again: the list is in doubt now, and its re-read is held as well.
        // The click keeps to the one bound.
        backend->holds.list.Close();
        const qint64 again = watch.clock.elapsed();
        Click(form);
        QTRY_VERIFY_WITH_TIMEOUT(watch.dialogs > 1, int(wavein::OpenTimeout().count() + 2 * MarginMs));
        // (A re-read waited for on top would add a whole DeviceListWait.)
        QVERIFY2(watch.lastDialogMs - again <= wavein::OpenTimeout().count() + wavein::DeviceListWait().count() / 2,
                 qPrintable(QString::number(watch.lastDialogMs - again)));
        QCOMPARE(form.Label1->text(), QString("1.76  Low"));

        // The server answers: the open it made late is closed again.
        LetGo();
        QVERIFY(Settled());
        QCOMPARE(backend->Sim()->OpenStreams(0), 0);
        bool meterBack = false;
        Script measure(form, {{[&] { return Measuring(form); },
                               [&] {
                                   meterBack = !form.Image1->isHidden();
                                   Click(form);
                               }}});
        Click(form);
        RUN_SCRIPT(measure);
        QVERIFY(meterBack);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QCOMPARE(watch.dialogs, 2);
    }

    // On after a fault: the devices are read again first, and on a busy
    // machine that read can take longer than the start waits for a list. The
    // click still opens, within its one bound, instead of refusing the open
    // for the list the read replaced, on every click for as long as reads
    // stay that slow.
    void slowRereadBeforeAnOpenStillOpens() {
        using namespace std::chrono_literals;
        testsupport::BoundsForTest bounds({.deviceListWait = 300ms, .openTimeout = 4000ms});
        Install(Devices({"Low"}));
        TForm1 form;
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Label1->text().endsWith("1.76  Low"), 5000);
        wavein::MarkDevicesSuspect();  // as a failed stream leaves them
        backend->holds.list.Close();
        // The read answers after three of the start's waits, well inside the open's bound.
        QTimer::singleShot(900, &form, [this] { backend->holds.list.Open(); });
        Watcher watch(form);
        bool meterShown = false;
        Script measure(form, {{[&] { return Measuring(form) && backend->Sim()->FramesDelivered(0) >= 2048; },
                               [&] {
                                   meterShown = !form.Image1->isHidden();
                                   Click(form);
                               }}});
        Click(form);
        RUN_SCRIPT(measure);
        QCOMPARE(watch.dialogs, 0);
        QVERIFY(meterShown);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY(form.Label1->text().endsWith("1.76  Low"));
    }

    void offIsAtOnceWhileTheStopIsHeld() {
        Install(Devices({"Low"}));
        TForm1 form;
        form.show();
        QElapsedTimer clock;
        Script measure(form, {{[&] {
                                   return Measuring(form) && backend->Sim()->FramesDelivered(0) >= 3 * 2048 &&
                                          At(form, 150, 10) != IdleGray;
                               },
                               [&] {
                                   backend->holds.stop.Close();
                                   clock.start();
                                   Click(form);
                               }}});
        Click(form);
        RUN_SCRIPT(measure);
        QTRY_VERIFY_WITH_TIMEOUT(form.Label5->text() == "On" && At(form, 150, 10) == IdleGray, 5000);
        QVERIFY2(clock.elapsed() <= 2 * wavein::StreamGrace().count() + MarginMs,
                 qPrintable(QString::number(clock.elapsed())));
        // The window goes on while the stream waits for the server.
        const QString ticker = form.Label6->text();
        QTRY_VERIFY_WITH_TIMEOUT(form.Label6->text() != ticker, 3000);
        QCOMPARE(backend->Sim()->OpenStreams(0), 1);

        // The server answers: the device is released, and On opens it afresh.
        LetGo();
        QTRY_COMPARE_WITH_TIMEOUT(backend->Sim()->OpenStreams(0), 0, 5000);
        const std::uint64_t before = backend->Sim()->FramesDelivered(0);
        Script again(form, {{[&] { return Measuring(form) && backend->Sim()->FramesDelivered(0) >= before + 3 * 2048; },
                             [&] { Click(form); }}});
        Click(form);
        RUN_SCRIPT(again);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
    }

    // Devices read again on On: the list was empty, or the chosen device's
    // open failed. The chosen device stays chosen where it still is.
    void onReadsTheDevicesAgain_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("changes");  // presses of Change before the first On
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("changeShown");
        QTest::addColumn<int>("opened");  // the device of the new list that measures
        QTest::newRow("none, then two") << QStringList{} << "" << 0 << QStringList{"Low", "High"} << "Auto: 1.76  Low"
                                        << true << 0;
        QTest::newRow("none, then one") << QStringList{} << "" << 0 << QStringList{"Solo"} << "1.83  Solo" << false
                                        << 0;
        QTest::newRow("chosen gone") << QStringList{"Aa", "Bb", "Cc"} << "Bb" << 2 << QStringList{"Aa", "Cc"}
                                     << "Auto: 1.65  Aa" << true << 0;
        QTest::newRow("chosen moved") << QStringList{"Aa", "Bb"} << "Bb" << 2 << QStringList{"Xx", "Aa", "Bb"}
                                      << "1.66  Bb" << true << 2;
    }
    void onReadsTheDevicesAgain() {
        QFETCH(QStringList, first);
        QFETCH(QString, failing);
        QFETCH(int, changes);
        QFETCH(QStringList, next);
        QFETCH(QString, label);
        QFETCH(bool, changeShown);
        QFETCH(int, opened);
        std::vector<std::string> firstNames, nextNames;
        for (const auto& n : first) firstNames.push_back(n.toStdString());
        for (const auto& n : next) nextNames.push_back(n.toStdString());
        Install(Devices(firstNames, failing.toStdString()));
        TForm1 form;
        form.show();
        for (int i = 0; i < changes; ++i) QTest::mouseClick(form.Button4, Qt::LeftButton);
        Watcher watch(form);
        if (!failing.isEmpty()) {
            // The chosen device will not open: the dialog, and the list is in doubt.
            Click(form);
            QTRY_COMPARE_WITH_TIMEOUT(watch.dialogs, 1, 5000);
            QTRY_COMPARE(form.Label5->text(), QString("On"));
        }
        backend->SetNextDevices(Devices(nextNames));
        QString labelSeen;
        bool changeSeen = false;
        int streamsSeen = -1;
        Script measure(form, {{[&] { return Measuring(form); },
                               [&] {
                                   labelSeen = form.Label1->text();
                                   changeSeen = form.Button4->isVisible();
                                   streamsSeen = backend->Sim()->OpenStreams(opened);
                                   Click(form);
                               }}});
        Click(form);
        RUN_SCRIPT(measure);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QCOMPARE(labelSeen, label);
        QCOMPARE(changeSeen, changeShown);
        QCOMPARE(streamsSeen, 1);
        QCOMPARE(watch.dialogs, failing.isEmpty() ? 0 : 1);
    }
};

QTEST_MAIN(StalledWindowTest)
#include "stalled_window_test.moc"
