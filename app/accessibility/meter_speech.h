// Keeps what the meter last told a listener and tells a screen reader when
// that changes, at the pace of speech (MeterPace). Called after every drawing
// of the meter: a block costs a comparison of a few bytes and a clock read;
// events go out and words are built only when a saying is told.
#pragma once

#include <QString>

#include "app/accessibility/meter_words.h"

class QWidget;

namespace app {

class MeterSpeech {
public:
    explicit MeterSpeech(QWidget* image) : image_(image) {}

    void Idle();
    // True when this drawing was told.
    bool Drawn(std::int32_t step, const meter::MeterFace& face);

    // What the meter's accessible interface reports: the last saying told.
    const MeterSaying& Saying() const { return pace_.Told(); }
    int Value() const { return pace_.Told().value; }
    const QString& Words() const { return words_; }

private:
    void Told(const MeterSaying& before);

    QWidget* image_;
    MeterPace pace_;
    QString words_ = QString::fromStdString(MeterWords(IdleSaying()));
};

}  // namespace app
