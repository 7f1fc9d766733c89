// The window's precise mode as a user sees it: started with it, the readout
// says the note and, while a string sounds, its cents; the needles follow the
// cents and the green lamp is lit only within two cents. Everything else of
// the window is the classic one. Strings come from simulated devices that
// deliver in real time: steady sines and plucked strings at known offsets.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "app/precise_readout.h"
#include "app/readout_pace.h"
#include "app/tuner_mode.h"
#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "capture/sim_backend.h"
#include "meter/precise_meter.h"
#include "tests/support/needle.h"
#include "tests/support/plucked.h"

Q_DECLARE_METATYPE(std::optional<std::int32_t>)

namespace {

// Standard tuning at A4 = 440 Hz, worked out here rather than taken from the
// program: MIDI notes 40, 45, 50, 55, 59, 64.
double OpenString(int item) {
    static const int midi[] = {40, 45, 50, 55, 59, 64};
    return 440.0 * std::pow(2.0, (midi[item] - 69) / 12.0);
}

double Detuned(int item, double cents) { return OpenString(item) * std::pow(2.0, cents / 1200.0); }

std::shared_ptr<wavein::SimBackend> Install(wavein::SampleSource source) {
    wavein::SimDevice d;
    d.name = "Guitar";
    d.mid = 1;
    d.pid = 100;
    d.source = std::move(source);
    auto backend = std::make_shared<wavein::SimBackend>(std::vector<wavein::SimDevice>{d}, wavein::SimPace::RealTime);
    wavein::UseBackend(backend);
    return backend;
}

const QColor LampGreen(0, 128, 0);

// One look at the window while it measures.
struct Look {
    qint64 ms;  // since the switch first read "Off"
    QString readout;
    bool lampShown;
    QColor lampPixel;  // the window's pixel in the lamp's middle
    double purpleNearTop;
    std::uint64_t frames;  // delivered by the device so far
    int item;              // the selector's checked item
};

int CheckedItem(TForm1& form) {
    for (int i = 0; i < 6; ++i)
        if (form.RadioItem(i)->isChecked()) return i;
    return -1;
}

// Switches on, looks at the window every 100 ms for `ms`, switches off;
// `before` runs before each look with the time since the switch read "Off".
std::vector<Look> Measure(TForm1& form, int ms, const std::function<void(qint64)>& before = {},
                          const wavein::SimBackend* backend = nullptr) {
    std::vector<Look> looks;
    QElapsedTimer since;
    bool started = false;
    bool clicked = false;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &form, [&] {
        if (form.Label5->text() != "Off") return;
        if (!started) {
            started = true;
            since.start();
            return;
        }
        if (clicked) return;
        if (before) before(since.elapsed());
        const QImage shot = form.grab().toImage();
        const QPoint lamp = form.Shape1->geometry().center();
        looks.push_back({since.elapsed(), form.Edit1->text(), form.Shape1->isVisible(), shot.pixelColor(lamp),
                         testsupport::PurpleTipNearTop(form.Image1->grab().toImage()),
                         backend ? backend->FramesDelivered(0) : 0, CheckedItem(form)});
        if (since.elapsed() >= ms) {
            clicked = true;
            QTest::mouseClick(form.Label5, Qt::LeftButton);
        }
    });
    timer.start();
    QTest::mouseClick(form.Label5, Qt::LeftButton);
    // A run that never ends leaves no looks past its first second: the
    // cases then fail on that.
    if (!QTest::qWaitFor([&] { return clicked && form.Label5->text() == "On"; }, ms + 20000)) looks.clear();
    return looks;
}

// "E2  -12.4 cents" -> note and cents.
bool ParseReadout(const QString& text, QString& note, double& cents) {
    static const QRegularExpression shape("^(E2|A2|D3|G3|B3|E4)  ([+-]?[0-9]+\\.[0-9]) cents$");
    const auto m = shape.match(text);
    if (!m.hasMatch()) return false;
    note = m.captured(1);
    cents = m.captured(2).toDouble();
    return true;
}

const char* const NoteOf[] = {"E2", "A2", "D3", "G3", "B3", "E4"};
const char* const IdleReadout[] = {"E2  82.41 Hz", "A2  110 Hz",    "D3  146.83 Hz",
                                   "G3  196 Hz",   "B3  246.94 Hz", "E4  329.63 Hz"};

}  // namespace

class PreciseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::optional<std::int32_t>>(); }

    // The option on the command line, wherever it stands; nothing else
    // starts the precise mode.
    void modeOfArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("precise");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("--precise") << QStringList{"--precise"} << true;
        QTest::newRow("among toolkit options") << QStringList{"-style", "fusion", "--precise", "-reverse"} << true;
        QTest::newRow("twice") << QStringList{"--precise", "--precise"} << true;
        QTest::newRow("with a value") << QStringList{"--precise=yes"} << false;
        QTest::newRow("one dash") << QStringList{"-precise"} << false;
        QTest::newRow("the word alone") << QStringList{"precise"} << false;
        QTest::newRow("other case") << QStringList{"--Precise"} << false;
    }
    void modeOfArguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, precise);
        std::vector<QByteArray> bytes{"vadorir"};
        for (const QString& a : args) bytes.push_back(a.toUtf8());
        std::vector<const char*> argv;
        argv.reserve(bytes.size() + 1);
        for (const QByteArray& b : bytes) argv.push_back(b.constData());
        argv.push_back(nullptr);
        const app::TunerMode mode = app::ModeOfArguments(static_cast<int>(bytes.size()), argv.data());
        QCOMPARE(mode == app::TunerMode::Precise, precise);
    }

    // What the readout says for a reading, to the tenth of a cent.
    void readoutTexts_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<std::optional<std::int32_t>>("tenths");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        using T = std::optional<std::int32_t>;
        QTest::newRow("flat") << 0 << T(-124) << "."
                              << "E2  -12.4 cents";
        QTest::newRow("sharp") << 0 << T(100) << "."
                               << "E2  +10.0 cents";
        QTest::newRow("in tune") << 3 << T(0) << "."
                                 << "G3  0.0 cents";
        QTest::newRow("a tenth flat") << 5 << T(-1) << "."
                                      << "E4  -0.1 cents";
        QTest::newRow("comma") << 4 << T(7) << ","
                               << "B3  +0,7 cents";
        QTest::newRow("far off") << 1 << T(-30017) << "."
                                 << "A2  -3001.7 cents";
        QTest::newRow("no reading, E2") << 0 << T() << "."
                                        << "E2  82.41 Hz";
        QTest::newRow("no reading, A2") << 1 << T() << "."
                                        << "A2  110 Hz";
        QTest::newRow("no reading, D3") << 2 << T() << "."
                                        << "D3  146.83 Hz";
        QTest::newRow("no reading, G3") << 3 << T() << "."
                                        << "G3  196 Hz";
        QTest::newRow("no reading, B3, comma") << 4 << T() << ","
                                               << "B3  246,94 Hz";
        QTest::newRow("no reading, E4") << 5 << T() << "."
                                        << "E4  329.63 Hz";
    }
    void readoutTexts() {
        QFETCH(int, item);
        QFETCH(std::optional<std::int32_t>, tenths);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(app::PreciseReadoutText(item, tenths, separator.toStdString())), text);
    }

    // The reading rounds to the tenth the readout shows; none is none.
    void centTenths() {
        const auto tenths = [](bool valid, long double cents) {
            measure::PreciseReading r;
            r.Valid = valid;
            r.Cents = cents;
            return app::CentTenths(r);
        };
        QCOMPARE(tenths(true, 12.44L), std::optional<std::int32_t>(124));
        QCOMPARE(tenths(true, -12.45L), std::optional<std::int32_t>(-125));
        QCOMPARE(tenths(true, 1.96L), std::optional<std::int32_t>(20));
        QCOMPARE(tenths(true, -0.04L), std::optional<std::int32_t>(0));
        QCOMPARE(tenths(true, 1e12L), std::optional<std::int32_t>(9999999));
        QCOMPARE(tenths(false, 3.0L), std::optional<std::int32_t>());
        QCOMPARE(tenths(true, std::nanl("")), std::optional<std::int32_t>());
    }

    // When the readout takes a new figure, block by block: "." for a block
    // whose figure waits, "!" for one shown at once. Readings in tenths of a
    // cent ("-" for none), the string E2 unless a block says "A:".
    void readoutPace_data() {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char* name, const char* blocks, const char* shown) {
            QTest::newRow(name) << QString(blocks).split(' ') << QString(shown);
        };
        // 3.1 to 3.4 cents: the lamp out, the purple needle on one pixel.
        row("held note", "31 32 31 33 32 34 33 32 31 30", "!...!...!.");
        row("starts and stops", "- - 35 36 - - 37 38", "!.!.!.!.");
        row("string changes", "35 36 A:36 A:37 37", "!.!.!");
        row("lamp goes on and off", "18 19 21 22 20 19", "!.!.!.");
        // 0.6 cent is a pixel of the purple needle; 1.2 cents two.
        row("needle moves two pixels", "0 6 12 10 4", "!.!..");
        row("silence", "- - - - - - -", "!......");
        row("far off, creeping", "-300 -301 -302 -303 -304 -305", "!...!.");
    }
    void readoutPace() {
        QFETCH(QStringList, blocks);
        QFETCH(QString, shown);
        app::ReadoutPace pace;
        meter::MeterState meter;
        QString got;
        for (QString b : blocks) {
            int item = 0;
            if (b.startsWith("A:")) {
                item = 1;
                b = b.mid(2);
            }
            const std::optional<std::int32_t> tenths = b == "-" ? std::nullopt : std::optional<std::int32_t>(b.toInt());
            const meter::MeterFace face = meter::DrawPreciseMeter(meter, tenths, 161, 97, nullptr);
            got += pace.Due(item, tenths, face) ? '!' : '.';
        }
        QCOMPARE(got, shown);
        // Forgotten (another text in the field): the next figure at once.
        pace.Forget();
        const meter::MeterFace face = meter::DrawPreciseMeter(meter, 31, 161, 97, nullptr);
        QVERIFY(pace.Due(0, 31, face));
    }

    // Started precise, the window has the classic size, controls and pixels
    // except in the readout field, which names the note and its frequency;
    // the widest reading fits in it.
    void sameWindowButTheReadout() {
        Install({});
        TForm1 classic;
        TForm1 precise(nullptr, app::TunerMode::Precise);
        classic.show();
        precise.show();
        QVERIFY(QTest::qWaitForWindowExposed(&precise));
        QCOMPARE(precise.Mode(), app::TunerMode::Precise);
        QCOMPARE(classic.Mode(), app::TunerMode::Classic);
        QCOMPARE(precise.size(), QSize(205, 195));
        QCOMPARE(precise.Edit1->text(), QString("E2  82.41 Hz"));
        QCOMPARE(classic.Edit1->text(), QString("  626         E   659.3Hz         692"));
        const QObjectList a = classic.children(), b = precise.children();
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            auto* wa = qobject_cast<QWidget*>(a[i]);
            auto* wb = qobject_cast<QWidget*>(b[i]);
            if (wa == nullptr) continue;
            QVERIFY(wb != nullptr);
            QCOMPARE(wb->geometry(), wa->geometry());
            QCOMPARE(wb->isVisible(), wa->isVisible());
        }
        QImage ia = classic.grab().toImage(), ib = precise.grab().toImage();
        QCOMPARE(ib.size(), ia.size());
        const QRect readout = precise.Edit1->geometry();
        int differ = 0;
        for (int y = 0; y < ia.height(); ++y)
            for (int x = 0; x < ia.width(); ++x) {
                if (readout.contains(x, y)) continue;
                // The ticker may move on between the two shots.
                if (precise.Label6->geometry().contains(x, y)) continue;
                if (ia.pixel(x, y) != ib.pixel(x, y)) ++differ;
            }
        QCOMPARE(differ, 0);
        QVERIFY(ia.copy(readout) != ib.copy(readout));
        const QFontMetrics metrics(precise.Edit1->font());
        QVERIFY(metrics.horizontalAdvance("E4  -3001.7 cents") < readout.width() - 4);
        // The hints of the meter and the readout say what they now show.
        QVERIFY(precise.Image1->toolTip().contains("cents"));
        QVERIFY(precise.Edit1->toolTip().contains("cents"));
        QCOMPARE(classic.Image1->toolTip(), QString("Accurancy: Purple 1Hz, Red 0,1 Hz"));
    }

    // A selection names its note, also under a decimal comma; "Please
    // Wait..." still comes first.
    void selectionNamesTheNote() {
        Install({});
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        QStringList painted;
        QObject::connect(form.Edit1, &QLineEdit::textChanged, &form, [&](const QString& t) { painted << t; });
        QTest::mouseClick(form.RadioItem(3), Qt::LeftButton);
        QTRY_COMPARE(form.Edit1->text(), QString("G3  196 Hz"));
        QVERIFY2(painted.contains("Please Wait..."), qPrintable(painted.join("|")));
        const QByteArray old = qgetenv("LC_ALL");
        qputenv("LC_ALL", "de_DE.UTF-8");
        QVERIFY2(std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr,
                 "the de_DE.UTF-8 locale is missing: scripts/install-deps.sh test generates it");
        std::setlocale(LC_NUMERIC, "C");
        form.RadioItem(5)->click();
        QCOMPARE(form.Edit1->text(), QString("E4  329,63 Hz"));
        qputenv("LC_ALL", old);
        form.RadioItem(0)->click();
        QCOMPARE(form.Edit1->text(), QString("E2  82.41 Hz"));
    }

    // A string at a known offset: the readout names its note and cents, the
    // purple needle leans by them, and the lamp (its pixels in the window)
    // is lit only within two cents. Looks from the first second on, once the
    // reading has settled. The lit ones lie within a cent of the note.
    void stringAtAnOffset_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<double>("cents");
        QTest::addColumn<bool>("plucked");
        QTest::addColumn<bool>("lit");
        QTest::newRow("E2_+10_sine") << 0 << 10.0 << false << false;
        QTest::newRow("E2_-25_pluck") << 0 << -25.0 << true << false;
        QTest::newRow("A2_+0.6_sine") << 1 << 0.6 << false << true;
        QTest::newRow("D3_-0.8_pluck") << 2 << -0.8 << true << true;
        QTest::newRow("G3_-3_sine") << 3 << -3.0 << false << false;
        QTest::newRow("B3_+0.9_pluck") << 4 << 0.9 << true << true;
        QTest::newRow("E4_+10_pluck") << 5 << 10.0 << true << false;
    }
    void stringAtAnOffset() {
        QFETCH(int, item);
        QFETCH(double, cents);
        QFETCH(bool, plucked);
        QFETCH(bool, lit);
        const double hz = Detuned(item, cents);
        auto backend = Install(plucked ? wavein::SampleSource([hz](std::uint64_t frame, int) {
            return testsupport::PluckedSample(hz, frame);
        })
                                       : wavein::ToneSource(hz, 8000.0, 22050.0));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        form.RadioItem(item)->click();
        QCOMPARE(form.Edit1->text(), QString(IdleReadout[item]));
        const std::vector<Look> looks = Measure(form, 3000, {}, backend.get());

        // A steady sine to half a cent; a pluck to one, once its reading has
        // settled: from the first second on, and not in the 0.6 s after the
        // pluck is struck again (every 2 s), which the reading itself is
        // characterised for. What the window does with a reading holds in
        // every look: the lamp's pixels and its widget agree, it is lit only
        // when the readout says 2 cents or less, and the purple needle
        // stands where the readout's cents put it.
        const double tolerance = plucked ? 1.0 : 0.5;
        const std::uint64_t pluckEvery = 2 * 22050, attack = 22050 * 6 / 10;
        QStringList wrong;
        int settled = 0;
        for (const Look& l : looks) {
            const QString at = QString("%1 ms '%2'").arg(l.ms).arg(l.readout);
            const bool green = l.lampPixel == LampGreen;
            if (green != l.lampShown) wrong << at + ": lamp widget and pixels disagree";
            if (!lit && green) wrong << at + ": lit";
            QString note;
            double shown = 0;
            const bool reading = ParseReadout(l.readout, note, shown);
            if (reading) {
                if (green != (std::abs(shown) <= 2.0)) wrong << at + QString(": lamp %1").arg(green ? "lit" : "out");
                // 80 pixels for 50 cents; the needle at row 8 is 3/87 of
                // the way back to the centre, and near the centre line its
                // marks lie over it.
                const double tip = 80 + std::clamp(shown, -50.0, 50.0) * 80 / 50;
                const double atRow8 = tip - (tip - 80) * 3 / 87;
                if (std::abs(atRow8 - 80) >= 4 && std::abs(l.purpleNearTop - atRow8) > 2)
                    wrong << at + QString(": purple at %1").arg(l.purpleNearTop);
            } else if (green) {
                wrong << at + ": lit without a reading";
            }
            const bool afterAttack = plucked && l.frames >= pluckEvery && l.frames % pluckEvery < attack;
            if (l.ms < 1000 || afterAttack) continue;
            ++settled;
            if (!reading || note != NoteOf[item] || std::abs(shown - cents) > tolerance || green != lit)
                wrong << at + ": settled";
        }
        QVERIFY2(settled >= 12, qPrintable(QString("only %1 looks").arg(settled)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
        // Off: the idle face, and the note and its frequency again.
        QTRY_COMPARE(form.Image1->grab().toImage().pixelColor(150, 10), QColor(128, 128, 128));
        QCOMPARE(form.Edit1->text(), QString(IdleReadout[item]));
        QVERIFY(backend->FramesDelivered(0) > 2048);
    }

    // A held note whose pitch wavers by a few tenths of a cent: the needles
    // follow every block, while the figure stands for a moment, at most one
    // change in four blocks (under three a second), and still follows.
    void readoutStandsAMoment() {
        const double hz = OpenString(1);
        auto backend = Install(wavein::SampleSource([hz](std::uint64_t frame, int) {
            // 0.3 cents either way, 0.7 times a second.
            const double t = static_cast<double>(frame) / 22050.0;
            const double depth = 0.3 * std::log(2.0) / 1200.0, rate = 0.7;
            const double phase = 2 * M_PI * hz * (t + depth * std::sin(2 * M_PI * rate * t) / (2 * M_PI * rate));
            return static_cast<std::int16_t>(std::lround(8000.0 * std::sin(phase)));
        }));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        form.RadioItem(1)->click();
        // Each reading the field takes, with the frames delivered by then.
        std::vector<std::pair<QString, std::uint64_t>> figures;
        QObject::connect(form.Edit1, &QLineEdit::textChanged, &form, [&](const QString& t) {
            QString note;
            double cents = 0;
            if (ParseReadout(t, note, cents)) figures.emplace_back(t, backend->FramesDelivered(0));
        });
        QImage lastFace;
        int faceChanges = 0;
        const std::vector<Look> looks = Measure(
            form, 4000,
            [&](qint64 ms) {
                const QImage face = form.Image1->grab().toImage();
                if (ms >= 1000 && !lastFace.isNull() && face != lastFace) ++faceChanges;
                lastFace = face;
            },
            backend.get());
        QVERIFY(looks.size() >= 30);
        QVERIFY2(figures.size() >= 2, qPrintable(QString("%1 figures").arg(figures.size())));
        // From the first figure on, against the blocks delivered since.
        const double blocks = static_cast<double>(looks.back().frames - figures.front().second) / 2048.0;
        const auto changes = static_cast<double>(figures.size() - 1);
        QVERIFY2(changes <= blocks / 4 + 1, qPrintable(QString("%1 changes in %2 blocks").arg(changes).arg(blocks)));
        QVERIFY2(changes >= blocks / 12, qPrintable(QString("%1 changes in %2 blocks").arg(changes).arg(blocks)));
        // The red needle moves between looks more often than the figure.
        int figureChanges = 0;
        for (std::size_t i = 1; i < looks.size(); ++i)
            if (looks[i].ms >= 1000 && looks[i].readout != looks[i - 1].readout) ++figureChanges;
        QVERIFY2(faceChanges > figureChanges,
                 qPrintable(QString("face %1, figure %2 changes between looks").arg(faceChanges).arg(figureChanges)));
        for (const auto& [text, frames] : figures) {
            QString note;
            double cents = 0;
            QVERIFY(ParseReadout(text, note, cents));
            QCOMPARE(note, QString("A2"));
            QVERIFY2(std::abs(cents) <= 0.6, qPrintable(text));
        }
    }

    // The needles move by a pixel or two from block to block and only what
    // changed is repainted: what the screen shows of the meter is at every
    // look the whole face just drawn, needles, marks and field.
    void screenShowsTheWholeFace() {
        const double hz = Detuned(0, 1.5);
        auto backend = Install(wavein::SampleSource([hz](std::uint64_t frame, int) {
            // A pluck, wavering by a cent either way twice a second.
            const double t = static_cast<double>(frame) / 22050.0;
            const double depth = 1.0 * std::log(2.0) / 1200.0, rate = 2.0;
            const double phase = 2 * M_PI * hz * (t + depth * std::sin(2 * M_PI * rate * t) / (2 * M_PI * rate));
            return static_cast<std::int16_t>(std::lround(8000.0 * (std::sin(phase) + 0.4 * std::sin(2 * phase))));
        }));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QScreen* screen = form.screen();
        QVERIFY(screen != nullptr);
        int compared = 0, differing = 0, redLooks = 0;
        QStringList wrong;
        Measure(form, 3000, [&](qint64 ms) {
            // The repaints the last blocks asked for, then the screen.
            QCoreApplication::sendPostedEvents();
            // The window drawn afresh, with the labels that lie over the meter.
            const QRect meter = form.Image1->geometry();
            const QImage shown = screen->grabWindow(form.winId(), meter.x(), meter.y(), meter.width(), meter.height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            const QImage drawn = form.grab(meter).toImage().convertToFormat(QImage::Format_RGB32);
            if (shown.size() != drawn.size()) {
                wrong << QString("%1 ms: sizes").arg(ms);
                return;
            }
            ++compared;
            if (shown != drawn) {
                ++differing;
                wrong << QString("%1 ms").arg(ms);
            }
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixelColor(x, 20) == QColor(255, 0, 0)) {
                    ++redLooks;
                    break;
                }
        });
        QVERIFY2(compared >= 25, qPrintable(QString("%1 looks").arg(compared)));
        QVERIFY2(redLooks >= 10, qPrintable(QString("the red needle in %1 looks").arg(redLooks)));
        QVERIFY2(differing == 0, qPrintable(wrong.join("; ")));
    }

    // A quiet room: no reading, the note in the readout, the classic face
    // without signal (the purple needle off the left edge), no lamp.
    void silenceHasNoReading() {
        Install({});
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        const std::vector<Look> looks = Measure(form, 1500);
        QVERIFY(looks.size() >= 8);
        for (const Look& l : looks) {
            QCOMPARE(l.readout, QString("E2  82.41 Hz"));
            QVERIFY(!l.lampShown);
            QCOMPARE(l.purpleNearTop, -1.0);
        }
        QCOMPARE(form.Image1->grab().toImage().pixelColor(150, 10), QColor(128, 128, 128));
    }

    // With Auto, an A string played while E is selected moves the selector
    // to A, and the readout reads it. Auto's classic choice moves to B for a
    // block now and then on a steady A; the reading keeps to the A it still
    // hears, so the readout goes on saying A2 and its cents.
    void autoReadsTheStringItChose() {
        Install(wavein::ToneSource(Detuned(1, -7.0), 8000.0, 22050.0));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        form.CheckBox2->setChecked(true);
        const std::vector<Look> looks = Measure(form, 2500);
        QVERIFY(looks.size() >= 20);
        int onA = 0, settled = 0;
        QStringList wrong;
        for (const Look& l : looks) {
            if (l.ms < 1000) continue;
            ++settled;
            QString note;
            double shown = 0;
            if (ParseReadout(l.readout, note, shown) && note == "A2" && std::abs(shown + 7.0) <= 0.5) ++onA;
            // A look may fall into the pass that paints "Please Wait...".
            else if (l.readout != "Please Wait...")
                wrong << QString("%1 ms: '%2' with item %3 checked").arg(l.ms).arg(l.readout).arg(l.item);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
        QVERIFY2(onA * 4 >= settled * 3, qPrintable(QString("A2 read in %1 of %2 looks").arg(onA).arg(settled)));
        QVERIFY(form.RadioItem(1)->isChecked() || form.RadioItem(4)->isChecked());
    }

    // A string picked while measuring: the readings are of it from then on.
    void changeStringWhileMeasuring() {
        Install(wavein::ToneSource(Detuned(1, -7.0), 8000.0, 22050.0));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        bool picked = false;
        const std::vector<Look> looks = Measure(form, 2500, [&](qint64 ms) {
            if (picked || ms < 800) return;
            picked = true;
            QTest::mouseClick(form.RadioItem(1), Qt::LeftButton);
        });
        QVERIFY(looks.size() >= 15);
        for (std::size_t i = looks.size() - 5; i < looks.size(); ++i) {
            QString note;
            double shown = 0;
            QVERIFY2(ParseReadout(looks[i].readout, note, shown), qPrintable(looks[i].readout));
            QCOMPARE(note, QString("A2"));
            QVERIFY2(std::abs(shown + 7.0) <= 0.5, qPrintable(looks[i].readout));
        }
        QVERIFY(!looks.front().readout.startsWith("A2"));
    }

    // Classic mode hears the same string and shows none of it: its readout
    // stays the frequency band while it measures.
    void classicReadoutStaysWhileMeasuring() {
        Install(wavein::ToneSource(Detuned(0, 10.0), 8000.0, 22050.0));
        TForm1 form;
        form.show();
        const std::vector<Look> looks = Measure(form, 1500);
        QVERIFY(looks.size() >= 8);
        for (const Look& l : looks) QCOMPARE(l.readout, QString("  626         E   659.3Hz         692"));
    }

    // A click on the readout shows the hint switch's message for a moment
    // while measuring; then the readings take the field again.
    void hintMessageStaysAMoment() {
        Install(wavein::ToneSource(Detuned(0, 4.0), 8000.0, 22050.0));
        TForm1 form(nullptr, app::TunerMode::Precise);
        form.show();
        bool clicked = false;
        const std::vector<Look> looks = Measure(form, 3500, [&](qint64 ms) {
            if (clicked || ms < 800) return;
            clicked = true;
            QTest::mouseClick(form.Edit1, Qt::LeftButton);
        });
        int message = 0, readingAfter = 0;
        for (const Look& l : looks) {
            if (l.readout == "No Hints.. click for hints.")
                ++message;
            else if (message > 0 && l.readout.endsWith(" cents"))
                ++readingAfter;
        }
        // 16 blocks, about 1.5 s.
        QVERIFY2(message >= 8 && message <= 20, qPrintable(QString("the message in %1 looks").arg(message)));
        QVERIFY2(readingAfter >= 5, qPrintable(QString("readings after it in %1 looks").arg(readingAfter)));
        QVERIFY(!form.HintsShown());
    }
};

QTEST_MAIN(PreciseTest)
#include "precise_test.moc"
