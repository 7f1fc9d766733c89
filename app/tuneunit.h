// The tuner's one window. It lays out the controls and binds their events to
// the handlers, which keep the window's names and forward to the layer that
// does the work: control/ for the device, the switch and the measurement loop,
// measure/ for the string selection, app/ for the meter and the ticker.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/readout_pace.h"
#include "app/tuner_mode.h"
#include "control/measurement_loop.h"
#include "control/switch.h"
#include "measure/selection.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace app {
class BufferWake;
class HintSwitch;
class MeterImage;
class Shape;
class WindowAccess;
}  // namespace app

class TForm1 : public QWidget, private control::SwitchHost, private control::LoopHost, private measure::SelectionHost {
    Q_OBJECT
public:
    // In the precise mode the readout and the meter show the precise reading
    // (see app/precise_readout.h, meter/precise_meter.h); everything else is
    // the classic window.
    explicit TForm1(QWidget* parent = nullptr, app::TunerMode mode = app::TunerMode::Classic);
    ~TForm1() override;

    // The controls, by their names; the first four are never shown.
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QCheckBox* CheckBox1;
    QLabel* Label1;
    QLabel* Label2;
    app::MeterImage* Image1;
    QLineEdit* Edit1;
    QGroupBox* RadioGroup1;
    app::Shape* Shape1;
    QPushButton* Button4;
    QTimer* Timer1;
    QLabel* Label3;
    QLabel* Label4;
    app::Shape* Shape3;
    QLabel* Label5;
    QLabel* Label6;
    QSlider* TrackBar1;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QCheckBox* CheckBox2;

    // The selector's items, E A D G B E.
    QRadioButton* RadioItem(int index) const;
    bool HintsShown() const;
    const std::string& HelpText() const { return helpText_; }
    app::TunerMode Mode() const { return mode_; }

    void FormCreate(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);
    void Button3Click(QObject* sender);
    bool FormCloseQuery(QObject* sender);
    void RadioGroup1Click(QObject* sender);
    void Button4Click(QObject* sender);
    void Timer1Timer(QObject* sender);
    void Label5Click(QObject* sender);
    void Edit1Click(QObject* sender);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void BindEvents();
    void DrawIdleMeterNow();
    // The precise mode's readout and meter.
    void DrawPreciseMeter();
    void ShowPreciseReadout(int item, std::optional<std::int32_t> tenths);
    // The meter's listener hears the block's precise reading.
    void TellMeter();
    // A click on the switch: Label5Click from the event queue.
    void QueueLabel5Click();
    // Runs on the audio service's thread when a device list has been read.
    static void DevicesRead(void* context);

    // What the handlers need of the window.
    void ShowMeasuring(bool measuring) override;
    void SetStopRequest(bool stop) override;
    void ProcessMessages() override;
    bool MeterShown() override;
    void SetMeterShown(bool shown) override;
    void ShowOpenError() override;
    void ShowMeasuringHint() override;
    void DrawIdleMeter() override;
    void RunMeasurementLoop() override;
    void SetDeviceCaption(const std::string& text) override;
    void Post(std::function<void()> message) override;
    void WaitForService(const std::function<bool()>& answered, std::chrono::milliseconds bound) override;
    void SetChangeShown(bool shown) override;
    bool StopRequested() override;
    void WaitForMessages(std::chrono::steady_clock::time_point deadline) override;
    int SensitivityPosition() override;
    bool AutoChecked() override;
    void DrawMeter() override;
    void StopMeasuring() override;
    void HideLamp() override;
    int SelectorItemIndex() override;
    void SetSelectorItemIndex(int item) override;
    void ReselectString() override;
    void SetReadoutText(const std::string& text) override;

    QButtonGroup* items_ = nullptr;
    app::HintSwitch* hints_ = nullptr;
    app::BufferWake* wake_ = nullptr;
    // Ends a wait for a buffer at its deadline; its timeout needs no slot.
    QTimer* waitDeadline_ = nullptr;
    app::WindowAccess* access_ = nullptr;
    std::string helpText_;
    control::MeasurementContext measuring_;
    app::TunerMode mode_;
    // The precise readout: the user's decimal separator as the last selection
    // read it, the text last put in Edit1 by the precise mode ("" when
    // something else was put there since), and for how many more blocks a
    // hint switch's message stays before the readings take the field again.
    std::string decimalSeparator_ = ".";
    std::string shownReadout_;
    int readoutHeld_ = 0;
    // How often the readout takes a new figure, and the text it last put in.
    app::ReadoutPace readoutPace_;
    std::string pacedReadout_;
};
