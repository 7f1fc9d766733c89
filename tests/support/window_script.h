// Acting on the window as a user would while it measures: the measurement
// loop runs inside the switch's click and returns only when measurement
// stops, so a test's steps run from a timer, each once its condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <vector>

#include "app/tuneunit.h"

namespace testsupport {

inline void Click(TForm1& form) { QTest::mouseClick(form.Label5, Qt::LeftButton); }
inline bool Measuring(TForm1& form) { return form.Label5->text() == "Off"; }

// Steps run from a timer, each once its condition holds (the loop runs inside
// the switch's click); a step that waits too long ends the script and
// measuring. Open-error dialogs are dismissed and counted on the way.
class Script : public QObject {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    Script(TForm1& form, std::vector<Step> steps, int patienceMs = 20000)
        : form_(form), steps_(std::move(steps)), patienceMs_(patienceMs) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        since_.start();
        timer_.start();
    }
    bool finished = false;
    QString failure;
    int dialogs = 0;

private:
    void Tick() {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            ++dialogs;
            dialog->close();
        }
        if (finished) return;
        if (steps_[next_].ready()) {
            steps_[next_++].act();
            since_.restart();
            if (next_ == steps_.size()) End();
        } else if (since_.elapsed() > patienceMs_) {
            failure = QString("step %1 never came (open-error dialogs so far: %2; switch caption \"%3\")")
                          .arg(next_)
                          .arg(dialogs)
                          .arg(form_.Label5->text());
            if (Measuring(form_)) Click(form_);
            End();
        }
    }
    void End() {
        finished = true;
        timer_.stop();
    }
    TForm1& form_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int patienceMs_;
    QTimer timer_;
    QElapsedTimer since_;
};

}  // namespace testsupport

#define RUN_SCRIPT(script)                                                  \
    do {                                                                    \
        QTRY_VERIFY_WITH_TIMEOUT((script).finished, 90000);                 \
        QVERIFY2((script).failure.isEmpty(), qPrintable((script).failure)); \
    } while (false)
