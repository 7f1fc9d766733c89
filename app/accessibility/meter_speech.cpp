#include "app/accessibility/meter_speech.h"

#include <QAccessible>
#include <QWidget>
#include <chrono>

namespace app {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MeterSpeech::Idle() {
    const MeterSaying before = pace_.Told();
    pace_.Idle();
    Told(before);
}

bool MeterSpeech::Drawn(std::int32_t step, const meter::MeterFace& face) {
    const MeterSaying before = pace_.Told();
    if (!pace_.Drawn(SayingOf(step, face, image_->width()), NowMs())) return false;
    Told(before);
    return true;
}

void MeterSpeech::Told(const MeterSaying& before) {
    const MeterSaying& now = pace_.Told();
    if (now == before) return;
    // Without a screen reader these return at once; with one, the bridge
    // reads the new value and description from the meter's interface.
    if (now.value != before.value) {
        QAccessibleValueChangeEvent event(image_, now.value);
        QAccessible::updateAccessibility(&event);
    }
    const QString words = QString::fromStdString(MeterWords(now));
    if (words != words_) {
        words_ = words;
        QAccessibleEvent event(image_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace app
