#include "app/accessibility/meter_speech.h"

#include <QAccessible>
#include <QWidget>
#include <chrono>
#include <limits>

namespace app {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MeterSpeech::Idle() {
    if (pace_.Idle()) Told();
}

bool MeterSpeech::Drawn(const HeardBlock& block) {
    if (!pace_.Drawn(block, NowMs())) return false;
    Told();
    return true;
}

void MeterSpeech::Chosen(int item) {
    pace_.Chosen(item, NowMs());
    Told();
}

void MeterSpeech::Told() {
    words_ = QString::fromStdString(MeterWords(pace_.Told()));
    tellings_ = tellings_ == std::numeric_limits<int>::max() ? 1 : tellings_ + 1;
    // Without a screen reader this returns at once; with one, the bridge
    // reads the new value and text from the meter's interface.
    QAccessibleValueChangeEvent event(image_, tellings_);
    QAccessible::updateAccessibility(&event);
}

}  // namespace app
