// Keeps what the meter last said and tells a screen reader when that changes.
// Called after every drawing of the meter: a block that says the same as the
// one before costs a comparison of a few bytes, and no event goes out.
#pragma once

#include <QString>

#include "app/accessibility/meter_words.h"

class QWidget;

namespace app {

class MeterSpeech {
public:
    explicit MeterSpeech(QWidget* image) : image_(image) {}

    void Idle();
    void Drawn(std::int32_t step, const meter::MeterFace& face);

    const MeterSaying& Saying() const { return saying_; }
    QString Words() const;

private:
    void Say(const MeterSaying& saying);

    QWidget* image_;
    MeterSaying saying_ = IdleSaying();
};

}  // namespace app
