// Keeps what the meter last told a listener and tells a screen reader when
// that changes, at the pace of speech (MeterPace). Called after every drawing
// of the meter: a block costs a few comparisons and a clock read; events go
// out and words are built only when something is told.
#pragma once

#include <QString>
#include <cstdint>

#include "app/accessibility/meter_words.h"

class QWidget;

namespace app {

class MeterSpeech {
public:
    explicit MeterSpeech(QWidget* image) : image_(image) {}

    void Idle();
    // True when this block was told.
    bool Drawn(const HeardBlock& block);
    // The user picked a string from the meter.
    void Chosen(int item);

    // What the meter's accessible interface reports: the words last told,
    // and how many sayings have been told (a screen reader speaks a value
    // change only when the value differs, and "in tune" may be told twice).
    const QString& Words() const { return words_; }
    int Tellings() const { return tellings_; }

private:
    void Told();

    QWidget* image_;
    MeterPace pace_;
    QString words_ = QString::fromStdString(MeterWords(MeterSaying{}));
    int tellings_ = 0;
};

}  // namespace app
