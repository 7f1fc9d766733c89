// The window as a user sees it: its controls, texts, colours, the ticker, the
// hint switch, the tab chain and the rendered picture. Runs on the offscreen
// platform with a simulated capture backend of three devices.
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <cstdlib>

#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "tests/app/sim_devices.h"

namespace {

// Pixels and palette entries are compared with these for full equality, so the points sampled
// below must lie on flat colour, away from smoothed text edges.
const QColor Maroon(128, 0, 0);
const QColor Yellow(255, 255, 0);

// Reads the palette entry a label takes its text colour from. It tells which colour was set, not
// what was painted; renderedWindow() looks at the pixels.
QColor TextColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

}  // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of a
// data-driven one, so every case gets a new window and none sees another's clicks, ticks or focus.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // The one owner of the window. Its controls go with it, so a control's pointer must not be
    // kept across form.reset().
    std::unique_ptr<TForm1> form;

    // Looks a control up by the name in a data row. The rows carry names and not pointers because
    // Qt Test calls a _data function once, before init() has built the window its rows are run on.
    QWidget* Control(const QString& name) {
        if (name == "Label1") return form->Label1;
        if (name == "Label2") return form->Label2;
        if (name == "Image1") return form->Image1;
        if (name == "Shape1") return form->Shape1;
        if (name == "Label3") return form->Label3;
        if (name == "Label4") return form->Label4;
        if (name == "Shape3") return form->Shape3;
        if (name == "Label5") return form->Label5;
        if (name == "Label6") return form->Label6;
        if (name == "Label7") return form->Label7;
        if (name == "Label8") return form->Label8;
        if (name == "Label9") return form->Label9;
        if (name == "Button1") return form->Button1;
        if (name == "Button2") return form->Button2;
        if (name == "Button3") return form->Button3;
        if (name == "CheckBox1") return form->CheckBox1;
        if (name == "Edit1") return form->Edit1;
        if (name == "RadioGroup1") return form->RadioGroup1;
        if (name == "Button4") return form->Button4;
        if (name == "TrackBar1") return form->TrackBar1;
        if (name == "CheckBox2") return form->CheckBox2;
        // An unknown name. controls() checks for this before it touches the widget, so a misspelt
        // row fails with its name.
        return nullptr;
    }

    // Widgets share no caption property, so each kind is asked in its own way. QAbstractButton
    // covers push buttons, check boxes and radio buttons at once. Whatever matches none of the
    // four gives an empty string.
    static QString Caption(QWidget* w) {
        if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
        return QString();
    }

    // Shows a tooltip for w as the mouse resting on it would, and returns the
    // text on screen ("" when none shows).
    static QString HintShownFor(QWidget* w) {
        // hideText() lets a shown tip linger a moment; wait until it is gone.
        QToolTip::hideText();
        // No control's hint reads like this, so a tip that never goes makes the caller's
        // comparison fail, instead of being taken for the hint of w.
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000)) return "(stuck)";
        const QPoint local(w->width() / 2, w->height() / 2);
        // The event needs the same point twice, in the widget's and in the screen's coordinates.
        // The middle of the widget is used so that the point is inside it at any size.
        QHelpEvent help(QEvent::ToolTip, local, w->mapToGlobal(local));
        // Delivery is synchronous, so the tip can be read on the next line. A tooltip event that a
        // widget ignores is passed on to its parent, which is how a control without a hint of its
        // own can bring up the window's.
        QApplication::sendEvent(w, &help);
        QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return shown;
    }

private slots:
    // The backend goes in before the window is built, so that the window finds the three simulated
    // devices. The wait for exposure comes last: visibility, focus and tooltips mean nothing
    // before the window is up.
    void init() {
        testsupport::InstallSimDevices(3);
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Runs after a failed check too. The old window is gone before the next init() changes the
    // devices, so two windows never live side by side.
    void cleanup() { form.reset(); }

    void windowItself() {
        QCOMPARE(form->windowTitle(), QString("Vadorir"));
        QCOMPARE(form->size(), QSize(205, 195));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(form->minimumSize(), QSize(205, 195));
        QCOMPARE(form->maximumSize(), QSize(205, 195));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(form->pos(), QPoint(232, 89));
        QCOMPARE(form->palette().color(QPalette::Window), Maroon);
        QCOMPARE(form->toolTip(), QString("Press On/Off button to tune your acoustic or electric guitar."));
    }

    // Three columns can switch a check off: an invalid geometry, an empty caption and an empty
    // family. The hint is always compared, so an empty one demands that the control has no tooltip
    // of its own. The Shape1 row, for example, checks position, being hidden and having no hint,
    // but neither caption nor font.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixels");
        const QString formHint;  // shows the window's hint
        // A default QRect has width and height 0, so isValid() is false and controls() skips the
        // geometry. autoSizedLabels() has a row for each control listed with it.
        const QRect sized;       // sized to its caption: checked separately
        QTest::newRow("Label2") << "Label2" << QRect(1, 17, 37, 15) << "Device:" << true << formHint << "MS Sans Serif"
                                << 11;
        QTest::newRow("Image1") << "Image1" << QRect(0, 64, 161, 97) << "" << true
                                << "Accurancy: Purple 1Hz, Red 0,1 Hz"
                                << "" << 0;
        // The lamp's last row is 152 + 9 - 1 = 160, which is also the last row of Image1 (64 + 97
        // - 1) and the first of Label6. The three overlap there, so their order in stacking()
        // matters.
        QTest::newRow("Shape1") << "Shape1" << QRect(60, 152, 25, 9) << "" << false << formHint << "" << 0;
        QTest::newRow("Label3") << "Label3" << sized << "_" << true << formHint << "Times New Roman" << 19;
        QTest::newRow("Label4") << "Label4" << sized << "+" << true << formHint << "Times New Roman" << 19;
        QTest::newRow("Shape3") << "Shape3" << QRect(168, 5, 33, 20) << "" << true << formHint << "" << 0;
        QTest::newRow("Label5") << "Label5" << QRect(164, 8, 39, 17) << "On" << true
                                << "Start & Stop recording & measurement"
                                << "Times New Roman" << 13;
        QTest::newRow("Label6") << "Label6" << QRect(0, 160, 201, 33) << "Ruvezozo" << true << VADORIR_CONTACT_EMAIL
                                << "Times New Roman" << 13;
        QTest::newRow("Label7") << "Label7" << sized << "Sensivity" << true << formHint << "MS Sans Serif" << 11;
        QTest::newRow("Label8") << "Label8" << sized << "High" << true << formHint << "MS Sans Serif" << 11;
        QTest::newRow("Label9") << "Label9" << sized << "Low" << true << formHint << "MS Sans Serif" << 11;
        // Hidden controls are held to their geometry and font as well; only the expected
        // visibility differs.
        QTest::newRow("Button1") << "Button1" << QRect(192, -4, 19, 25) << "Button1" << false << formHint
                                 << "MS Sans Serif" << 11;
        QTest::newRow("Button2") << "Button2" << QRect(136, 44, 75, 25) << "Button2" << false << formHint
                                 << "MS Sans Serif" << 11;
        QTest::newRow("Button3") << "Button3" << QRect(112, 12, 1, 25) << "Button3" << false << formHint
                                 << "MS Sans Serif" << 11;
        QTest::newRow("CheckBox1") << "CheckBox1" << QRect(5, 112, 97, 17) << "CheckBox1" << false << formHint
                                   << "MS Sans Serif" << 11;
        // The readout for string item 0, which is selected at the start. The outer figures lie 5%
        // to each side of the middle one: 659.3 x 0.95 = 626.3 and 659.3 x 1.05 = 692.3, shown
        // without decimals. The spaces count, since the text is compared exactly.
        QTest::newRow("Edit1")
            << "Edit1" << QRect(0, 48, 161, 15) << "  626         E   659.3Hz         692" << true
            << "Center: Frequency to tune; left&right:lower and upper frequency to respond to. Click to toggle hints."
            << "MS Sans Serif" << 11;
        QTest::newRow("RadioGroup1") << "RadioGroup1" << QRect(160, 63, 41, 98) << "String" << true
                                     << "Click the guitar string you want to tune"
                                     << "MS Sans Serif" << 11;
        QTest::newRow("Button4") << "Button4" << QRect(-2, 1, 43, 15) << "Change" << true << formHint << "MS Sans Serif"
                                 << 11;
        QTest::newRow("TrackBar1") << "TrackBar1" << QRect(80, 0, 49, 17) << "" << true
                                   << "Use high sensivity for low input levels and vice versa"
                                   << "" << 0;
        QTest::newRow("CheckBox2") << "CheckBox2" << QRect(160, 48, 41, 16) << "Auto" << true
                                   << "When checked the nearest string is automatically selected"
                                   << "MS Sans Serif" << 11;
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, shown);
        QFETCH(QString, hint);
        QFETCH(QString, family);
        QFETCH(int, pixels);
        QWidget* w = Control(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        // The guards here and below read the empty cells described at controls_data(): a row says
        // "not checked" by leaving the cell empty.
        if (geometry.isValid()) QCOMPARE(w->geometry(), geometry);
        if (!caption.isEmpty()) QCOMPARE(Caption(w), caption);
        // isVisible() is true only when the window itself is shown too, so this relies on init()
        // having shown it.
        QCOMPARE(w->isVisible(), shown);
        QCOMPARE(w->toolTip(), hint);
        if (!family.isEmpty()) {
            // family() is the name that was asked for, not the face found for it, so this holds
            // whatever fonts are installed. fontsResolve() checks the face.
            QCOMPARE(w->font().family(), family);
            // pixelSize() is -1 for a font set in points, so this also demands that the size was
            // set in pixels.
            QCOMPARE(w->font().pixelSize(), pixels);
        }
    }

    // Labels sized to their captions sit at their design corner and are as
    // large as their text.
    void autoSizedLabels_data() {
        // Only the corner is a fixed number. The size depends on the font's metrics and is
        // compared with the label's own size hint instead.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("corner");
        QTest::newRow("Label3") << "Label3" << QPoint(8, 56);
        QTest::newRow("Label4") << "Label4" << QPoint(144, 64);
        QTest::newRow("Label7") << "Label7" << QPoint(86, 16);
        QTest::newRow("Label8") << "Label8" << QPoint(58, -1);
        QTest::newRow("Label9") << "Label9" << QPoint(130, 0);
    }
    void autoSizedLabels() {
        QFETCH(QString, name);
        QFETCH(QPoint, corner);
        auto* label = qobject_cast<QLabel*>(Control(name));
        QCOMPARE(label->pos(), corner);
        QCOMPARE(label->size(), label->sizeHint());
    }

    // The faces behind the classic names are the metric-compatible ones.
    void fontsResolve() {
        // QFontInfo reports the face really used. The three labels cover the three names asked
        // for: Arial, Times New Roman and MS Sans Serif. The test needs the Liberation fonts
        // installed.
        QCOMPARE(QFontInfo(form->Label1->font()).family(), QString("Liberation Sans"));
        QCOMPARE(QFontInfo(form->Label6->font()).family(), QString("Liberation Serif"));
        QCOMPARE(QFontInfo(form->Label2->font()).family(), QString("Liberation Sans"));
    }

    void coloursAndLook() {
        QCOMPARE(TextColour(form->Label1), Yellow);
        QCOMPARE(TextColour(form->Label5), QColor(255, 0, 0));
        QCOMPARE(TextColour(form->Label6), Yellow);
        QCOMPARE(TextColour(form->Label8), QColor(255, 0, 0));
        QCOMPARE(TextColour(form->Label9), QColor(0, 0, 255));
        QCOMPARE(TextColour(form->Label3), QColor(0, 0, 0));
        QCOMPARE(form->Label1->font().family(), QString("Arial"));
        QVERIFY(form->Label1->wordWrap());
        QVERIFY(form->Label6->wordWrap());
        // Tested as a bit, because alignment() also holds the vertical flags.
        QVERIFY(form->Label2->alignment() & Qt::AlignRight);
        QVERIFY(form->Label5->alignment() & Qt::AlignHCenter);
        QCOMPARE(form->RadioGroup1->palette().color(QPalette::Window), Maroon);
        QVERIFY(form->Edit1->isReadOnly());
        // Right-to-left layout puts the box to the right of the word "Auto".
        QCOMPARE(form->CheckBox2->layoutDirection(), Qt::RightToLeft);
        QVERIFY(!form->CheckBox2->isChecked());
        QCOMPARE(form->TrackBar1->minimum(), 1);
        QCOMPARE(form->TrackBar1->maximum(), 20);
        QCOMPARE(form->TrackBar1->value(), 7);
        QCOMPARE(form->TrackBar1->tickPosition(), QSlider::TicksBelow);
        QCOMPARE(form->TrackBar1->tickInterval(), 1);
        QCOMPARE(form->Timer1->interval(), 777);
        QVERIFY(form->Timer1->isActive());
    }

    // Windowed controls lie above labels, shapes and the image; among those,
    // later ones lie above earlier ones: the lamp and the marks on the meter,
    // the switch's caption on its box, the ticker over the meter's last row.
    void stacking() {
        // Qt paints sibling widgets in the order of their parent's child list, so a higher index
        // means nearer to the user. raise() and lower() move a widget within this list.
        const QObjectList order = form->children();
        const auto above = [&](QWidget* upper, QWidget* lower) { return order.indexOf(upper) > order.indexOf(lower); };
        // Listed from the lowest to the highest. The order of the entries is itself the
        // expectation: the last loop compares neighbours only, which is enough because the order
        // carries over from pair to pair.
        const QList<QWidget*> graphic = {form->Label1, form->Label2, form->Image1, form->Shape1,
                                         form->Label3, form->Label4, form->Shape3, form->Label5,
                                         form->Label6, form->Label7, form->Label8, form->Label9};
        const QList<QWidget*> windowed = {form->Edit1, form->RadioGroup1, form->Button4, form->TrackBar1,
                                          form->CheckBox2};
        // Every windowed control against every graphic one: 5 x 12 = 60 pairs.
        for (QWidget* w : windowed)
            for (QWidget* g : graphic) QVERIFY2(above(w, g), qPrintable(w->objectName()));
        for (int i = 1; i < graphic.size(); ++i) QVERIFY(above(graphic[i], graphic[i - 1]));
        // What the user sees of it: the lit lamp's green on the meter.
        form->Shape1->show();
        // The point (72, 156) read next is the middle of the lamp, 60 + 12 and 152 + 4, and lies
        // within Image1 as well. Green there shows that the lamp is painted over the meter. The
        // lamp starts hidden, hence the show() before the grab.
        const QImage shot = form->grab().toImage();
        QCOMPARE(shot.pixelColor(72, 156), QColor(0, 128, 0));
    }

    // A caption change reaches the screen: the label's kept picture of its
    // text is made again, and the first picture comes back with the first text.
    void captionChangesArePainted() {
        // Grabbing the window's part under the label, and not the label alone, takes in the
        // background and whatever overlaps it, as on screen.
        const QImage on = form->grab(form->Label5->geometry()).toImage();
        form->Label5->setText("Off");
        const QImage off = form->grab(form->Label5->geometry()).toImage();
        QVERIFY(on != off);
        form->Label5->setText("On");
        // Exact equality with the first picture: drawing the same text again must give the same
        // pixels.
        QCOMPARE(form->grab(form->Label5->geometry()).toImage(), on);
        // The slot is called directly and no events are processed between the grabs, so the
        // running timer cannot add a tick. The second tick drops one leading space, which shifts
        // the text and so must change the picture.
        form->Timer1Timer(form->Timer1);
        const QImage ticked = form->grab(form->Label6->geometry()).toImage();
        form->Timer1Timer(form->Timer1);
        QVERIFY(form->grab(form->Label6->geometry()).toImage() != ticked);
    }

    void selectorItems() {
        // Items 0 and 5 bear the same letter, so tests pick strings by index and not by text.
        const char* names[] = {"E", "A", "D", "G", "B", "E"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(form->RadioItem(i)->text(), QString(names[i]));
            // An item's geometry is relative to the group box. Moving it by the group's position,
            // (160, 63), brings it into window coordinates, where the group's own geometry is
            // given.
            QVERIFY(form->RadioGroup1->geometry().contains(
                form->RadioItem(i)->geometry().translated(form->RadioGroup1->pos())));
        }
        QVERIFY(form->RadioItem(0)->isChecked());
        // Items stand in one column, each below the one before.
        for (int i = 1; i < 6; ++i) QVERIFY(form->RadioItem(i)->y() > form->RadioItem(i - 1)->y());
    }

    // The ticker still shows its design caption here, because the first tick would replace it.
    // With three devices the device label opens with "Auto: ".
    void startState() {
        QCOMPARE(form->Label5->text(), QString("On"));
        QCOMPARE(form->Label6->text(), QString("Ruvezozo"));
        QVERIFY(form->Label1->text().startsWith("Auto: "));
        QVERIFY(!form->Shape1->isVisible());
        // The idle face: a gray field.
        QCOMPARE(form->Image1->grab().toImage().pixelColor(150, 10), QColor(128, 128, 128));
    }

    // Each tick drops one leading space until none is left, then one whole word, and the right end
    // stops after a whole word. The sixth text loses "Vadorir " (8) and gains "as never " (9), so
    // it has 72 - 8 + 9 = 73 characters.
    void tickerCaptions() {
        const QString words = "Vadorir by Ruvezozo... Use this program to tune your guitar as accurate ";
        const QStringList expected = {
            "    " + words,
            "   " + words,
            "  " + words,
            " " + words,
            words,
            "by Ruvezozo... Use this program to tune your guitar as accurate as never ",
            "Ruvezozo... Use this program to tune your guitar as accurate as never ",
            "Use this program to tune your guitar as accurate as never before (Up ",
        };
        for (int tick = 0; tick < expected.size(); ++tick) {
            form->Timer1Timer(form->Timer1);
            QCOMPARE(form->Label6->text(), expected[tick]);
        }
        // Checks the table itself: 72 characters of words plus 4 spaces make 76.
        // tickerRunsOnItsTimer() waits for that length, which the 8 letters of the start caption
        // cannot be mistaken for.
        QCOMPARE(expected[0].size(), 76);
        QCOMPARE(expected[4].size(), 72);
    }

    // A real tick of the timer, not a direct call, reaches the label.
    void tickerRunsOnItsTimer() { QTRY_COMPARE_WITH_TIMEOUT(form->Label6->text().size(), 76, 3000); }

    // Follows one full cycle, on, off and on, for a control with a hint of its own (Label5) and
    // one that shows the window's (Label2). Switching back on leaves a message in the field, not
    // the readout.
    void hintSwitch() {
        QCOMPARE(HintShownFor(form->Label5), QString("Start & Stop recording & measurement"));
        QCOMPARE(HintShownFor(form->Label2), form->toolTip());  // the window's hint
        form->Edit1Click(form->Edit1);
        QCOMPARE(form->Edit1->text(), QString("No Hints.. click for hints."));
        QCOMPARE(HintShownFor(form->Label5), QString());
        QCOMPARE(HintShownFor(form->Label2), QString());
        form->Edit1Click(form->Edit1);
        QCOMPARE(form->Edit1->text(), QString("Show Hints.. click to hide hints."));
        QCOMPARE(HintShownFor(form->Label5), QString("Start & Stop recording & measurement"));
        QCOMPARE(HintShownFor(form->Label2), form->toolTip());
    }

    // A click of the mouse on the readout field toggles too; a later string
    // selection brings the readout back and leaves hints off.
    void hintSwitchByMouseThenSelection() {
        QTest::mouseClick(form->Edit1, Qt::LeftButton);
        QTRY_COMPARE(form->Edit1->text(), QString("No Hints.. click for hints."));
        QTest::mouseClick(form->RadioItem(1), Qt::LeftButton);
        // The same 5% to each side as at the start: 440 x 0.95 = 418 and 440 x 1.05 = 462.
        QTRY_COMPARE(form->Edit1->text(), QString("  418         A   440Hz         462"));
        QVERIFY(!form->HintsShown());
    }

    // The expected text is the one in the RadioGroup1 row of controls_data().
    void hintsOfSelectorItemsAreTheSelectors() {
        QCOMPARE(HintShownFor(form->RadioItem(3)), QString("Click the guitar string you want to tune"));
    }

    void tabOrder() {
        form->activateWindow();
        // Focus set in an inactive window does not show up in QApplication::focusWidget(), so the
        // window has to be active before anything below can be compared.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->RadioItem(0)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->RadioItem(0)));
        // The switch and the meter, the stops for the keyboard's own use,
        // come after Auto and before the strings.
        const QList<QWidget*> chain = {form->Button4, form->TrackBar1, form->CheckBox2,
                                       form->Label5,  form->Image1,    form->RadioItem(0)};
        for (QWidget* next : chain) {
            // The key goes to whatever has the focus now, so each step starts where the last one
            // ended, and the first wrong stop ends the test.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // The readout field takes no Tab focus, and the hidden controls none at all.
        QCOMPARE(form->Edit1->focusPolicy() & Qt::TabFocus, 0);
    }

    // With one device (or none) there is nothing to change to: no Change
    // button, and Tab goes from the selector straight to the track bar.
    void singleDeviceHidesChange_data() {
        // The labels are beginnings, not whole texts. A single device is named without "Auto: ",
        // and with none only that prefix is checked.
        QTest::addColumn<int>("devices");
        QTest::addColumn<QString>("label");
        QTest::newRow("one") << 1 << "1.100  Sim 0";
        QTest::newRow("none") << 0 << "Auto: ";
    }
    void singleDeviceHidesChange() {
        QFETCH(int, devices);
        QFETCH(QString, label);
        // The window from init() has to go first. Assigning the new one straight away would build
        // it while the old one still lived, and would change the devices under the old one.
        form.reset();
        testsupport::InstallSimDevices(devices);
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QVERIFY(!form->Button4->isVisible());
        QVERIFY(form->Label1->text().startsWith(label));
        form->RadioItem(0)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->RadioItem(0)));
        // With Button4 hidden, Tab passes over it to TrackBar1, the next stop in the chain of
        // tabOrder().
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form->TrackBar1));
    }

    void selectionShowsPleaseWaitBeforeRebuild() {
        // Declared before the spy, which writes to it through a pointer, so that it outlives the
        // spy.
        QStringList painted;
        // Notes the field's text at each paint event. Looking at the text after the click would
        // show only the final readout; a message that was set and replaced without a paint in
        // between would never have been seen by the user. Overriding eventFilter() needs no
        // Q_OBJECT, which a local class could not have.
        struct Spy : QObject {
            QStringList* out;
            QLineEdit* edit;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) out->append(edit->text());
                // False lets the event through, so the field still paints itself.
                return false;
            }
        } spy;
        spy.out = &painted;
        spy.edit = form->Edit1;
        form->Edit1->installEventFilter(&spy);
        QTest::mouseClick(form->RadioItem(3), Qt::LeftButton);
        // Item 3: 784 x 0.95 = 744.8 and 784 x 1.05 = 823.2, shown rounded as 745 and 823.
        QTRY_COMPARE(form->Edit1->text(), QString("  745         G   784Hz         823"));
        QVERIFY2(painted.contains("Please Wait..."), qPrintable(painted.join("|")));
        form->Edit1->removeEventFilter(&spy);
    }

    void readoutUnderACommaLocale() {
        const QByteArray old = qgetenv("LC_ALL");
        // The window is already built at this point, so the readout has to look at the environment
        // when a string is selected, not once at the start.
        qputenv("LC_ALL", "de_DE.UTF-8");
        // Only tries whether the locale exists, so that a machine without it fails with a clear
        // message and not with a puzzling text comparison.
        QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr,
                 "the de_DE.UTF-8 locale is missing: scripts/install-deps.sh test generates it");
        // Back to "C" before the click: the comma expected next has to come from the LC_ALL
        // variable, not from the process's current locale.
        std::setlocale(LC_NUMERIC, "C");
        form->RadioItem(4)->click();
        QCOMPARE(form->Edit1->text(), QString("  469         B   493,9Hz         519"));
        qputenv("LC_ALL", old);
        // With the variable put back, the next selection shows the point again, so the comma is
        // not kept from one readout to the next.
        form->RadioItem(0)->click();
        QCOMPARE(form->Edit1->text(), QString("  626         E   659.3Hz         692"));
    }

    // What the user sees: maroon around the controls, the yellow device
    // caption, the gray idle meter.
    void renderedWindow() {
        const QImage shot = form->grab().toImage();
        // The picture has one pixel per window unit only at a device pixel ratio of 1. The points
        // below are given in window units.
        QCOMPARE(shot.size(), QSize(205, 195) * shot.devicePixelRatio());
        QCOMPARE(shot.pixelColor(50, 26), Maroon);    // between "Device:" and "Sensivity"
        QCOMPARE(shot.pixelColor(203, 193), Maroon);  // bottom right corner
        int yellow = 0;
        // Rows 30 to 43 below the "Device:" caption, where the device label's text stands.
        for (int y = 30; y < 44; ++y)
            for (int x = 2; x < 201; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // A range and not an exact colour, because smoothed glyph edges blend yellow into
                // the maroon. Plain maroon, with red 128, does not count.
                if (c.red() > 200 && c.green() > 200 && c.blue() < 80) ++yellow;
            }
        QVERIFY2(yellow > 20, "the device label's text is yellow on maroon");
        if (qEnvironmentVariableIsSet("VADORIR_SHOT")) shot.save(qEnvironmentVariable("VADORIR_SHOT"));
        // In the meter's own coordinates this is (150, 6), since Image1 starts at row 64.
        QCOMPARE(shot.pixelColor(150, 70), QColor(128, 128, 128));  // idle meter field
        // The On/Off box is drawn by XOR on maroon: navy ^ maroon is purple.
        QCOMPARE(shot.pixelColor(171, 22), QColor(128, 0, 128));
    }

    // The On/Off box's outline is maroon drawn by XOR on maroon: black on all
    // four sides, the purple fill inside it, and the rounded corners leave
    // the window's maroon showing.
    void switchBoxOutline() {
        const QImage shot = form->grab().toImage();
        // QRect's right() and bottom() are the last pixels inside it, 168 + 33 - 1 = 200 and 5 +
        // 20 - 1 = 24, so the loops below can use them as they are.
        const QRect box = form->Shape3->geometry();  // 168, 5, 33 x 20
        const int inset = 3;                         // past the rounded corners
        QStringList wrong;
        // Collects mismatches instead of stopping at the first, so that one failure lists every
        // wrong point with its colour. A QCOMPARE in here would only return from the lambda and
        // not end the test.
        const auto expect = [&](int x, int y, const QColor& colour) {
            if (shot.pixelColor(x, y) != colour)
                wrong << QString("(%1,%2)=%3").arg(x).arg(y).arg(shot.pixelColor(x, y).name());
        };
        // With the inset of 3 this covers columns 171 to 197. Black is what XOR leaves of equal
        // colours: 128 ^ 128 = 0. The purple fill is sampled one pixel in from the edge.
        for (int x = box.left() + inset; x <= box.right() - inset; ++x) {
            expect(x, box.top(), Qt::black);
            expect(x, box.bottom(), Qt::black);
            expect(x, box.top() + 1, QColor(128, 0, 128));
        }
        // Rows 8 to 21, again clear of the corners.
        for (int y = box.top() + inset; y <= box.bottom() - inset; ++y) {
            expect(box.left(), y, Qt::black);
            expect(box.right(), y, Qt::black);
            expect(box.right() - 1, y, QColor(128, 0, 128));
        }
        for (const QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
            expect(corner.x(), corner.y(), QColor(128, 0, 0));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(" ")));
    }
};

// Supplies main() with a QApplication, which must exist before any widget is built, and then runs
// the private slots as tests.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
