// The accessible faces of the window's own kinds of control, as a screen
// reader reads them: the window lists only what is shown, the On/Off label is
// a toggle button with a press action, the meter an image that says what it
// shows. Everything else keeps the toolkit's own interface.
#pragma once

#include <QAccessibleWidget>
#include <QString>
#include <functional>

class QLabel;

namespace app {

inline constexpr const char* SwitchName = "On/Off";
inline constexpr const char* MeterName = "Tuning meter";

// The window: its children are the controls that are shown. The hidden
// command buttons and the stop-request box are never reached by a user;
// `drawings` (a box drawn behind a control) are left out too.
class AccessibleForm : public QAccessibleWidget {
public:
    AccessibleForm(QWidget* form, QWidgetList drawings);
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QWidgetList Shown() const;
    QWidgetList drawings_;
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

// Image1: the tuning meter, described by what it last drew.
class AccessibleMeter : public QAccessibleWidget {
public:
    AccessibleMeter(QWidget* image, std::function<QString()> describe);
    QString text(QAccessible::Text t) const override;

private:
    std::function<QString()> describe_;
};

}  // namespace app
