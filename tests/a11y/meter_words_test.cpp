// What the meter says to a listener: the words of a reading, and when each
// saying is told as blocks of a string come in (its readings, its level, the
// string read, Auto's choice).
#include <QtTest>

#include "app/accessibility/meter_words.h"

namespace {

// A block as the pace tests write it, 93 ms apart (a 2,048-sample block
// lasts 92.9 ms):
//   "-12"     a reading 12 cents flat, the string ringing at a steady level
//   "x"       no reading, at that level
//   "r"       no reading, the string still ringing 14 dB under that
//   "P"       no reading, a new pluck's attack (four times as loud)
//   "q"       no reading, quiet (-66 dBFS)
//   "...@4"   any of these while Auto has chosen item 4 (else the user's item 0)
//   "pick2"   the user picks item 2 from the meter
//   "off"     the idle face
// What was told comes back as "block:words".
QString Told(const QString& blocks, int blockMs = 93) {
    app::MeterPace pace;
    QStringList told;
    int i = 0;
    for (QString b : blocks.split(' ', Qt::SkipEmptyParts)) {
        const std::int64_t at = std::int64_t{i} * blockMs;
        bool tell = false;
        if (b == "off") {
            tell = pace.Idle();
        } else if (b.startsWith("pick")) {
            pace.Chosen(b.mid(4).toInt(), at);
            tell = true;
        } else {
            app::HeardBlock block;
            block.Item = 0;
            if (const qsizetype auto_ = b.indexOf('@'); auto_ >= 0) {
                block.Item = b.mid(auto_ + 1).toInt();
                block.ByAuto = true;
                b = b.left(auto_);
            }
            block.Level = 0.1;
            if (b == "x") {
            } else if (b == "r") {
                block.Level = 0.02;
            } else if (b == "P") {
                block.Level = 0.4;
            } else if (b == "q") {
                block.Level = 0.0005;
            } else {
                block.Reading = true;
                block.Tenths = qRound(b.toDouble() * 10);
            }
            tell = pace.Drawn(block, at);
        }
        if (tell) told << QString("%1:%2").arg(i).arg(QString::fromStdString(app::MeterWords(pace.Told())));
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
    // A reading's words: in tune within the lamp's 2 cents, else the
    // direction first and the whole cents, halves away from zero.
    void readings_data() {
        QTest::addColumn<int>("tenths");
        QTest::addColumn<QString>("words");
        QTest::newRow("centred") << 0 << "in tune";
        QTest::newRow("2 cents flat") << -20 << "in tune";
        QTest::newRow("2 cents sharp") << 20 << "in tune";
        QTest::newRow("2.1 flat") << -21 << "flat 2";
        QTest::newRow("2.1 sharp") << 21 << "sharp 2";
        QTest::newRow("12.4 flat") << -124 << "flat 12";
        QTest::newRow("12.5 flat") << -125 << "flat 13";
        QTest::newRow("a semitone and a half sharp") << 1504 << "sharp 150";
    }
    void readings() {
        QFETCH(int, tenths);
        QFETCH(QString, words);
        QCOMPARE(QString::fromStdString(app::MeterWords(app::ReadingSaying(tenths))), words);
    }

    void otherWords_data() {
        QTest::addColumn<int>("face");
        QTest::addColumn<int>("cents");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("words");
        using F = app::MeterSaying::Face;
        QTest::newRow("idle") << int(F::Off) << 0 << -1 << "off";
        QTest::newRow("silence") << int(F::Silent) << 0 << -1 << "silent";
        QTest::newRow("a string picked") << int(F::String) << 0 << 1 << "A string";
        QTest::newRow("the low E picked") << int(F::String) << 0 << 0 << "low E string";
        QTest::newRow("the high E picked") << int(F::String) << 0 << 5 << "high E string";
        QTest::newRow("Auto's string, in tune") << int(F::InTune) << 1 << 4 << "B, in tune";
        QTest::newRow("Auto's string, flat") << int(F::Flat) << -12 << 0 << "low E, flat 12";
        QTest::newRow("Auto's string, sharp") << int(F::Sharp) << 4 << 5 << "high E, sharp 4";
    }
    void otherWords() {
        QFETCH(int, face);
        QFETCH(int, cents);
        QFETCH(int, item);
        QFETCH(QString, words);
        app::MeterSaying s;
        s.face = static_cast<app::MeterSaying::Face>(face);
        s.cents = static_cast<std::int16_t>(cents);
        s.item = item;
        QCOMPARE(QString::fromStdString(app::MeterWords(s)), words);
    }

    // When sayings are told, block by block.
    void pace_data() {
        QTest::addColumn<QString>("blocks");
        QTest::addColumn<QString>("told");
        QTest::newRow("the first reading at once") << "-12 -12 -12"
                                                   << "0:flat 12";
        QTest::newRow("a quiet room at once") << "q q q"
                                              << "0:silent";
        QTest::newRow("a steady string, once") << Repeat("-12", 120) << "0:flat 12";
        QTest::newRow("a change after a second, once it holds") << Repeat("-12", 12) + " -5 -5 -5 -5"
                                                                << "0:flat 12 15:flat 5";
        QTest::newRow("a change within the second waits for it") << "-12 " + Repeat("-5", 12) << "0:flat 12 11:flat 5";
        QTest::newRow("the latest reading when the second is up")
            << "-12 -9 -9 -7 -7 " + Repeat("-5", 8) << "0:flat 12 11:flat 5";
        QTest::newRow("a single block is no reading") << Repeat("-12", 12) + " -5 " + Repeat("-12", 12) << "0:flat 12";
        QTest::newRow("a change and back within the second") << "-12 -5 -5 -5 " + Repeat("-12", 10) << "0:flat 12";
        // A steady string wobbling across a rounding edge.
        QTest::newRow("a wobble of a cent is not told") << Repeat("-12 -12 -11 -11", 30) << "0:flat 12";
        QTest::newRow("a cent that holds for a second")
            << Repeat("-12", 12) + " " + Repeat("-11", 15) << "0:flat 12 23:flat 11";
        QTest::newRow("in tune at its edge wobbling out") << Repeat("2 2 2.3 2.3", 30) << "0:in tune";
        QTest::newRow("two cents needs no second")
            << Repeat("-12", 12) + " " + Repeat("-10", 4) << "0:flat 12 15:flat 10";
        QTest::newRow("tuning up to pitch")
            << Repeat("-30", 12) + " " + Repeat("-18", 11) + " " + Repeat("-6", 11) + " " + Repeat("-1", 11)
            << "0:flat 30 15:flat 18 26:flat 6 37:in tune";
        QTest::newRow("in tune from either side")
            << Repeat("3", 12) + " " + Repeat("-1.5", 4) << "0:sharp 3 15:in tune";
        // A new pluck that settles in tune is confirmed; nothing else is
        // said twice.
        QTest::newRow("in tune again for a new pluck")
            << Repeat("0", 12) + " P 0.5 0.5 0.5 " + Repeat("0", 12) << "0:in tune 18:in tune";
        QTest::newRow("in tune held without a pluck") << Repeat("0", 40) << "0:in tune";
        QTest::newRow("a new pluck flat again is not repeated")
            << Repeat("-12", 12) + " P " + Repeat("-12", 12) << "0:flat 12";
        QTest::newRow("a new pluck's attack says nothing")
            << Repeat("0", 12) + " P P P " + Repeat("r", 10) << "0:in tune";
        QTest::newRow("in tune for each of two plucks")
            << Repeat("-3", 9) + " P " + Repeat("0", 10) + " P " + Repeat("0", 12) << "0:flat 3 15:in tune 26:in tune";
        // A string rings sharp while loud: its pitch is told once settled.
        QTest::newRow("a pluck's first half second is not told")
            << Repeat("-12", 12) + " P 3 3 3 3 3 " + Repeat("-6", 10) << "0:flat 12 21:flat 6";
        // A reading picked up again after a lost block is off for a few
        // blocks while it settles: only a steady one is told.
        QTest::newRow("a reading settling after a dropout")
            << Repeat("-2", 12) + " x 13.4 6.2 4.0 2.9 -1.0 -1.8 " + Repeat("-2", 10) << "0:in tune";
        QTest::newRow("readings moving as the peg turns")
            << Repeat("-12", 12) + " -10 -8 -6 -4 -2 0 " + Repeat("0.5", 4) << "0:flat 12 20:in tune";
        // A beating string whose reading never steadies is still answered.
        QTest::newRow("an unsteady pluck told with its median")
            << Repeat("-12", 12) + " P " + Repeat("-20 -18 -22 -19 -21", 6) << "0:flat 12 29:flat 20";
        QTest::newRow("an unsteady pluck saying what was said is not repeated")
            << Repeat("-12", 12) + " P " + Repeat("-12 -10 -14 -11 -13", 6) << "0:flat 12";
        // A dying string: no reading for a while, but still ringing.
        QTest::newRow("the decay is held") << Repeat("-12", 12) + " " + Repeat("r", 20) << "0:flat 12";
        QTest::newRow("silent once quiet")
            << Repeat("-12", 12) + " " + Repeat("r", 10) + " " + Repeat("q", 10) << "0:flat 12 23:silent";
        QTest::newRow("silent after the quiet has lasted")
            << Repeat("-12", 12) + " " + Repeat("q", 10) << "0:flat 12 19:silent";
        QTest::newRow("unread for three seconds, whatever the level")
            << Repeat("-12", 12) + " " + Repeat("r", 40) << "0:flat 12 45:silent";
        QTest::newRow("a short pause between plucks")
            << Repeat("-12", 12) + " q q q q q P " + Repeat("-12", 12) << "0:flat 12";
        QTest::newRow("silence told once") << Repeat("-12", 12) + " " + Repeat("q", 100) << "0:flat 12 19:silent";
        QTest::newRow("off, then the first block at once") << "-12 -12 off q q"
                                                           << "0:flat 12 2:off 3:silent";
        QTest::newRow("off only once") << "-12 off off"
                                       << "0:flat 12 1:off";
        // Strings picked from the meter are told at once; the reading of
        // the new string follows once a second is up.
        QTest::newRow("a string picked while reading")
            << Repeat("-12", 5) + " pick1 " + Repeat("-3", 15) << "0:flat 12 5:A string 16:flat 3";
        QTest::newRow("a string picked in silence, not silent again")
            << "q q pick1 " + Repeat("q", 40) << "0:silent 2:A string";
        QTest::newRow("two strings picked in a row") << "q pick1 pick2"
                                                     << "0:silent 1:A string 2:D string";
        // Auto's string is named with its reading once it has held a second.
        QTest::newRow("Auto at the start") << Repeat("-12@0", 12) << "0:low E, flat 12";
        QTest::newRow("Auto moves to the B")
            << Repeat("-12@0", 12) + " " + Repeat("0@4", 15) << "0:low E, flat 12 23:B, in tune";
        QTest::newRow("Auto between two strings names neither again") << Repeat("0@4 0@4 -20@3", 30) << "0:B, in tune";
        QTest::newRow("Auto moving in the silence: still silent")
            << Repeat("-12@0", 12) + " " + Repeat("q@3", 12) << "0:low E, flat 12 19:silent";
        QTest::newRow("Auto in silence, then a string")
            << Repeat("q@0", 5) + " " + Repeat("5@2", 14) << "0:silent 16:D, sharp 5";
        QTest::newRow("Auto's string, then readings of it unnamed")
            << Repeat("-12@0", 12) + " " + Repeat("-5@0", 12) << "0:low E, flat 12 15:flat 5";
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
        std::vector<std::pair<std::int64_t, std::string>> told;
        for (int i = 0; i < 646; ++i) {  // a minute of blocks
            const std::int64_t at = std::int64_t{i} * 93;
            app::HeardBlock block;
            block.Reading = true;
            block.Tenths = (i / 5) % 2 ? -50 : -120;
            block.Level = 0.1;
            block.Item = 0;
            if (pace.Drawn(block, at)) told.emplace_back(at, app::MeterWords(pace.Told()));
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
