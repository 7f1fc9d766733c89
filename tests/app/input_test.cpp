// Mouse and keyboard input as a user of the classic window expects it: a
// double-click on the switch or the readout field acts once, and Tab into the
// string selector lands on the string that is selected.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "tests/app/sim_devices.h"

namespace {

// A double-click as the window system delivers it to a widget: press and
// release, then, a moment later (by then the first click has been handled),
// the second press as a double-click event and its release.
void DoubleClick(QWidget* w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
    QTimer::singleShot(250, w, [w] {
        QTest::mouseDClick(w, Qt::LeftButton);
        QTest::mouseRelease(w, Qt::LeftButton);
    });
}

}  // namespace

class InputTest : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<wavein::SimBackend> backend;
    std::unique_ptr<TForm1> form;

private slots:
    void init() {
        backend = testsupport::InstallSimDevices(3, wavein::SimPace::RealTime);
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() {
        // Measurement may still run inside a queued click; closing stops it.
        form->close();
        QTRY_COMPARE(backend->OpenStreams(0), 0);
        form.reset();
    }

    // Two clicks in a row on the switch start and stop; a double-click is
    // one click and a double-click, so it only starts.
    void switchClicks_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("openStreams");
        QTest::newRow("double-click starts once") << true << "Off" << 1;
        QTest::newRow("two single clicks start and stop") << false << "On" << 0;
    }
    void switchClicks() {
        QFETCH(bool, doubleClick);
        QFETCH(QString, caption);
        QFETCH(int, openStreams);
        // The loop measures inside the queued click and returns only when
        // measurement stops, so what the user sees is read from a timer.
        QString seenCaption;
        int seenStreams = -1;
        bool done = false;
        QTimer::singleShot(800, form.get(), [&] {
            seenCaption = form->Label5->text();
            seenStreams = backend->OpenStreams(0);
            if (seenCaption == "Off") QTest::mouseClick(form->Label5, Qt::LeftButton);
            done = true;
        });
        if (doubleClick) {
            DoubleClick(form->Label5);
        } else {
            QTest::mouseClick(form->Label5, Qt::LeftButton);
            QTimer::singleShot(250, form.get(), [&] { QTest::mouseClick(form->Label5, Qt::LeftButton); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(seenCaption, caption);
        // The wave mapper stands for device 0: one open of it, or none left.
        QCOMPARE(seenStreams, openStreams);
        QTRY_COMPARE(form->Label5->text(), QString("On"));
    }

    // The readout field's click toggles the hints; a double-click toggles
    // them once, not off and on again.
    void readoutDoubleClickTogglesHintsOnce() {
        QVERIFY(form->HintsShown());
        DoubleClick(form->Edit1);
        QTest::qWait(500);
        QCOMPARE(form->Edit1->text(), QString("No Hints.. click for hints."));
        QVERIFY(!form->HintsShown());
        QTest::mouseClick(form->Edit1, Qt::LeftButton);
        QTRY_COMPARE(form->Edit1->text(), QString("Show Hints.. click to hide hints."));
        QVERIFY(form->HintsShown());
    }

    // Tab into the selector, forwards from the meter (the stop before it) or
    // backwards from "Change", focuses the selected string, whoever selected
    // it: the program (as the automatic choice does) or a click.
    void tabLandsOnTheSelectedString_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<bool>("backwards");
        QTest::newRow("program, Tab") << 3 << false << false;
        QTest::newRow("program, Shift+Tab") << 4 << false << true;
        QTest::newRow("program, back to the first") << 0 << false << false;
        QTest::newRow("click, Tab") << 2 << true << false;
        QTest::newRow("click, Shift+Tab") << 5 << true << true;
    }
    void tabLandsOnTheSelectedString() {
        QFETCH(int, item);
        QFETCH(bool, byClick);
        QFETCH(bool, backwards);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // The focus has been in the selector once, on another item, and has
        // left it since.
        form->RadioItem(1)->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->RadioItem(1)));
        form->Button4->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->Button4));
        if (byClick)
            QTest::mouseClick(form->RadioItem(item), Qt::LeftButton);
        else
            form->RadioItem(item)->setChecked(true);
        QTRY_VERIFY(form->RadioItem(item)->isChecked());

        QWidget* from = backwards ? static_cast<QWidget*>(form->Button4) : static_cast<QWidget*>(form->Image1);
        from->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), from);
        if (backwards)
            QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(from, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->RadioItem(item)));
        QVERIFY(form->RadioItem(item)->isChecked());

        // Arrows still move the selection from there.
        const int next = item < 5 ? item + 1 : item - 1;
        QTest::keyClick(form->RadioItem(item), item < 5 ? Qt::Key_Down : Qt::Key_Up);
        QTRY_VERIFY(form->RadioItem(next)->isChecked());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->RadioItem(next)));
    }
};

QTEST_MAIN(InputTest)
#include "input_test.moc"
