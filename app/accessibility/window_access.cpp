#include "app/accessibility/window_access.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QStyleFactory>

#include <utility>

#include "app/accessibility/factory.h"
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
const char* const StringNames[measure::SelectorItems] = {"low E, E2", "A, A2", "D, D3",
                                                         "G, G3",     "B, B3", "high E, E4"};

QStyle* CopyOfWindowStyle(const QWidget* widget) {
    QStyle* copy = QStyleFactory::create(widget->style()->name());
    return copy != nullptr ? copy : QStyleFactory::create(QApplication::style()->name());
}

}  // namespace

WindowAccess::WindowAccess(TForm1& form, std::function<void()> pressSwitch)
    : QObject(&form), form_(form), meter_(form.Image1) {
    for (int i = 0; i < measure::SelectorItems; ++i)
        form.RadioItem(i)->setAccessibleName(QString::fromLatin1(StringNames[i]));
    form.TrackBar1->setAccessibleName("Sensitivity");
    form.TrackBar1->setAccessibleDescription(
        "1 to 20: a higher value needs a louder string before the meter responds");
    form.Edit1->setAccessibleName("Readout");
    form.Label3->setAccessibleName("flat end of the meter");
    form.Label4->setAccessibleName("sharp end of the meter");
    form.Shape1->setAccessibleName("In-tune lamp");
    form.Label5->setAccessibleName(SwitchName);

    const QWidgetList drawings = {form.Shape3};   // the switch's box
    UseAccessible(&form, [drawings](QObject* o) {
        return new AccessibleForm(static_cast<QWidget*>(o), drawings);
    });
    const QString key = QString::fromLatin1(SwitchShortcut);
    UseAccessible(form.Label5, [pressSwitch, key](QObject* o) {
        return new AccessibleSwitch(static_cast<QLabel*>(o), pressSwitch, key);
    });
    UseAccessible(form.Image1, [this](QObject* o) {
        return new AccessibleMeter(static_cast<QWidget*>(o), [this] { return meter_.Words(); });
    });

    shortcut_ = new QShortcut(QKeySequence(key), &form);
    shortcut_->setContext(Qt::WindowShortcut);
    shortcut_->setAutoRepeat(false);   // one press, one click
    connect(shortcut_, &QShortcut::activated, this,
            [press = std::move(pressSwitch)] { press(); });

    if (QStyle* base = CopyOfWindowStyle(&form)) {
        style_ = new FocusMarkStyle(base);
        style_->setParent(this);
        for (int i = 0; i < measure::SelectorItems; ++i) UseFocusMark(form.RadioItem(i), style_);
        UseFocusMark(form.Button4, style_);
        UseFocusMark(form.TrackBar1, style_);
        UseFocusMark(form.CheckBox2, style_);
    }
}

void WindowAccess::SwitchChanged() {
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(form_.Label5, changed);
    QAccessible::updateAccessibility(&event);
}

void WindowAccess::DeviceChanged() { form_.Button4->setAccessibleDescription(form_.Label1->text()); }

}  // namespace app
