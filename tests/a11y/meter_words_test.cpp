// What the meter says to a listener, for what DrawMeter drew: the words for
// every kind of face, the centre that follows the image's width, and readings
// drawn by the real meter so that the words match the needles on screen.
#include <QtTest>

#include "app/accessibility/meter_words.h"

namespace {

meter::MeterFace Face(int purple, std::optional<int> red, bool lamp) {
    meter::MeterFace f;
    f.PurpleTipX = purple;
    f.RedTipX = red;
    f.LampShown = lamp;
    return f;
}

std::string Words(int step, const meter::MeterFace& face, int width = 161) {
    return app::MeterWords(app::SayingOf(step, face, width));
}

}  // namespace

class MeterWordsTest : public QObject {
    Q_OBJECT

private slots:
    void idleFaceIsOff() { QCOMPARE(app::MeterWords(app::IdleSaying()), std::string("off")); }

    // Faces as DrawMeter reports them at the designed width (centre x = 80).
    void faces_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("purple");
        QTest::addColumn<int>("red");   // -1000: no red needle
        QTest::addColumn<bool>("lamp");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("words");
        const int none = -1000;
        QTest::newRow("no signal") << -4 << -12 << none << false << 161 << "no signal";
        QTest::newRow("flat 3") << -3 << 11 << none << false << 161 << "flat, 3 steps";
        QTest::newRow("flat 2") << -2 << 34 << none << false << 161 << "flat, 2 steps";
        QTest::newRow("flat 1") << -1 << 71 << none << false << 161 << "flat, 1 step";
        QTest::newRow("sharp 1") << 1 << 103 << none << false << 161 << "sharp, 1 step";
        QTest::newRow("sharp 2") << 2 << 126 << none << false << 161 << "sharp, 2 steps";
        QTest::newRow("sharp 3") << 3 << 149 << none << false << 161 << "sharp, 3 steps";
        // The step decides, not where its fine offset put the purple tip.
        QTest::newRow("sharp 1, tip near centre") << 1 << 83 << none << false << 161
                                                  << "sharp, 1 step";
        QTest::newRow("in tune, centred") << 0 << 80 << 80 << true << 161
                                          << "in tune, red needle centred";
        QTest::newRow("in tune, red left") << 0 << 80 << 79 << true << 161
                                           << "in tune, red needle slightly flat";
        QTest::newRow("in tune, red right") << 0 << 94 << 132 << true << 161
                                            << "in tune, red needle slightly sharp";
        // The centre line stands at width / 2.
        QTest::newRow("wider image, red at 80") << 0 << 81 << 80 << true << 162
                                                << "in tune, red needle slightly flat";
        QTest::newRow("red beyond the left edge") << 0 << 60 << -30 << true << 161
                                                  << "in tune, red needle slightly flat";
    }
    void faces() {
        QFETCH(int, step);
        QFETCH(int, purple);
        QFETCH(int, red);
        QFETCH(bool, lamp);
        QFETCH(int, width);
        QFETCH(QString, words);
        const std::optional<int> redTip = red == -1000 ? std::nullopt : std::optional<int>(red);
        QCOMPARE(QString::fromStdString(Words(step, Face(purple, redTip, lamp), width)), words);
    }

    // Readings drawn by the meter itself: the words say what its needles show.
    void drawnReadings_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("below");    // response one step below
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("above");    // one step above
        QTest::addColumn<QString>("words");
        QTest::newRow("balanced") << 0 << 400000.0 << 1000000.0 << 400000.0
                                  << "in tune, red needle centred";
        QTest::newRow("leaning sharp") << 0 << 100000.0 << 1000000.0 << 600000.0
                                       << "in tune, red needle slightly sharp";
        QTest::newRow("leaning flat") << 0 << 600000.0 << 1000000.0 << 100000.0
                                      << "in tune, red needle slightly flat";
        QTest::newRow("a step flat") << -1 << 0.0 << 1000000.0 << 900000.0 << "flat, 1 step";
        QTest::newRow("two steps sharp") << 2 << 500000.0 << 1000000.0 << 0.0 << "sharp, 2 steps";
    }
    void drawnReadings() {
        QFETCH(int, step);
        QFETCH(double, below);
        QFETCH(double, at);
        QFETCH(double, above);
        QFETCH(QString, words);
        measure::Reading reading;
        reading.BestHarmonic = 1;
        reading.BestStep = step;
        reading.R(1, step - 1) = below;
        reading.R(1, step) = at;
        reading.R(1, step + 1) = above;
        meter::MeterState state;
        const meter::MeterFace face = meter::DrawMeter(state, reading, 161, 97, nullptr);
        QCOMPARE(QString::fromStdString(Words(step, face)), words);
    }

    void noSignalReadingDrawn() {
        measure::Reading reading;
        reading.BestStep = measure::NoSignalStep;
        meter::MeterState state;
        const meter::MeterFace face = meter::DrawMeter(state, reading, 161, 97, nullptr);
        QCOMPARE(Words(reading.BestStep, face), std::string("no signal"));
    }

    // Faces that differ only where the words do not look give the same
    // saying: nothing new to tell.
    void sameWordsSameSaying() {
        QVERIFY(app::SayingOf(1, Face(100, std::nullopt, false), 161) ==
                app::SayingOf(1, Face(110, std::nullopt, false), 161));
        QVERIFY(app::SayingOf(0, Face(80, 90, true), 161) == app::SayingOf(0, Face(85, 120, true), 161));
        QVERIFY(!(app::SayingOf(0, Face(80, 90, true), 161) == app::SayingOf(0, Face(80, 70, true), 161)));
        QVERIFY(!(app::SayingOf(-4, Face(-12, std::nullopt, false), 161) == app::IdleSaying()));
    }
};

QTEST_APPLESS_MAIN(MeterWordsTest)
#include "meter_words_test.moc"
