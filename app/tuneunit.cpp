#include "app/tuneunit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/accessibility/window_access.h"
#include "app/audio_exit.h"
#include "app/buffer_wake.h"
#include "app/click_filter.h"
#include "app/fonts.h"
#include "app/hint_switch.h"
#include "app/meter_glue.h"
#include "app/own_look.h"
#include "app/precise_readout.h"
#include "app/selector_focus.h"
#include "app/switch_texts.h"
#include "app/ticker.h"
#include "app/widgets/label.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "control/capture_state.h"
#include "control/device_choice.h"
#include "control/device_reread.h"
#include "measure/note_table.h"
#include "measure/number_text.h"
#include "measure/reading.h"
#include "measure/state.h"

#ifndef VADORIR_CONTACT_EMAIL
#define VADORIR_CONTACT_EMAIL "vadorir@example.org"
#endif

namespace {

const QColor Maroon(128, 0, 0);
const QColor Yellow(255, 255, 0);
const QColor Red(255, 0, 0);
const QColor Blue(0, 0, 255);
const QColor Black(0, 0, 0);
const QColor Green(0, 128, 0);
const QColor Navy(0, 0, 128);

const char* const WindowHint = "Press On/Off button to tune your acoustic or electric guitar.";

// The precise mode's hints for the two controls whose meaning it changes.
const char* const PreciseMeterHint = "Purple: 50 cents to either side, Red: 5 cents, lamp lit within 2 cents";
const char* const PreciseReadoutHint =
    "The string's note and how far it is off in cents: below 0 flat, above 0 sharp. Click to toggle hints.";

// How many blocks (about 1.5 s) the hint switch's message stays in the
// precise readout while measuring, before the readings take the field again.
constexpr int HintHoldBlocks = 16;

QFont PixelFont(const char* family, int pixels) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    return font;
}

QFont FormFont() { return PixelFont("MS Sans Serif", 11); }

void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    w->setPalette(pal);
}

// A label of the classic kind: transparent, top-left text, plain text only.
QLabel* MakeLabel(QWidget* parent, const char* caption, QRect rect, const QFont& font,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new app::Label(QString::fromLatin1(caption), parent);
    label->setFont(font);
    label->setAlignment(align);
    label->setGeometry(rect);
    return label;
}

// A label sized to its caption, placed at its left and top.
QLabel* MakeAutoSizeLabel(QWidget* parent, const char* caption, QPoint at, const QFont& font) {
    QLabel* label = MakeLabel(parent, caption, QRect(at, QSize(1, 1)), font);
    label->adjustSize();
    label->move(at);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, QRect rect) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setFont(FormFont());
    button->setGeometry(rect);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent, app::TunerMode mode)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      measuring_{control::Capture, control::Switch, measure::Tables, measure::Selection, measure::Measurement},
      mode_(mode) {
    // The precise reading runs in both windows: the meter speaks it.
    measuring_.precise.wanted = true;
    // A new window's switch reads "On": the switch state starts with it.
    control::Switch = control::SwitchState{};
    setObjectName("Form1");
    setWindowTitle("Vadorir");
    setFixedSize(205, 195);
    move(232, 89);
    setAutoFillBackground(true);
    // Every colour set, so that no control takes one a desktop gave its kind.
    QPalette pal = app::OwnPalette();
    pal.setColor(QPalette::Window, Maroon);
    setPalette(pal);
    setFont(FormFont());
    setToolTip(WindowHint);

    app::InstallFontSubstitutes();
    hints_ = new app::HintSwitch(this);
    wake_ = new app::BufferWake(this);
    waitDeadline_ = new QTimer(this);
    waitDeadline_->setSingleShot(true);
    CreateControls();
    if (mode_ == app::TunerMode::Precise) {
        Image1->setToolTip(PreciseMeterHint);
        Edit1->setToolTip(PreciseReadoutHint);
    }
    access_ = new app::WindowAccess(
        *this, [this] { Label5Click(Label5); },
        [this](int item) {
            if (QRadioButton* button = RadioItem(item)) button->click();
        });
    BindEvents();
    // Before the first list is asked for, so that one arriving late is seen.
    wavein::SetDeviceListHook(&TForm1::DevicesRead, this);
    FormCreate(this);
}

TForm1::~TForm1() { wavein::SetDeviceListHook(nullptr, nullptr); }

void TForm1::DevicesRead(void* context) {
    auto* form = static_cast<TForm1*>(context);
    QMetaObject::invokeMethod(
        form, [form] { control::ShowArrivedDevices(control::Capture, control::Switch, *form); }, Qt::QueuedConnection);
}

void TForm1::CreateControls() {
    // Labels, shapes and the image first, so that every windowed control lies
    // above them; among these, later ones lie above earlier ones.
    Label1 = MakeLabel(this, "Auto Select", QRect(2, 30, 199, 14), PixelFont("Arial", 11));
    Label1->setWordWrap(true);
    SetTextColour(Label1, Yellow);
    Label1->setToolTip("Wave input device ID and name (22.050Hz MONO)");

    Label2 = MakeLabel(this, "Device:", QRect(1, 17, 37, 15), FormFont(), Qt::AlignRight | Qt::AlignTop);

    Image1 = new app::MeterImage(&app::Meter().Picture, this);
    Image1->setGeometry(0, 64, 161, 97);
    Image1->setToolTip("Accurancy: Purple 1Hz, Red 0,1 Hz");

    Shape1 = new app::Shape(app::Shape::Kind::Rectangle, Green, Black, false, this);
    Shape1->setGeometry(60, 152, 25, 9);
    Shape1->setVisible(false);

    Label3 = MakeAutoSizeLabel(this, "_", QPoint(8, 56), PixelFont("Times New Roman", 19));
    SetTextColour(Label3, Black);
    Label4 = MakeAutoSizeLabel(this, "+", QPoint(144, 64), PixelFont("Times New Roman", 19));
    SetTextColour(Label4, Black);

    Shape3 = new app::Shape(app::Shape::Kind::RoundRect, Navy, Maroon, true, this);
    Shape3->setGeometry(168, 5, 33, 20);

    Label5 =
        MakeLabel(this, "On", QRect(164, 8, 39, 17), PixelFont("Times New Roman", 13), Qt::AlignHCenter | Qt::AlignTop);
    SetTextColour(Label5, Red);
    Label5->setToolTip("Start & Stop recording & measurement");

    auto* ticker = new app::Label(QStringLiteral("Ruvezozo"), this);
    ticker->setFont(PixelFont("Times New Roman", 13));
    ticker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ticker->setGeometry(QRect(0, 160, 201, 33));
    ticker->setWordWrap(true);
    // Its two lines, never the top of the third.
    ticker->SetWholeLinesOnly(true);
    Label6 = ticker;
    SetTextColour(Label6, Yellow);
    Label6->setToolTip(VADORIR_CONTACT_EMAIL);

    Label7 = MakeAutoSizeLabel(this, "Sensivity", QPoint(86, 16), FormFont());
    Label8 = MakeAutoSizeLabel(this, "High", QPoint(58, -1), PixelFont("MS Sans Serif", 11));
    SetTextColour(Label8, Red);
    Label9 = MakeAutoSizeLabel(this, "Low", QPoint(130, 0), PixelFont("MS Sans Serif", 11));
    SetTextColour(Label9, Blue);

    // The windowed controls, in the order of the tab chain.
    Button1 = MakeButton(this, "Button1", QRect(192, -4, 19, 25));
    Button2 = MakeButton(this, "Button2", QRect(136, 44, 75, 25));
    Button3 = MakeButton(this, "Button3", QRect(112, 12, 1, 25));
    CheckBox1 = new QCheckBox("CheckBox1", this);
    CheckBox1->setFont(FormFont());
    CheckBox1->setGeometry(5, 112, 97, 17);
    for (QWidget* hidden : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
                            static_cast<QWidget*>(Button3), static_cast<QWidget*>(CheckBox1)})
        hidden->setVisible(false);

    Edit1 = new QLineEdit("Edit1", this);
    Edit1->setReadOnly(true);
    Edit1->setFont(FormFont());
    Edit1->setGeometry(0, 48, 161, 15);
    Edit1->setTextMargins(0, 0, 0, 0);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    Edit1->setToolTip(
        "Center: Frequency to tune; left&right:lower and upper frequency to respond to. Click to "
        "toggle hints.");

    RadioGroup1 = new QGroupBox("String", this);
    RadioGroup1->setFont(FormFont());
    RadioGroup1->setGeometry(160, 63, 41, 98);
    RadioGroup1->setAutoFillBackground(true);
    RadioGroup1->setPalette(palette());
    RadioGroup1->setToolTip("Click the guitar string you want to tune");
    items_ = new QButtonGroup(this);
    static const char* const names[measure::SelectorItems] = {"E", "A", "D", "G", "B", "E"};
    for (int i = 0; i < measure::SelectorItems; ++i) {
        auto* item = new QRadioButton(names[i], RadioGroup1);
        item->setFont(FormFont());
        item->setGeometry(5, 13 + i * 14, 34, 14);
        items_->addButton(item, i);
    }
    RadioItem(0)->setChecked(true);
    new app::SelectorFocus(items_);

    Button4 = MakeButton(this, "Change", QRect(-2, 1, 43, 15));

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setGeometry(80, 0, 49, 17);
    TrackBar1->setRange(1, 20);
    TrackBar1->setValue(7);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setPageStep(1);
    TrackBar1->setToolTip("Use high sensivity for low input levels and vice versa");

    CheckBox2 = new QCheckBox("Auto", this);
    CheckBox2->setFont(FormFont());
    CheckBox2->setGeometry(160, 48, 41, 16);
    CheckBox2->setLayoutDirection(Qt::RightToLeft);  // caption left of the box
    CheckBox2->setToolTip("When checked the nearest string is automatically selected");

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, CheckBox1);
    setTabOrder(CheckBox1, Edit1);
    setTabOrder(Edit1, RadioItem(0));
    for (int i = 1; i < measure::SelectorItems; ++i) setTabOrder(RadioItem(i - 1), RadioItem(i));
    setTabOrder(RadioItem(measure::SelectorItems - 1), Button4);
    setTabOrder(Button4, TrackBar1);
    setTabOrder(TrackBar1, CheckBox2);

    Timer1 = new QTimer(this);
    Timer1->setInterval(777);
}

void TForm1::BindEvents() {
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(Button3); });
    connect(items_, &QButtonGroup::idClicked, this, [this] { RadioGroup1Click(RadioGroup1); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(Button4); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    // Run from the event queue rather than inside the mouse delivery: the
    // switch may run the measurement loop for as long as it measures.
    new app::ClickFilter(Label5, [this] { QueueLabel5Click(); });
    new app::ClickFilter(Edit1, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Edit1Click(Edit1); }, Qt::QueuedConnection);
    });
    Timer1->start();
}

void TForm1::QueueLabel5Click() {
    QMetaObject::invokeMethod(
        this, [this] { Label5Click(Label5); }, Qt::QueuedConnection);
}

QRadioButton* TForm1::RadioItem(int index) const { return static_cast<QRadioButton*>(items_->button(index)); }

bool TForm1::HintsShown() const { return hints_->ShowHint(); }

void TForm1::FormCreate(QObject*) {
    measure::BuildNoteTable(measure::Tables);
    measure::BuildAutoReferences(measure::Tables);
    helpText_ = app::BuildHelpText(VADORIR_CONTACT_EMAIL);
    DrawIdleMeterNow();
    Button4->setVisible(control::SetUpDeviceChoice(control::Capture));
    Button4Click(this);
    control::FillHeaders(control::Capture);
    control::FillFormat(control::Capture);
    control::AllocateHandle(control::Capture);
    RadioGroup1Click(this);
}

void TForm1::Button1Click(QObject*) { control::OpenDevice(control::Capture, *this); }
void TForm1::Button2Click(QObject*) { control::CloseDevice(control::Capture); }
void TForm1::Button3Click(QObject*) { control::RunMeasurementLoop(measuring_, *this); }
bool TForm1::FormCloseQuery(QObject*) { return control::PrepareToClose(control::Capture, control::Switch, *this); }
void TForm1::RadioGroup1Click(QObject*) {
    control::RunSelection(control::Capture, control::Switch, *this, [this] {
        measure::SelectString(measure::Selection, measure::Tables, *this, measure::UserDecimalSeparator());
        if (mode_ == app::TunerMode::Precise) {
            decimalSeparator_ = measure::UserDecimalSeparator();
            readoutHeld_ = 0;
            // The note of the new string until a reading of it comes; but
            // the reading follows Auto's moves only once they hold
            // (control/precise_measure.h), so while measuring with Auto the
            // readout stays with it.
            const control::PreciseMeasure& precise = measuring_.precise;
            if (AutoChecked() && measuring_.sw.LoopActive && precise.item >= 0)
                ShowPreciseReadout(precise.item, app::CentTenths(precise.reading));
            else
                ShowPreciseReadout(SelectorItemIndex(), std::nullopt);
        }
    });
}
void TForm1::Button4Click(QObject*) { control::ChangeDevice(control::Capture, control::Switch, *this); }
void TForm1::Label5Click(QObject*) { control::ToggleMeasuring(control::Capture, control::Switch, *this); }

void TForm1::Timer1Timer(QObject*) { Label6->setText(QString::fromLatin1(app::Timer1Tick(helpText_))); }

void TForm1::Edit1Click(QObject*) {
    Edit1->setText(hints_->ShowHint() ? "No Hints.. click for hints." : "Show Hints.. click to hide hints.");
    hints_->SetShowHint(!hints_->ShowHint());
    shownReadout_.clear();
    readoutHeld_ = HintHoldBlocks;
}

void TForm1::closeEvent(QCloseEvent* event) {
    app::ClosingStarts();
    if (FormCloseQuery(this))
        event->accept();
    else
        event->ignore();
}

void TForm1::DrawIdleMeterNow() {
    app::DrawIdleMeter(*Image1);
    access_->MeterIdle();
}

// --- what the handlers need of the window -----------------------------------

void TForm1::ShowMeasuring(bool measuring) {
    Label5->setText(measuring ? "Off" : "On");
    access_->SwitchChanged();
}
void TForm1::SetStopRequest(bool stop) { CheckBox1->setChecked(stop); }
bool TForm1::StopRequested() { return CheckBox1->isChecked(); }
void TForm1::ProcessMessages() { QCoreApplication::processEvents(); }
void TForm1::WaitForMessages(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        ProcessMessages();
        return;
    }
    // The timer's event is what wakes the blocking pass when nothing else does.
    waitDeadline_->start(left);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    waitDeadline_->stop();
}
bool TForm1::MeterShown() { return !Image1->isHidden(); }
void TForm1::SetMeterShown(bool shown) { Image1->setVisible(shown); }

void TForm1::ShowOpenError() {
    QMessageBox box(QMessageBox::Information, "Information", app::OpenErrorText, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.adjustSize();
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

void TForm1::ShowMeasuringHint() { setToolTip(app::MeasuringHint); }
void TForm1::DrawIdleMeter() {
    DrawIdleMeterNow();
    // Measuring has stopped: the precise readout shows the note again.
    if (mode_ == app::TunerMode::Precise && readoutHeld_ == 0) ShowPreciseReadout(SelectorItemIndex(), std::nullopt);
}
void TForm1::RunMeasurementLoop() { Button3Click(this); }
// Device names come as UTF-8 (cut at a character boundary by the layer).
void TForm1::SetDeviceCaption(const std::string& text) {
    Label1->setText(QString::fromStdString(text));
    access_->DeviceChanged();
}
void TForm1::Post(std::function<void()> message) {
    QMetaObject::invokeMethod(this, std::move(message), Qt::QueuedConnection);
}
void TForm1::SetChangeShown(bool shown) { Button4->setVisible(shown); }

void TForm1::WaitForService(const std::function<bool()>& answered, std::chrono::milliseconds bound) {
    if (answered()) return;
    // The window goes on handling its messages; a short tick looks again,
    // as the service has no way into this thread's event loop.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.setInterval(10);
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (answered() || clock.elapsed() >= bound.count()) loop.quit();
    });
    look.start();
    loop.exec();
}
int TForm1::SensitivityPosition() { return TrackBar1->value(); }
bool TForm1::AutoChecked() { return CheckBox2->isChecked(); }

void TForm1::DrawMeter() {
    if (mode_ == app::TunerMode::Precise) {
        DrawPreciseMeter();
        return;
    }
    app::DrawMeter(*Image1, measure::Measurement, Shape1);
    TellMeter();
}

void TForm1::TellMeter() {
    const control::PreciseMeasure& precise = measuring_.precise;
    app::HeardBlock block;
    if (const std::optional<std::int32_t> tenths = app::CentTenths(precise.reading)) {
        block.Reading = true;
        block.Tenths = *tenths;
    }
    block.Level = precise.reading.Level;
    block.Item = precise.item;
    block.ByAuto = AutoChecked();
    access_->MeterDrawn(block);
}

void TForm1::DrawPreciseMeter() {
    const control::PreciseMeasure& precise = measuring_.precise;
    const std::optional<std::int32_t> tenths = app::CentTenths(precise.reading);
    const meter::MeterFace face = app::DrawPreciseMeter(*Image1, tenths, Shape1);
    if (readoutHeld_ > 0) {
        --readoutHeld_;
        readoutPace_.Forget();
    } else {
        // The field took another text since the last figure (a selection's
        // or the idle face's note, a message): the next one goes in at once.
        if (shownReadout_ != pacedReadout_) readoutPace_.Forget();
        if (readoutPace_.Due(precise.item, tenths, face)) {
            ShowPreciseReadout(precise.item, tenths);
            pacedReadout_ = shownReadout_;
        }
    }
    TellMeter();
}

void TForm1::ShowPreciseReadout(int item, std::optional<std::int32_t> tenths) {
    std::string text = app::PreciseReadoutText(item, tenths, decimalSeparator_);
    // Most blocks of a held note or of silence say what the field says.
    if (text == shownReadout_) return;
    Edit1->setText(QString::fromStdString(text));
    shownReadout_ = std::move(text);
}
void TForm1::StopMeasuring() { control::StopMeasuring(control::Capture, control::Switch, *this); }
void TForm1::HideLamp() { Shape1->setVisible(false); }

int TForm1::SelectorItemIndex() { return items_->checkedId(); }
void TForm1::SetSelectorItemIndex(int item) {
    if (QAbstractButton* button = items_->button(item)) button->setChecked(true);
}
void TForm1::ReselectString() { RadioGroup1Click(this); }
void TForm1::SetReadoutText(const std::string& text) {
    Edit1->setText(QString::fromStdString(text));
    shownReadout_.clear();
}
