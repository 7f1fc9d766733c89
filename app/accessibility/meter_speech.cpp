#include "app/accessibility/meter_speech.h"

#include <QAccessible>
#include <QWidget>

namespace app {

void MeterSpeech::Idle() { Say(IdleSaying()); }

void MeterSpeech::Drawn(std::int32_t step, const meter::MeterFace& face) {
    Say(SayingOf(step, face, image_->width()));
}

QString MeterSpeech::Words() const { return QString::fromStdString(MeterWords(saying_)); }

void MeterSpeech::Say(const MeterSaying& saying) {
    if (saying == saying_) return;
    saying_ = saying;
    // Without a screen reader this returns at once; with one, the bridge
    // reads the new description from the meter's interface.
    QAccessibleEvent event(image_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace app
