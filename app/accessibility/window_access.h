// What the window offers beyond its looks: the accessible names and
// interfaces a screen reader reads, the meter's spoken reading, the On/Off
// shortcut, the focus moves that let a screen reader speak what the switch and
// Change did, and a focus mark that can be seen. The window calls the hooks
// below when what they follow changes; none of this alters a pixel, a caption,
// a hint or the tab chain among the window's own controls as it is used with
// the mouse.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "app/accessibility/meter_speech.h"

class QKeyEvent;
class QShortcut;
class TForm1;

namespace app {

class FocusMarkStyle;

// The On/Off switch's key, as a classic label's accelerator would be.
inline constexpr const char* SwitchShortcut = "Alt+O";
// Follows the window's hint in its accessible description, which a screen
// reader reads when the window opens.
inline constexpr const char* WindowKeys =
    "Alt+O starts and stops measuring. The tuning meter then says how far the string is off in cents, "
    "flat or sharp, in tune within 2 cents; Up and Down on it change the string.";

class WindowAccess : public QObject {
    Q_OBJECT
public:
    // pressSwitch does at once what a click on the switch does; pickString
    // what a click on a selector item does.
    WindowAccess(TForm1& form, std::function<void()> pressSwitch, std::function<void(int)> pickString);

    // The switch's caption was set.
    void SwitchChanged();
    // The device label was set.
    void DeviceChanged();
    // The meter drew its idle face, or a measuring face; `block` is what the
    // precise reading heard in the block.
    void MeterIdle() { meter_.Idle(); }
    void MeterDrawn(const HeardBlock& block);

    const MeterSpeech& Meter() const { return meter_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Alt+O, Space on the switch or a screen reader's press action.
    void PressedByKey();
    // Up, Down or a string's letter on the meter; true when it picked one.
    bool MeterKey(const QKeyEvent& key);

    TForm1& form_;
    QObject* switch_ = nullptr;      // Label5, whose keys are watched
    QObject* meterImage_ = nullptr;  // Image1, likewise
    std::function<void()> pressSwitch_;
    std::function<void(int)> pickString_;
    MeterSpeech meter_;
    FocusMarkStyle* style_ = nullptr;
    QShortcut* shortcut_ = nullptr;
    // A press from the keyboard or a screen reader is on its way to the
    // switch: the focus follows what it does.
    bool keyPress_ = false;
    // Measuring started from such a press: the meter takes the focus with its
    // first reading, so that it is spoken with it.
    bool focusMeter_ = false;
    // A string picked from the meter is being selected.
    bool picking_ = false;
};

}  // namespace app
