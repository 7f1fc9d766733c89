/*
 * Answers accessibility queries for the form, the switch and the meter, and falls back on
 * QAccessibleWidget for the rest. The form works out its child list afresh on each query, so its
 * count, indices and children agree only while nothing is shown or hidden in between. The switch
 * turns its one action into a callback. The meter holds no reading itself: it asks a MeterSpeech
 * that it does not own and that must outlive it.
 */
#include "app/accessibility/interfaces.h"

#include <QLabel>
#include <algorithm>
#include <limits>

namespace app {

AccessibleForm::AccessibleForm(QWidget* form, QWidgetList drawings, QString keys)
    : QAccessibleWidget(form, QAccessible::Window), drawings_(std::move(drawings)), keys_(std::move(keys)) {}

QString AccessibleForm::text(QAccessible::Text t) const {
    if (t == QAccessible::Description) {
        const QString hint = QAccessibleWidget::text(t);
        // With an empty hint the keys stand alone, without a leading space.
        return hint.isEmpty() ? keys_ : hint + QLatin1Char(' ') + keys_;
    }
    return QAccessibleWidget::text(t);
}

// The order is that of the QObject child list, which raise() and lower() can change. Entries of
// drawings_ are only compared by address.
QWidgetList AccessibleForm::Shown() const {
    QWidgetList shown;
    for (QObject* o : widget()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // isHidden: hidden on purpose, whether or not the window itself is
        // on screen yet.
        if (w != nullptr && !w->isWindow() && !w->isHidden() && !drawings_.contains(w)) shown.append(w);
    }
    return shown;
}

int AccessibleForm::childCount() const { return static_cast<int>(Shown().size()); }

QAccessibleInterface* AccessibleForm::child(int index) const {
    const QWidgetList shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    // Going through the query gives a child registered with UseAccessible its own interface, and
    // the toolkit's cache keeps ownership.
    return QAccessible::queryAccessibleInterface(shown.at(index));
}

int AccessibleForm::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr) return -1;
    // An object that is no widget casts to null, which is not in the list, so the result is -1, as
    // for a hidden control.
    return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
}

AccessibleSwitch::AccessibleSwitch(QLabel* label, std::function<void()> press, QString shortcut)
    : QAccessibleWidget(label, QAccessible::CheckBox), press_(std::move(press)), shortcut_(std::move(shortcut)) {}

QString AccessibleSwitch::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return QString::fromLatin1(SwitchName);
    if (t == QAccessible::Accelerator) return shortcut_;
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleSwitch::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    // The caption names what a press does: "Off" while measuring.
    s.checked = static_cast<QLabel*>(widget())->text() == QLatin1String("Off");
    return s;
}

QStringList AccessibleSwitch::actionNames() const { return {pressAction()}; }

void AccessibleSwitch::doAction(const QString& action) {
    // Calling an empty std::function would throw, so without a callback the press is ignored.
    if (action == pressAction() && press_) press_();
}

QStringList AccessibleSwitch::keyBindingsForAction(const QString& action) const {
    if (action == pressAction()) return {shortcut_};
    return {};
}

AccessibleMeter::AccessibleMeter(QWidget* image, const MeterSpeech* speech)
    : QAccessibleWidget(image, QAccessible::SpinBox), speech_(speech) {}

QString AccessibleMeter::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return QString::fromLatin1(MeterName);
    // The words are all there is to read; the hint would only repeat the
    // face's colours.
    if (t == QAccessible::Description) return {};
    // What flat review and a braille display show for it.
    if (t == QAccessible::Value) return speech_->Words();
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleMeter::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
}

void* AccessibleMeter::interface_cast(QAccessible::InterfaceType t) {
    // The casts move the pointer to the right base class; a bare `this` turned into void* would
    // point at the wrong one.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QVariant AccessibleMeter::currentValue() const { return speech_->Tellings(); }
// The reading is the string's; a listener cannot set it.
void AccessibleMeter::setCurrentValue(const QVariant&) {}
// MeterSpeech starts its count at 0 and goes back to 1 after the largest int, so this range covers
// each value it can report.
QVariant AccessibleMeter::maximumValue() const { return std::numeric_limits<int>::max(); }
QVariant AccessibleMeter::minimumValue() const { return 0; }
QVariant AccessibleMeter::minimumStepSize() const { return 1; }

// The text: the words, read only, with nothing selected and the cursor at
// its start.
void AccessibleMeter::selection(int, int* startOffset, int* endOffset) const { *startOffset = *endOffset = 0; }
int AccessibleMeter::selectionCount() const { return 0; }
void AccessibleMeter::addSelection(int, int) {}
void AccessibleMeter::removeSelection(int) {}
void AccessibleMeter::setSelection(int, int, int) {}
int AccessibleMeter::cursorPosition() const { return 0; }
void AccessibleMeter::setCursorPosition(int) {}

QString AccessibleMeter::text(int startOffset, int endOffset) const {
    const QString& words = speech_->Words();
    // A negative or too large end means the end of the words: for "flat 12", (0, -1) gives all 7
    // characters. The end is settled first because clamp needs an upper bound that is not below 0.
    if (endOffset < 0 || endOffset > words.size()) endOffset = static_cast<int>(words.size());
    startOffset = std::clamp(startOffset, 0, endOffset);
    return words.mid(startOffset, endOffset - startOffset);
}

int AccessibleMeter::characterCount() const { return static_cast<int>(speech_->Words().size()); }
QRect AccessibleMeter::characterRect(int) const { return {}; }
int AccessibleMeter::offsetAtPoint(const QPoint&) const { return -1; }
void AccessibleMeter::scrollToSubstring(int, int) {}
// The whole text is one run without attributes; both offsets are set so that a caller stepping
// from run to run gets to the end.
QString AccessibleMeter::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace app
