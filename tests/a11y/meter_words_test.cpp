// What the meter says to a listener, for what DrawMeter drew: the number and
// the words for every kind of face, the centre that follows the image's width,
// readings drawn by the real meter so that both match the needles on screen,
// and the pace at which sayings are told.
#include <QtTest>
#include <algorithm>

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

// A saying by its number, as the pace tests write them: "n" for no signal.
app::MeterSaying Said(const QString& code) {
    if (code == "n") return app::SayingOf(-4, Face(-12, std::nullopt, false), 161);
    const int v = code.toInt();
    if (v <= -10 || v >= 10) {
        const int step = v / 10;
        return app::SayingOf(step, Face(80 + 23 * step, std::nullopt, false), 161);
    }
    return app::SayingOf(0, Face(80, 80 + 10 * v, true), 161);
}

QString Code(const app::MeterSaying& s) {
    return s.face == app::MeterSaying::Face::NoSignal ? QString("n") : QString::number(s.value);
}

// Blocks drawn every 93 ms (a 2,048-sample block lasts 92.9 ms), "off" for
// the idle face; what was told, as "block:saying".
QString Told(const QString& blocks, int blockMs = 93) {
    app::MeterPace pace;
    QStringList told;
    int i = 0;
    for (const QString& b : blocks.split(' ', Qt::SkipEmptyParts)) {
        if (b == "off")
            pace.Idle();
        else if (pace.Drawn(Said(b), std::int64_t{i} * blockMs))
            told << QString("%1:%2").arg(i).arg(Code(pace.Told()));
        ++i;
    }
    return told.join(' ');
}

QString Repeat(const QString& code, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << code;
    return out.join(' ');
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
        QTest::addColumn<int>("red");  // -1000: no red needle
        QTest::addColumn<bool>("lamp");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("words");
        const int none = -1000;
        QTest::newRow("no signal") << -4 << -12 << none << false << 161 << -40 << "no signal";
        QTest::newRow("flat 3") << -3 << 11 << none << false << 161 << -30 << "flat, 3 steps";
        QTest::newRow("flat 2") << -2 << 34 << none << false << 161 << -20 << "flat, 2 steps";
        QTest::newRow("flat 1") << -1 << 71 << none << false << 161 << -10 << "flat, 1 step";
        QTest::newRow("sharp 1") << 1 << 103 << none << false << 161 << 10 << "sharp, 1 step";
        QTest::newRow("sharp 2") << 2 << 126 << none << false << 161 << 20 << "sharp, 2 steps";
        QTest::newRow("sharp 3") << 3 << 149 << none << false << 161 << 30 << "sharp, 3 steps";
        // The step decides, not where its fine offset put the purple tip.
        QTest::newRow("sharp 1, tip near centre") << 1 << 83 << none << false << 161 << 10 << "sharp, 1 step";
        // In the centre step, tens of the red needle's pixels from the centre
        // line; the words follow the number, so 0 is always "centred".
        QTest::newRow("in tune, centred") << 0 << 80 << 80 << true << 161 << 0 << "in tune, red needle centred";
        QTest::newRow("in tune, red 4 left") << 0 << 80 << 76 << true << 161 << 0 << "in tune, red needle centred";
        QTest::newRow("in tune, red 4 right") << 0 << 80 << 84 << true << 161 << 0 << "in tune, red needle centred";
        QTest::newRow("in tune, red 5 left")
            << 0 << 80 << 75 << true << 161 << -1 << "in tune, red needle slightly flat";
        QTest::newRow("in tune, red 5 right")
            << 0 << 80 << 85 << true << 161 << 1 << "in tune, red needle slightly sharp";
        QTest::newRow("in tune, red 14 left")
            << 0 << 80 << 66 << true << 161 << -1 << "in tune, red needle slightly flat";
        QTest::newRow("in tune, red 15 left")
            << 0 << 80 << 65 << true << 161 << -2 << "in tune, red needle slightly flat";
        QTest::newRow("in tune, red right")
            << 0 << 94 << 132 << true << 161 << 5 << "in tune, red needle slightly sharp";
        // The red needle's whole swing (27 + 77 pixels) stays inside -9..9.
        QTest::newRow("red at its right end")
            << 0 << 107 << 184 << true << 161 << 9 << "in tune, red needle slightly sharp";
        QTest::newRow("red at its left end")
            << 0 << 53 << -24 << true << 161 << -9 << "in tune, red needle slightly flat";
        // The centre line stands at width / 2.
        QTest::newRow("wider image, red at 76")
            << 0 << 81 << 76 << true << 162 << -1 << "in tune, red needle slightly flat";
        QTest::newRow("narrower image, red at 85")
            << 0 << 80 << 85 << true << 150 << 1 << "in tune, red needle slightly sharp";
        QTest::newRow("red beyond the left edge")
            << 0 << 60 << -30 << true << 161 << -9 << "in tune, red needle slightly flat";
    }
    void faces() {
        QFETCH(int, step);
        QFETCH(int, purple);
        QFETCH(int, red);
        QFETCH(bool, lamp);
        QFETCH(int, width);
        QFETCH(int, value);
        QFETCH(QString, words);
        const std::optional<int> redTip = red == -1000 ? std::nullopt : std::optional<int>(red);
        const app::MeterSaying saying = app::SayingOf(step, Face(purple, redTip, lamp), width);
        QCOMPARE(int(saying.value), value);
        QCOMPARE(QString::fromStdString(app::MeterWords(saying)), words);
    }

    // Heard as a bare number, it must order the readings as the needles do:
    // every step, and the red needle's every pixel across its swing, in order.
    void numberKeepsTheNeedlesOrder() {
        std::vector<int> values;
        values.push_back(app::SayingOf(-4, Face(-12, std::nullopt, false), 161).value);
        for (int step = -3; step <= -1; ++step)
            values.push_back(app::SayingOf(step, Face(80 + 23 * step, std::nullopt, false), 161).value);
        for (int red = 80 - 104; red <= 80 + 104; ++red)
            values.push_back(app::SayingOf(0, Face(80, red, true), 161).value);
        for (int step = 1; step <= 3; ++step)
            values.push_back(app::SayingOf(step, Face(80 + 23 * step, std::nullopt, false), 161).value);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QCOMPARE(app::SayingOf(0, Face(80, 80, true), 161).value, std::int8_t{0});
        QCOMPARE(app::IdleSaying().value, std::int8_t(app::MeterNoSignalValue));
        for (int v : values) QVERIFY(v >= app::MeterLowest && v <= app::MeterHighest);
    }

    // Readings drawn by the meter itself: the words say what its needles show.
    void drawnReadings_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<double>("below");  // response one step below
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("above");  // one step above
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("words");
        // Red tip: 80 + Round(d * 27 / R0) + Round(d * 77 / R0), d = above - below.
        QTest::newRow("balanced") << 0 << 400000.0 << 1000000.0 << 400000.0 << 0 << "in tune, red needle centred";
        QTest::newRow("leaning sharp") << 0 << 100000.0 << 1000000.0 << 600000.0 << 5
                                       << "in tune, red needle slightly sharp";
        QTest::newRow("leaning flat") << 0 << 600000.0 << 1000000.0 << 100000.0 << -5
                                      << "in tune, red needle slightly flat";
        QTest::newRow("a hair sharp") << 0 << 400000.0 << 1000000.0 << 440000.0 << 0 << "in tune, red needle centred";
        QTest::newRow("a little sharp") << 0 << 400000.0 << 1000000.0 << 450000.0 << 1
                                        << "in tune, red needle slightly sharp";
        QTest::newRow("a step flat") << -1 << 0.0 << 1000000.0 << 900000.0 << -10 << "flat, 1 step";
        QTest::newRow("two steps sharp") << 2 << 500000.0 << 1000000.0 << 0.0 << 20 << "sharp, 2 steps";
    }
    void drawnReadings() {
        QFETCH(int, step);
        QFETCH(double, below);
        QFETCH(double, at);
        QFETCH(double, above);
        QFETCH(int, value);
        QFETCH(QString, words);
        measure::Reading reading;
        reading.BestHarmonic = 1;
        reading.BestStep = step;
        reading.R(1, step - 1) = below;
        reading.R(1, step) = at;
        reading.R(1, step + 1) = above;
        meter::MeterState state;
        const meter::MeterFace face = meter::DrawMeter(state, reading, 161, 97, nullptr);
        QCOMPARE(int(app::SayingOf(step, face, 161).value), value);
        QCOMPARE(QString::fromStdString(Words(step, face)), words);
    }

    void noSignalReadingDrawn() {
        measure::Reading reading;
        reading.BestStep = measure::NoSignalStep;
        meter::MeterState state;
        const meter::MeterFace face = meter::DrawMeter(state, reading, 161, 97, nullptr);
        QCOMPARE(Words(reading.BestStep, face), std::string("no signal"));
    }

    // Faces that differ only where the number does not look give the same
    // saying: nothing new to tell.
    void sameNumberSameSaying() {
        QVERIFY(app::SayingOf(1, Face(100, std::nullopt, false), 161) ==
                app::SayingOf(1, Face(110, std::nullopt, false), 161));
        QVERIFY(app::SayingOf(0, Face(80, 90, true), 161) == app::SayingOf(0, Face(85, 94, true), 161));
        QVERIFY(!(app::SayingOf(0, Face(80, 90, true), 161) == app::SayingOf(0, Face(80, 95, true), 161)));
        QVERIFY(!(app::SayingOf(0, Face(80, 90, true), 161) == app::SayingOf(0, Face(80, 70, true), 161)));
        // Off and no signal share the number, not the words.
        QVERIFY(!(app::SayingOf(-4, Face(-12, std::nullopt, false), 161) == app::IdleSaying()));
    }

    // When sayings are told, block by block (93 ms apart).
    void pace_data() {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<QString>("told");
        QTest::newRow("the first reading at once") << "0 0 0"
                                                   << "0:0";
        QTest::newRow("the first reading, silence too") << "n n n"
                                                        << "0:n";
        QTest::newRow("a steady string, once") << Repeat("0", 120) << "0:0";
        QTest::newRow("a change after a second, once it holds") << Repeat("0", 12) + " 5 5 5 5"
                                                                << "0:0 13:5";
        QTest::newRow("a change within the second waits for it") << "0 5 5 5 5 5 5 5 5 5 5 5 5"
                                                                 << "0:0 11:5";
        QTest::newRow("the latest reading when the second is up") << "0 5 5 6 6 7 7 7 7 7 7 7 7"
                                                                  << "0:0 11:7";
        QTest::newRow("a single block is no reading") << Repeat("0", 12) + " 5 " + Repeat("0", 12) << "0:0";
        QTest::newRow("a change and back within the second: nothing new") << "0 5 5 5 0 0 0 0 0 0 0 0 0 0"
                                                                          << "0:0";
        QTest::newRow("one silent block between plucks") << Repeat("0", 12) + " n " + Repeat("0", 12) << "0:0";
        QTest::newRow("half a second's pause between plucks")
            << Repeat("0", 12) + " " + Repeat("n", 6) + " " + Repeat("0", 12) << "0:0";
        QTest::newRow("silence, once it lasts") << Repeat("0", 12) + " " + Repeat("n", 40) << "0:0 19:n";
        // The red needle wobbling across a ten-pixel mark on a steady string.
        QTest::newRow("a wobble between neighbours is not told") << Repeat("0 0 0 0 -1 -1 -1 -1 -1", 12) << "0:0";
        QTest::newRow("a neighbour that holds for a second") << Repeat("0", 12) + " " + Repeat("1", 15) << "0:0 23:1";
        QTest::newRow("two apart needs no second") << Repeat("0", 12) + " " + Repeat("2", 4) << "0:0 13:2";
        // Leaving the centre step (the lamp goes out) is no wobble.
        QTest::newRow("out of the centre step from its edge")
            << Repeat("-9", 12) + " " + Repeat("-10", 15) << "0:-9 13:-10";
        QTest::newRow("off, then the first reading at once") << "0 0 off n n"
                                                             << "0:0 3:n";
        QTest::newRow("steps and the red needle")
            << Repeat("-20", 12) + " " + Repeat("-10", 11) + " " + Repeat("-3", 11) + " " + Repeat("0", 11)
            << "0:-20 13:-10 24:-3 35:0";
    }
    void pace() {
        QFETCH(QString, blocks);
        QFETCH(QString, told);
        QCOMPARE(Told(blocks), told);
    }

    // A reading that flickers between two values for a minute is told at
    // most once a second, never twice alike in a row.
    void flickerIsToldAtMostOnceASecond() {
        app::MeterPace pace;
        std::vector<std::pair<std::int64_t, int>> told;
        for (int i = 0; i < 646; ++i) {  // a minute of blocks
            const std::int64_t at = std::int64_t{i} * 93;
            if (pace.Drawn(Said((i / 3) % 2 ? "5" : "0"), at)) told.emplace_back(at, pace.Told().value);
        }
        QVERIFY(told.size() > 20);
        for (std::size_t i = 1; i < told.size(); ++i) {
            QVERIFY(told[i].first - told[i - 1].first >= 1000);
            QVERIFY(told[i].second != told[i - 1].second);
        }
    }
};

QTEST_APPLESS_MAIN(MeterWordsTest)
#include "meter_words_test.moc"
