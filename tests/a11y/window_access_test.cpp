// The window for keyboard and screen-reader users, in-process on simulated
// devices: the accessible tree (nothing hidden in it), the switch's press
// action and Alt+O doing what a click does, and the focus mark that shows
// after keyboard moves only.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "capture/sim_backend.h"
#include "control/switch.h"
#include "tests/app/sim_devices.h"
#include "tests/support/plucked.h"

namespace {

std::shared_ptr<wavein::SimBackend> InstallPlucking(int devices, double hertz) {
    std::vector<wavein::SimDevice> list;
    for (int i = 0; i < devices; ++i) {
        wavein::SimDevice d;
        d.name = "Guitar " + std::to_string(i);
        d.mid = 1;
        d.pid = static_cast<wavein::WORD>(100 + i);
        d.source = [hertz](std::uint64_t frame, int) { return testsupport::PluckedSample(hertz, frame); };
        list.push_back(d);
    }
    auto backend = std::make_shared<wavein::SimBackend>(std::move(list), wavein::SimPace::RealTime);
    wavein::UseBackend(backend);
    return backend;
}

QAccessibleInterface* Face(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

QStringList ChildNames(QObject* o) {
    QStringList names;
    QAccessibleInterface* iface = Face(o);
    for (int i = 0; i < iface->childCount(); ++i) names << iface->child(i)->text(QAccessible::Name);
    return names;
}

// Calls `each` every `ms` from the event loop until it returns true; the
// measurement loop runs inside the switch and returns only when stopped, so
// the test acts from timers as a user would.
void Every(QObject* context, int ms, const std::function<bool()>& each) {
    auto* timer = new QTimer(context);
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, context, [timer, each] {
        if (each()) timer->stop();
    });
    timer->start();
}

int YellowPixels(QWidget* w) {
    const QImage shot = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) == QColor(255, 255, 0)) ++n;
    return n;
}

}  // namespace

class WindowAccessTest : public QObject {
    Q_OBJECT

private slots:
    // The window lists what is shown, by names a listener can follow.
    void treeHoldsWhatIsShown_data() {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("change");
        QTest::newRow("three devices") << 3 << true;
        QTest::newRow("one device") << 1 << false;
    }
    void treeHoldsWhatIsShown() {
        QFETCH(int, devices);
        QFETCH(bool, change);
        testsupport::InstallSimDevices(devices);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QStringList names = ChildNames(&form);
        for (const char* hidden : {"Button1", "Button2", "Button3", "CheckBox1", "In-tune lamp"})
            QVERIFY2(!names.contains(hidden), hidden);
        QCOMPARE(names.contains("Change"), change);
        for (const char* shown : {"On/Off", "Tuning meter", "Sensitivity", "Auto", "Readout", "String"})
            QVERIFY2(names.contains(shown), shown);
        QCOMPARE(ChildNames(form.RadioGroup1),
                 QStringList({"low E, E2", "A, A2", "D, D3", "G, G3", "B, B3", "high E, E4"}));
        // Every child is a shown widget, and finds itself among its parent's.
        QAccessibleInterface* window = Face(&form);
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            QVERIFY(!child->state().invisible);
            QCOMPARE(window->indexOfChild(child), i);
        }
        // The lamp joins the tree while it is lit.
        form.Shape1->show();
        QVERIFY(ChildNames(&form).contains("In-tune lamp"));
        form.Shape1->hide();
        QVERIFY(!ChildNames(&form).contains("In-tune lamp"));
        // Captions stay the window's own.
        QCOMPARE(form.RadioItem(0)->text(), QString("E"));
        QCOMPARE(form.Label7->text(), QString("Sensivity"));
        QCOMPARE(form.Label5->text(), QString("On"));
    }

    void changeIsDescribedByTheDevice() {
        testsupport::InstallSimDevices(3);
        TForm1 form;
        form.show();
        QAccessibleInterface* change = Face(form.Button4);
        const QString before = form.Label1->text();
        QCOMPARE(change->text(QAccessible::Description), before);
        form.Button4Click(&form);
        QVERIFY(form.Label1->text() != before);
        QCOMPARE(change->text(QAccessible::Description), form.Label1->text());
    }

    // The press action and Alt+O both click the switch: queued, as a mouse
    // click is, so the caption changes only once the event loop has run it.
    void pressingTheSwitch_data() {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QString>("focus");  // the control with the focus for Alt+O
        QTest::newRow("press action") << false << "";
        QTest::newRow("Alt+O, nothing focused") << true << "";
        QTest::newRow("Alt+O on a string") << true << "RadioItem2";
        QTest::newRow("Alt+O on the sensitivity") << true << "TrackBar1";
        QTest::newRow("Alt+O on Auto") << true << "CheckBox2";
        QTest::newRow("Alt+O on Change") << true << "Button4";
        QTest::newRow("Alt+O on the readout") << true << "Edit1";
    }
    void pressingTheSwitch() {
        QFETCH(bool, byKey);
        QFETCH(QString, focus);
        auto backend = InstallPlucking(2, 82.41);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget* focused = focus == "RadioItem2"  ? static_cast<QWidget*>(form.RadioItem(2))
                           : focus == "TrackBar1" ? static_cast<QWidget*>(form.TrackBar1)
                           : focus == "CheckBox2" ? static_cast<QWidget*>(form.CheckBox2)
                           : focus == "Button4"   ? static_cast<QWidget*>(form.Button4)
                           : focus == "Edit1"     ? static_cast<QWidget*>(form.Edit1)
                                                  : nullptr;
        if (focused != nullptr) {
            focused->setFocus(Qt::MouseFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), focused);
        }
        QAccessibleInterface* sw = Face(form.Label5);
        QCOMPARE(sw->role(), QAccessible::CheckBox);
        QCOMPARE(sw->text(QAccessible::Name), QString("On/Off"));
        QCOMPARE(sw->actionInterface()->actionNames(), QStringList({QAccessibleActionInterface::pressAction()}));
        QCOMPARE(sw->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                 QStringList({"Alt+O"}));
        QVERIFY(sw->state().checkable);
        QVERIFY(!sw->state().checked);
        const int valueBefore = form.TrackBar1->value();
        const bool autoBefore = form.CheckBox2->isChecked();
        const auto press = [&] {
            if (byKey)
                QTest::keyClick(
                    QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(&form), Qt::Key_O,
                    Qt::AltModifier);
            else
                sw->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };
        bool sawMeasuring = false, checkedWhileMeasuring = false;
        int openWhileMeasuring = -1;
        Every(&form, 100, [&] {
            if (form.Label5->text() != "Off") return false;
            sawMeasuring = true;
            checkedWhileMeasuring = sw->state().checked;
            openWhileMeasuring = backend->OpenStreams(0);
            press();
            return true;
        });
        press();
        // Not run inside the key or the action: queued like a click.
        QCOMPARE(form.Label5->text(), QString("On"));
        QTRY_VERIFY_WITH_TIMEOUT(sawMeasuring, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 5000);
        QVERIFY(checkedWhileMeasuring);
        QCOMPARE(openWhileMeasuring, 1);
        QTRY_COMPARE(backend->OpenStreams(0), 0);
        QVERIFY(!sw->state().checked);
        // The key went to the switch alone.
        QCOMPARE(form.TrackBar1->value(), valueBefore);
        QCOMPARE(form.CheckBox2->isChecked(), autoBefore);
        QCOMPARE(form.Edit1->text(), QString("  626         E   659.3Hz         692"));
    }

    // The switch and the meter are keyboard stops of their own: Space on the
    // focused switch starts measuring and the meter takes the focus with its
    // first reading; Shift+Tab back to the switch and Space stop it there.
    // The window's description, read first, names the key.
    void spaceOnTheSwitch() {
        InstallPlucking(1, 82.41);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QAccessibleInterface* window = Face(&form);
        QVERIFY(window->text(QAccessible::Description)
                    .startsWith("Press On/Off button to tune your acoustic or electric guitar. Alt+O"));
        // The window's own hint is untouched.
        QCOMPARE(form.toolTip(), QString("Press On/Off button to tune your acoustic or electric guitar."));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        // A click takes no focus to either.
        QCOMPARE(form.Label5->focusPolicy(), Qt::TabFocus);
        QCOMPARE(form.Image1->focusPolicy(), Qt::TabFocus);
        QString meterFocusedWith;
        int markedOnFocus = 0;
        bool stopped = false;
        Every(&form, 50, [&] {
            if (form.Label5->text() != "Off" || QApplication::focusWidget() != form.Image1) return false;
            meterFocusedWith = Face(form.Image1)->text(QAccessible::Value);
            // The key moved the focus: the meter carries the mark on its top row.
            const QImage shot = form.grab().toImage();
            for (int x = 0; x < form.Image1->width() - 1; ++x)
                markedOnFocus += shot.pixelColor(x, form.Image1->y()) == QColor(255, 255, 0);
            QTest::keyClick(form.Image1, Qt::Key_Backtab, Qt::ShiftModifier);
            if (QApplication::focusWidget() != form.Label5) return true;
            QTest::keyClick(form.Label5, Qt::Key_Space);
            stopped = true;
            return true;
        });
        QTest::keyClick(form.Label5, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!meterFocusedWith.isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label5->text(), QString("On"), 10000);
        QVERIFY(stopped);
        QCOMPARE(markedOnFocus, form.Image1->width() - 1);
        // The string's first reading, or silence before it: measuring words.
        QVERIFY2(meterFocusedWith == "silent" || meterFocusedWith == "in tune" ||
                     meterFocusedWith.startsWith("flat ") || meterFocusedWith.startsWith("sharp "),
                 qPrintable(meterFocusedWith));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        QVERIFY(window->text(QAccessible::Description).contains("Alt+O"));
        // Space anywhere else is not the switch's.
        form.CheckBox2->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.CheckBox2));
        QTest::keyClick(form.CheckBox2, Qt::Key_Space);
        QTest::qWait(300);
        QCOMPARE(form.Label5->text(), QString("On"));
        QVERIFY(form.CheckBox2->isChecked());
    }

    // While a start or stop sequence is under way, Alt+O is refused as a click is.
    void altODuringASequenceIsIgnored() {
        testsupport::InstallSimDevices(1);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        control::Switch.SequenceBusy = true;
        QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
        QTest::qWait(200);
        control::Switch.SequenceBusy = false;
        QCOMPARE(form.Label5->text(), QString("On"));
    }

    // The keys the README names, on the control that has the focus.
    void keysOnControls_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("after");  // what the user then sees
        QTest::newRow("Down on the selector") << "selector" << int(Qt::Key_Down) << "A checked";
        QTest::newRow("Right on the sensitivity") << "sensitivity" << int(Qt::Key_Right) << "8";
        QTest::newRow("Left on the sensitivity") << "sensitivity" << int(Qt::Key_Left) << "6";
        QTest::newRow("Page Up on the sensitivity") << "sensitivity" << int(Qt::Key_PageUp) << "8";
        QTest::newRow("End on the sensitivity") << "sensitivity" << int(Qt::Key_End) << "20";
        QTest::newRow("Home on the sensitivity") << "sensitivity" << int(Qt::Key_Home) << "1";
        QTest::newRow("Space on Auto") << "auto" << int(Qt::Key_Space) << "checked";
        QTest::newRow("Space on Change") << "change" << int(Qt::Key_Space) << "next device";
    }
    void keysOnControls() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, after);
        testsupport::InstallSimDevices(3);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget* w = control == "selector"      ? static_cast<QWidget*>(form.RadioItem(0))
                     : control == "sensitivity" ? static_cast<QWidget*>(form.TrackBar1)
                     : control == "auto"        ? static_cast<QWidget*>(form.CheckBox2)
                                                : static_cast<QWidget*>(form.Button4);
        w->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), w);
        const QString device = form.Label1->text();
        QTest::keyClick(w, Qt::Key(key));
        if (control == "selector") {
            QTRY_VERIFY(form.RadioItem(1)->isChecked());
            QTRY_COMPARE(form.Edit1->text(), QString("  418         A   440Hz         462"));
        } else if (control == "sensitivity") {
            QCOMPARE(QString::number(form.TrackBar1->value()), after);
        } else if (control == "auto") {
            QVERIFY(form.CheckBox2->isChecked());
        } else {
            QTRY_VERIFY(form.Label1->text() != device);
            QCOMPARE(form.Label5->text(), QString("On"));
        }
    }

    // The focus mark: yellow around the control once the keyboard moved the
    // focus there; none when the mouse put it there.
    void focusMarkAfterKeyboardOnly_data() {
        QTest::addColumn<int>("tabs");  // Tab presses from the first string
        QTest::addColumn<QString>("target");
        QTest::newRow("string A") << 0 << "RadioItem1";
        QTest::newRow("Change") << 1 << "Button4";
        QTest::newRow("sensitivity") << 2 << "TrackBar1";
        QTest::newRow("Auto") << 3 << "CheckBox2";
    }
    void focusMarkAfterKeyboardOnly() {
        QFETCH(int, tabs);
        QFETCH(QString, target);
        testsupport::InstallSimDevices(3);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QWidget* w = target == "RadioItem1"  ? static_cast<QWidget*>(form.RadioItem(1))
                     : target == "Button4"   ? static_cast<QWidget*>(form.Button4)
                     : target == "TrackBar1" ? static_cast<QWidget*>(form.TrackBar1)
                                             : static_cast<QWidget*>(form.CheckBox2);
        const int before = YellowPixels(w);
        w->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), w);
        QCOMPARE(YellowPixels(w), before);  // the mouse shows no mark
        if (target == "RadioItem1") {
            form.RadioItem(0)->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(form.RadioItem(0), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        } else {
            form.RadioItem(0)->setFocus(Qt::MouseFocusReason);
            for (int i = 0; i < tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTRY_COMPARE(QApplication::focusWidget(), w);
        QVERIFY2(YellowPixels(w) >= before + 10, qPrintable(QString::number(YellowPixels(w))));
    }

    // The keys on the meter pick a string as a click on its item would, the
    // meter says which, and the focus stays on it.
    void stringKeysOnTheMeter_data() {
        QTest::addColumn<int>("from");  // the item checked before
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("item");  // the item checked after
        QTest::addColumn<QString>("said");
        const int none = int(Qt::NoModifier);
        QTest::newRow("Up from the low E") << 0 << int(Qt::Key_Up) << none << 1 << "A string";
        QTest::newRow("Up from the B") << 4 << int(Qt::Key_Up) << none << 5 << "high E string";
        QTest::newRow("Up at the high E stays") << 5 << int(Qt::Key_Up) << none << 5 << "high E string";
        QTest::newRow("Down from the D") << 2 << int(Qt::Key_Down) << none << 1 << "A string";
        QTest::newRow("Down at the low E stays") << 0 << int(Qt::Key_Down) << none << 0 << "low E string";
        QTest::newRow("G") << 0 << int(Qt::Key_G) << none << 3 << "G string";
        QTest::newRow("B") << 0 << int(Qt::Key_B) << none << 4 << "B string";
        QTest::newRow("E") << 3 << int(Qt::Key_E) << none << 0 << "low E string";
        QTest::newRow("Shift+E") << 0 << int(Qt::Key_E) << int(Qt::ShiftModifier) << 5 << "high E string";
        QTest::newRow("D") << 5 << int(Qt::Key_D) << none << 2 << "D string";
    }
    void stringKeysOnTheMeter() {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, item);
        QFETCH(QString, said);
        testsupport::InstallSimDevices(1);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.RadioItem(from)->click();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // the switch to the meter
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Image1));
        QAccessibleInterface* meter = Face(form.Image1);
        QCOMPARE(meter->role(), QAccessible::SpinBox);
        QCOMPARE(meter->text(QAccessible::Value), QString("off"));
        QTest::keyClick(form.Image1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(form.RadioItem(item)->isChecked());
        // What a click on the item shows in the readout.
        static const char* const readouts[] = {"E   659.3Hz", "A   440Hz",   "D   587.3Hz",
                                               "G   784Hz",   "B   493.9Hz", "E   659.3Hz"};
        QVERIFY2(form.Edit1->text().contains(readouts[item]), qPrintable(form.Edit1->text()));
        QCOMPARE(meter->text(QAccessible::Value), said);
        QCOMPARE(meter->textInterface()->text(0, -1), said);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Image1));
    }

    // The switch's box and the meter carry the focus mark while the keyboard
    // has put the focus on them, and lose it when it moves on; a window whose
    // focus came with it opening shows none.
    void focusMarkOnTheSwitchAndTheMeter() {
        testsupport::InstallSimDevices(1);
        TForm1 form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        const QRect box = form.Shape3->geometry();
        // The meter's last column lies under the string selector.
        const QRect face = form.Image1->geometry().adjusted(0, 0, -1, 0);
        const auto edges = [](const QImage& shot, const QRect& r) {
            // Yellow on the outer edge all round, black just inside it.
            int yellow = 0;
            int black = 0;
            for (int x = r.left(); x <= r.right(); ++x) {
                yellow += shot.pixelColor(x, r.top()) == QColor(255, 255, 0);
                yellow += shot.pixelColor(x, r.bottom()) == QColor(255, 255, 0);
            }
            for (int y = r.top(); y <= r.bottom(); ++y) {
                yellow += shot.pixelColor(r.left(), y) == QColor(255, 255, 0);
                yellow += shot.pixelColor(r.right(), y) == QColor(255, 255, 0);
            }
            for (int x = r.left() + 1; x < r.right(); ++x) black += shot.pixelColor(x, r.top() + 1) == QColor(0, 0, 0);
            return std::pair{yellow, black};
        };
        const int boxEdge = 2 * (box.width() + box.height());
        const int faceEdge = 2 * (face.width() + face.height());
        const QImage opened = form.grab().toImage();
        QCOMPARE(edges(opened, box).first, 0);
        QCOMPARE(edges(opened, face).first, 0);

        QTest::keyClick(form.Label5, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Image1));
        const QImage onMeter = form.grab().toImage();
        QCOMPARE(edges(onMeter, face).first, faceEdge);
        QCOMPARE(edges(onMeter, face).second, face.width() - 2);
        QCOMPARE(edges(onMeter, box).first, 0);
        // Inside the frame the face is as it was.
        QCOMPARE(onMeter.copy(face.adjusted(2, 2, -2, -2)), opened.copy(face.adjusted(2, 2, -2, -2)));

        QTest::keyClick(form.Image1, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Label5));
        const QImage onSwitch = form.grab().toImage();
        QCOMPARE(edges(onSwitch, box).first, boxEdge);
        QCOMPARE(onSwitch.copy(face), opened.copy(face));

        // Once the focus leaves both, the window is as it opened.
        QTest::keyClick(form.Label5, Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_VERIFY(QApplication::focusWidget() != form.Label5);
        const QImage away = form.grab().toImage();
        QCOMPARE(away.copy(box), opened.copy(box));
        QCOMPARE(away.copy(face), opened.copy(face));
    }
};

QTEST_MAIN(WindowAccessTest)
#include "window_access_test.moc"
