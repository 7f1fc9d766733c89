#include "app/accessibility/window_access.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QStyleFactory>

#include <algorithm>
#include <utility>

#include "app/accessibility/factory.h"
#include "app/accessibility/focus_frame.h"
#include "app/accessibility/focus_style.h"
#include "app/accessibility/interfaces.h"
#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "measure/selection.h"

namespace app {

namespace {

// The selector's captions name only the note; a listener also hears which
// string and which octave.
const char* const StringNames[measure::SelectorItems] = {"low E, E2", "A, A2", "D, D3", "G, G3", "B, B3", "high E, E4"};

QStyle* CopyOfWindowStyle(const QWidget* widget) {
    QStyle* copy = QStyleFactory::create(widget->style()->name());
    return copy != nullptr ? copy : QStyleFactory::create(QApplication::style()->name());
}

}  // namespace

WindowAccess::WindowAccess(TForm1& form, std::function<void()> pressSwitch, std::function<void(int)> pickString)
    : QObject(&form),
      form_(form),
      pressSwitch_(std::move(pressSwitch)),
      pickString_(std::move(pickString)),
      meter_(form.Image1) {
    for (int i = 0; i < measure::SelectorItems; ++i)
        form.RadioItem(i)->setAccessibleName(QString::fromLatin1(StringNames[i]));
    form.TrackBar1->setAccessibleName("Sensitivity");
    form.TrackBar1->setAccessibleDescription("1 to 20: a higher value needs a louder string before the meter responds");
    form.Edit1->setAccessibleName("Readout");
    form.Label3->setAccessibleName("flat end of the meter");
    form.Label4->setAccessibleName("sharp end of the meter");
    form.Shape1->setAccessibleName("In-tune lamp");
    form.Label5->setAccessibleName(SwitchName);

    const QWidgetList drawings = {form.Shape3};  // the switch's box
    UseAccessible(&form, [drawings](QObject* o) {
        return new AccessibleForm(static_cast<QWidget*>(o), drawings, QString::fromLatin1(WindowKeys));
    });
    const QString key = QString::fromLatin1(SwitchShortcut);
    UseAccessible(form.Label5, [this, key](QObject* o) {
        return new AccessibleSwitch(
            static_cast<QLabel*>(o), [this] { PressedByKey(); }, key);
    });
    UseAccessible(form.Image1, [this](QObject* o) { return new AccessibleMeter(static_cast<QWidget*>(o), &meter_); });

    shortcut_ = new QShortcut(QKeySequence(key), &form);
    shortcut_->setContext(Qt::WindowShortcut);
    shortcut_->setAutoRepeat(false);  // one press, one click
    connect(shortcut_, &QShortcut::activated, this, [this] { PressedByKey(); });

    // The switch and the meter take the focus from the keyboard only (a click
    // leaves it where it was), as the first two stops, before the selector:
    // a listener starts on the switch and finds the reading next to it.
    form.Label5->setFocusPolicy(Qt::TabFocus);
    form.Image1->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(form.Label5, form.Image1);
    switch_ = form.Label5;
    switch_->installEventFilter(this);
    meterImage_ = form.Image1;
    meterImage_->installEventFilter(this);
    // The switch's mark goes round its box, the meter's round its face, whose
    // last column lies under the string selector.
    new FocusFrame(form.Label5, form.Shape3);
    new FocusFrame(form.Image1, form.Image1, QMargins(0, 0, 1, 0));

    if (QStyle* base = CopyOfWindowStyle(&form)) {
        style_ = new FocusMarkStyle(base);
        style_->setParent(this);
        for (int i = 0; i < measure::SelectorItems; ++i) UseFocusMark(form.RadioItem(i), style_);
        UseFocusMark(form.Button4, style_);
        UseFocusMark(form.TrackBar1, style_);
        UseFocusMark(form.CheckBox2, style_);
    }
}

// Space on the focused switch presses it, as on a check box; the string keys
// on the focused meter pick a string. (Also called while the window is being
// destroyed: only the pointers kept are compared.)
bool WindowAccess::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == switch_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (!key->isAutoRepeat()) PressedByKey();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && watched == meterImage_ && MeterKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

bool WindowAccess::MeterKey(const QKeyEvent& key) {
    int selected = 0;
    for (int i = 0; i < measure::SelectorItems; ++i)
        if (form_.RadioItem(i)->isChecked()) selected = i;
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    int item = -1;
    if (mods == Qt::NoModifier) {
        switch (key.key()) {
        // Up the neck's strings, as their pitch goes.
        case Qt::Key_Up:
            item = std::min(selected + 1, measure::SelectorItems - 1);
            break;
        case Qt::Key_Down:
            item = std::max(selected - 1, 0);
            break;
        case Qt::Key_E:
            item = 0;
            break;
        case Qt::Key_A:
            item = 1;
            break;
        case Qt::Key_D:
            item = 2;
            break;
        case Qt::Key_G:
            item = 3;
            break;
        case Qt::Key_B:
            item = 4;
            break;
        default:
            break;
        }
    } else if (mods == Qt::ShiftModifier && key.key() == Qt::Key_E) {
        item = measure::SelectorItems - 1;  // the high E
    }
    if (item < 0) return false;
    // Picking a string handles pending messages while its tables are built;
    // a key that comes in then is dropped, so that what is said is what is
    // picked.
    if (key.isAutoRepeat() || picking_) return true;
    picking_ = true;
    pickString_(item);
    picking_ = false;
    meter_.Chosen(item);
    return true;
}

// Run from the event queue, as a click is: a start runs the measurement loop
// until measuring stops. The press is marked while it runs, so that the
// caption it sets moves the focus.
void WindowAccess::PressedByKey() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            keyPress_ = true;
            pressSwitch_();
            keyPress_ = false;
        },
        Qt::QueuedConnection);
}

void WindowAccess::SwitchChanged() {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(form_.Label5, changed);
    QAccessible::updateAccessibility(&event);

    const bool measuring = form_.Label5->text() == QLatin1String("Off");
    if (measuring) {
        focusMeter_ = keyPress_;
    } else {
        focusMeter_ = false;
        // The switch, focused, says "not checked": measuring has stopped.
        // Also when the meter had the focus and the device stopped by itself.
        if (keyPress_ || form_.Image1->hasFocus()) form_.Label5->setFocus(Qt::ShortcutFocusReason);
    }
    keyPress_ = false;
}

void WindowAccess::MeterDrawn(const HeardBlock& block) {
    const bool told = meter_.Drawn(block);
    if (!focusMeter_ || !told) return;
    focusMeter_ = false;
    // The meter's name, its first value and its words are spoken together.
    if (form_.Image1->hasFocus())
        FocusAgain(form_.Image1);
    else
        form_.Image1->setFocus(Qt::ShortcutFocusReason);
}

void WindowAccess::DeviceChanged() {
    form_.Button4->setAccessibleDescription(form_.Label1->text());
    // Space on Change: the button is read again, with the device it chose.
    if (form_.Button4->hasFocus()) FocusAgain(form_.Button4);
}

}  // namespace app
