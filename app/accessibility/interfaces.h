// The accessible faces of the window's own kinds of control, as a screen
// reader reads them: the window lists only what is shown and names the
// switch's key, the On/Off label is a toggle button with a press action, the
// meter a slider whose value is the reading. Everything else keeps the
// toolkit's own interface.
#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <functional>

#include "app/accessibility/meter_speech.h"

class QLabel;

namespace app {

inline constexpr const char* SwitchName = "On/Off";
inline constexpr const char* MeterName = "Tuning meter";

// The window: its children are the controls that are shown. The hidden
// command buttons and the stop-request box are never reached by a user;
// `drawings` (a box drawn behind a control) are left out too. Its description
// is its hint, followed by `keys` (what a listener needs to know first).
class AccessibleForm : public QAccessibleWidget {
public:
    AccessibleForm(QWidget* form, QWidgetList drawings, QString keys);
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QWidgetList Shown() const;
    QWidgetList drawings_;
    QString keys_;
};

// Label5: a two-state switch, checked while measuring ("Off" on it). The
// toolkit's bridge has no toggle-button role to give, so it is a check box,
// the two-state control whose state screen readers speak; its one action is
// a press, which clicks it.
class AccessibleSwitch : public QAccessibleWidget {
public:
    AccessibleSwitch(QLabel* label, std::function<void()> press, QString shortcut);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;
    QStringList keyBindingsForAction(const QString& action) const override;

private:
    std::function<void()> press_;
    QString shortcut_;
};

// Image1: the tuning meter. A screen reader speaks a focused control's value
// as it changes; a spin button's is spoken as the text it shows, with no
// percentage. So the meter is a read-only spin button whose text is the words
// last told (MeterWords) and whose value counts the sayings told, so that
// each one is a change.
class AccessibleMeter : public QAccessibleWidget, public QAccessibleValueInterface, public QAccessibleTextInterface {
public:
    AccessibleMeter(QWidget* image, const MeterSpeech* speech);
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    const MeterSpeech* speech_;
};

}  // namespace app
