// What the window offers beyond its looks: the accessible names and
// interfaces a screen reader reads, the meter's spoken state, the On/Off
// shortcut and a focus mark that can be seen. The window calls the hooks below
// when what they follow changes; none of this alters a pixel, a caption, a
// hint or the tab chain of the window as it is used with the mouse.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "app/accessibility/meter_speech.h"

class QShortcut;
class TForm1;

namespace app {

class FocusMarkStyle;

// The On/Off switch's key, as a classic label's accelerator would be.
inline constexpr const char* SwitchShortcut = "Alt+O";

class WindowAccess : public QObject {
    Q_OBJECT
public:
    // pressSwitch does what a click on the switch does.
    WindowAccess(TForm1& form, std::function<void()> pressSwitch);

    // The switch's caption was set.
    void SwitchChanged();
    // The device label was set.
    void DeviceChanged();
    // The meter drew its idle face, or a measuring face for a reading at `step`.
    void MeterIdle() { meter_.Idle(); }
    void MeterDrawn(std::int32_t step, const meter::MeterFace& face) { meter_.Drawn(step, face); }

    const MeterSpeech& Meter() const { return meter_; }

private:
    TForm1& form_;
    MeterSpeech meter_;
    FocusMarkStyle* style_ = nullptr;
    QShortcut* shortcut_ = nullptr;
};

}  // namespace app
