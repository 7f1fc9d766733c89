// The window on a denser screen: run once per device pixel ratio (CTest sets
// QT_SCALE_FACTOR; the offscreen platform honours it). The meter, the lamp and
// the On/Off box are the classic pixel design enlarged: at a whole ratio N
// every classic pixel is N x N device pixels; at a fractional ratio a line
// one classic pixel wide carries the same weight in every row and column,
// outlines are as wide on all four sides, and no colour appears that is not a
// blend of the classic pixels beneath it.
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QtTest>
#include <cmath>

#include "app/meter_glue.h"
#include "app/ticker.h"
#include "app/tuneunit.h"
#include "app/widgets/meter_image.h"
#include "app/widgets/shape.h"
#include "tests/app/sim_devices.h"

namespace {

// How much of a line's colour a pixel shows, along one channel: 1 for the
// line's own value, 0 for the value around it, clipped to [0, 1].
double Ink(int value, int around, int line) {
    const double share = double(value - around) / double(line - around);
    return std::clamp(share, 0.0, 1.0);
}

QString Colour(QRgb c) { return QColor(c).name(); }

}  // namespace

class ScaleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    double ratio = 1;

    // The window as the screen shows it, and as it is at one device pixel
    // per classic pixel (drawn into a picture of ratio 1).
    QImage Shot() const { return form->grab().toImage(); }
    QImage Classic() const {
        QImage classic(form->size(), QImage::Format_RGB32);
        classic.fill(Qt::white);
        form->render(&classic);
        return classic;
    }

    // The measuring face with the purple needle far right (step 3): it stays
    // clear of the centre line, the left guide line and the lamp's middle.
    void DrawFarRightFace() {
        measure::Reading reading;
        reading.BestHarmonic = 1;
        reading.BestStep = 3;
        reading.R(1, 3) = 1e6L;
        app::DrawMeter(*form->Image1, reading, form->Shape1);
        QCoreApplication::processEvents();
    }

    // The meter, the lamp and the box alone: the labels on them hidden.
    void LeaveOnlyTheFigures() {
        form->Label3->hide();
        form->Label4->hide();
        form->Label5->hide();
        form->Label6->hide();
        form->Shape1->show();
    }

    void Save(const QImage& shot, const char* what) const {
        if (qEnvironmentVariableIsSet("VADORIR_SHOT"))
            shot.save(QString("%1-%2-%3.png").arg(qEnvironmentVariable("VADORIR_SHOT")).arg(ratio).arg(what));
    }

private slots:
    void init() {
        testsupport::InstallSimDevices(3);
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        ratio = form->devicePixelRatioF();
    }
    void cleanup() { form.reset(); }

    // The ratio asked for is the one the window is drawn at, and the window
    // keeps its design size in its own pixels and covers that many at the ratio.
    void windowSize() {
        const double asked = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
        QCOMPARE(ratio, asked);
        QCOMPARE(form->size(), QSize(205, 195));
        QCOMPARE(form->pos(), QPoint(232, 89));
        const QImage shot = Shot();
        QVERIFY2(std::abs(shot.width() - 205 * ratio) < 1 && std::abs(shot.height() - 195 * ratio) < 1,
                 qPrintable(QString("%1 x %2 device pixels").arg(shot.width()).arg(shot.height())));
        // Maroon around the controls, out to the bottom right corner.
        QCOMPARE(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(128, 0, 0));
    }

    // Every device pixel of the meter, the lamp and the box against the
    // classic pixels under it: at a whole ratio the very pixel; at a
    // fractional one, within the range of the classic pixels around it.
    void classicDesignEnlarged_data() {
        QTest::addColumn<QString>("face");
        QTest::newRow("idle") << "idle";
        QTest::newRow("measuring") << "measuring";
    }
    void classicDesignEnlarged() {
        QFETCH(QString, face);
        if (face == "measuring") DrawFarRightFace();
        LeaveOnlyTheFigures();
        const QImage shot = Shot();
        const QImage classic = Classic();
        Save(shot, qPrintable(face));
        const bool whole = ratio == std::floor(ratio);
        // The meter without its last row and column (the ticker and the
        // string selector lie there), the lamp and the box.
        const QList<QRect> areas = {form->Image1->geometry().adjusted(0, 0, -1, -1), form->Shape1->geometry(),
                                    form->Shape3->geometry()};
        QStringList wrong;
        for (const QRect& area : areas) {
            const QRect device(QPoint(int(std::ceil(area.left() * ratio)), int(std::ceil(area.top() * ratio))),
                               QPoint(int(std::floor((area.right() + 1) * ratio)) - 1,
                                      int(std::floor((area.bottom() + 1) * ratio)) - 1));
            for (int y = device.top(); y <= device.bottom(); ++y)
                for (int x = device.left(); x <= device.right(); ++x) {
                    const QRgb seen = shot.pixel(x, y);
                    if (whole) {
                        const QRgb want = classic.pixel(int(x / ratio), int(y / ratio));
                        if (seen != want && wrong.size() < 20)
                            wrong << QString("(%1,%2)=%3 not %4").arg(x).arg(y).arg(Colour(seen), Colour(want));
                        continue;
                    }
                    // The classic pixels this device pixel may take from.
                    const QRect under = QRect(QPoint(int(x / ratio) - 1, int(y / ratio) - 1),
                                              QPoint(int((x + 1) / ratio) + 1, int((y + 1) / ratio) + 1))
                                            .intersected(classic.rect());
                    int low[3] = {255, 255, 255};
                    int high[3] = {0, 0, 0};
                    for (int cy = under.top(); cy <= under.bottom(); ++cy)
                        for (int cx = under.left(); cx <= under.right(); ++cx) {
                            const QRgb c = classic.pixel(cx, cy);
                            const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
                            for (int k = 0; k < 3; ++k) {
                                low[k] = std::min(low[k], v[k]);
                                high[k] = std::max(high[k], v[k]);
                            }
                        }
                    // A few levels of room: the lamp's edge pixels blend the
                    // lamp with the meter beneath, each sampled on its own.
                    const int s[3] = {qRed(seen), qGreen(seen), qBlue(seen)};
                    for (int k = 0; k < 3; ++k)
                        if ((s[k] < low[k] - 6 || s[k] > high[k] + 6) && wrong.size() < 20) {
                            wrong << QString("(%1,%2)=%3").arg(x).arg(y).arg(Colour(seen));
                            break;
                        }
                }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(" ")));
    }

    // A line one classic pixel wide has one device width along its whole
    // length: summed across each device row, the line's colour comes to the
    // width of a classic pixel on the screen in every row. The black centre
    // line stands straight; the gray left guide line leans, a classic pixel
    // further left every five rows.
    void meterLinesEven_data() {
        QTest::addColumn<int>("topX");  // the line at classic row 10 and row 77
        QTest::addColumn<int>("bottomX");
        QTest::addColumn<int>("grey");  // the line's red channel
        QTest::newRow("centre line") << 80 << 80 << 0;
        QTest::newRow("left guide line") << 60 << 73 << 128;
    }
    void meterLinesEven() {
        QFETCH(int, topX);
        QFETCH(int, bottomX);
        QFETCH(int, grey);
        DrawFarRightFace();
        const QImage meter = form->Image1->grab().toImage();
        Save(meter, "meter");
        const double width = meter.width() / 161.0;  // a classic pixel, in device pixels
        QVERIFY(std::abs(width - ratio) < 0.02);
        QStringList rows;
        double least = 1e9;
        double most = 0;
        for (int y = int(std::ceil(14 * ratio)); y < int(74 * ratio); ++y) {
            const double classicY = y / ratio;
            const double lineX = topX + (bottomX - topX) * (classicY - 10) / 67.0;
            double ink = 0;
            for (int x = int((lineX - 3) * ratio); x <= int((lineX + 4) * ratio); ++x)
                ink += Ink(qRed(meter.pixel(x, y)), 255, grey);
            least = std::min(least, ink);
            most = std::max(most, ink);
            if (std::abs(ink - width) > 0.03 && rows.size() < 10) rows << QString("row %1: %2").arg(y).arg(ink);
        }
        QVERIFY2(rows.isEmpty(),
                 qPrintable(QString("a classic pixel is %1 device pixels; ").arg(width) + rows.join(", ")));
        QVERIFY2(most - least < 0.03, qPrintable(QString("from %1 to %2").arg(least).arg(most)));
    }

    // The lamp's black outline around its green and the box's black outline
    // (maroon XOR maroon) between its purple and the window's maroon: summed
    // across each side through its middle, the outline is as wide on all four
    // sides, a classic pixel on the screen.
    void outlinesEven_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("lamp") << "Shape1";
        QTest::newRow("On/Off box") << "Shape3";
    }
    void outlinesEven() {
        QFETCH(QString, shape);
        LeaveOnlyTheFigures();
        form->Image1->hide();  // both figures then lie on the window's maroon
        const QImage shot = Shot();
        const QRect area = shape == "Shape1" ? form->Shape1->geometry() : form->Shape3->geometry();
        const QPointF centre = (QPointF(area.topLeft()) + QPointF(area.width(), area.height()) / 2) * ratio;
        // The outline's share of a pixel: the lamp's green, the box's purple
        // and the window's maroon each have 128 of red and green together,
        // the outline none.
        const auto walk = [&](int dx, int dy) {
            double ink = 0;
            const int steps = int(((dx != 0 ? area.width() : area.height()) / 2.0 + 3) * ratio);
            for (int i = 0; i < steps; ++i) {
                const QRgb c = shot.pixel(int(centre.x()) + dx * i, int(centre.y()) + dy * i);
                ink += Ink(qRed(c) + qGreen(c), 128, 0);
            }
            return ink;
        };
        const double left = walk(-1, 0), right = walk(1, 0), top = walk(0, -1), bottom = walk(0, 1);
        const QString sides = QString("left %1, right %2, top %3, bottom %4 at ratio %5")
                                  .arg(left)
                                  .arg(right)
                                  .arg(top)
                                  .arg(bottom)
                                  .arg(ratio);
        // As wide as a classic pixel on the screen, or a little less where the
        // window system rounds the control's size down (a 9-pixel lamp at
        // 1.25 gets 11 device pixels, not 11.25).
        for (const double side : {left, right, top, bottom}) {
            QVERIFY2(std::abs(side - left) < 0.01, qPrintable(sides));
            QVERIFY2(side <= ratio + 0.01 && side > ratio - 0.05, qPrintable(sides));
        }
    }

    // The help ticker shows two whole lines of its caption and nothing of a
    // third: at every step of its text, its pixels are those of the same
    // label showing only the words of its first two lines. At a ratio where
    // its lines do not fall on whole device pixels, the tops of the third
    // line's letters would show in its bottom rows.
    void tickerShowsTwoWholeLines() {
        form->Timer1->stop();
        QLabel* ticker = form->Label6;
        std::string text = form->HelpText();
        const auto words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
        QStringList wrong;
        int threeLines = 0;
        for (std::size_t tick = 0; tick < words; ++tick) {
            const QString caption = QString::fromStdString(app::Timer1Tick(text));
            // Where the label's word wrap breaks the caption.
            QTextLayout layout(caption, ticker->font(), ticker);
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QList<QTextLine> lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(ticker->contentsRect().width());
                lines << line;
            }
            layout.endLayout();
            if (lines.size() < 3) continue;
            ++threeLines;
            const QString twoLines = caption.left(lines[1].textStart() + lines[1].textLength());
            ticker->setText(caption);
            const QImage shown = ticker->grab().toImage();
            ticker->setText(twoLines);
            const QImage expected = ticker->grab().toImage();
            if (shown != expected && wrong.size() < 5) {
                Save(shown, qPrintable(QString("ticker-%1").arg(tick)));
                // The rows that differ, from the bottom.
                QStringList rows;
                for (int y = shown.height() - 1; y >= 0 && rows.size() < 4; --y)
                    for (int x = 0; x < shown.width(); ++x)
                        if (shown.pixel(x, y) != expected.pixel(x, y)) {
                            rows << QString::number(y);
                            break;
                        }
                wrong << QString("\"%1\": rows %2 of %3").arg(caption, rows.join(","), QString::number(shown.height()));
            }
        }
        QVERIFY2(threeLines > 10, qPrintable(QString("only %1 captions run to a third line").arg(threeLines)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // The corners keep their classic shape: in each quarter of the figure,
    // the window shows through its corner over as much of the screen as it
    // does over classic pixels, ratio squared times as many. The lamp, a
    // mirror image of itself in its classic pixels, is one on the screen too.
    void cornersKeepTheirShape_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("lamp") << "Shape1";
        QTest::newRow("On/Off box") << "Shape3";
    }
    void cornersKeepTheirShape() {
        QFETCH(QString, shape);
        LeaveOnlyTheFigures();
        form->Image1->hide();  // both figures then lie on the window's maroon
        QWidget* figure = shape == "Shape1" ? static_cast<QWidget*>(form->Shape1) : form->Shape3;
        const QImage shot = Shot();
        const QRect area = figure->geometry();
        const QImage classic = Classic().copy(area);
        // The window's share of a pixel: maroon is red without blue, and the
        // figures' own colours (black, green, purple) have no more red than blue.
        const auto window = [](QRgb c) { return std::clamp(qRed(c) - qBlue(c), 0, 128) / 128.0; };
        // Where the figure lies on the screen, to a fraction of a pixel: along
        // its middle row and column, the first and last pixels that are not
        // the window's alone, less the window's share in them.
        const QRectF outer = QRectF(area).adjusted(-1, -1, 1, 1);  // the window around it
        const int midX = int((area.left() + area.width() / 2.0) * ratio);
        const int midY = int((area.top() + area.height() / 2.0) * ratio);
        const auto edge = [&](QPoint from, QPoint step, int count) {
            QPoint p = from;
            for (int i = 0; i < count && window(shot.pixel(p)) >= 1.0; ++i) p += step;
            return p;
        };
        const int span = int((area.width() + 2) * ratio) + 2;
        const QPoint l = edge(QPoint(int(outer.left() * ratio), midY), QPoint(1, 0), span);
        const QPoint r = edge(QPoint(int(outer.right() * ratio), midY), QPoint(-1, 0), span);
        const QPoint t = edge(QPoint(midX, int(outer.top() * ratio)), QPoint(0, 1), span);
        const QPoint b = edge(QPoint(midX, int(outer.bottom() * ratio)), QPoint(0, -1), span);
        const QRectF extent(QPointF(l.x() + window(shot.pixel(l)), t.y() + window(shot.pixel(t))),
                            QPointF(r.x() + 1 - window(shot.pixel(r)), b.y() + 1 - window(shot.pixel(b))));
        // One scale both ways, that of the outlines above.
        const double scale = extent.width() / area.width();
        QVERIFY2(std::abs(extent.height() / area.height() - scale) < 0.01 && scale > ratio - 0.05,
                 qPrintable(QString("%1 x %2 on the screen").arg(extent.width()).arg(extent.height())));
        const QPointF centre = extent.center();
        QStringList sides;
        bool wrong = false;
        for (const QPoint corner : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            // The classic pixels of this quarter that show the window.
            double classicShare = 0;
            for (int y = 0; y < classic.height(); ++y)
                for (int x = 0; x < classic.width(); ++x) {
                    const bool right = 2 * x + 1 > classic.width(), below = 2 * y + 1 > classic.height();
                    const bool middle = 2 * x + 1 == classic.width() || 2 * y + 1 == classic.height();
                    if (right == bool(corner.x()) && below == bool(corner.y()) && !middle)
                        classicShare += window(classic.pixel(x, y));
                }
            // The same on the screen, within the figure's bounds, away from
            // the middle rows and columns (the fill).
            double deviceShare = 0;
            for (int y = int(outer.top() * ratio); y < int(std::ceil(outer.bottom() * ratio)); ++y)
                for (int x = int(outer.left() * ratio); x < int(std::ceil(outer.right() * ratio)); ++x) {
                    if ((x + 0.5 > centre.x()) != bool(corner.x()) || (y + 0.5 > centre.y()) != bool(corner.y()))
                        continue;
                    if (std::abs(x + 0.5 - centre.x()) < ratio || std::abs(y + 0.5 - centre.y()) < ratio) continue;
                    // Only what lies inside the figure's bounds counts.
                    const QRectF pixel(x, y, 1, 1);
                    const QRectF inside = pixel.intersected(extent);
                    const double part = inside.width() * inside.height();
                    const double seen = window(shot.pixel(x, y));
                    // Where the pixel reaches past the bounds, the window
                    // beyond them (a full share) is taken off.
                    deviceShare += std::max(0.0, seen - (1 - part));
                }
            const double expected = classicShare * scale * scale;
            sides << QString("%1: %2 of %3").arg(sides.size()).arg(deviceShare).arg(expected);
            if (std::abs(deviceShare - expected) > 0.6 + 0.1 * expected) wrong = true;
        }
        QVERIFY2(!wrong, qPrintable(sides.join(", ")));

        if (classic != classic.mirrored(true, true) || classic != classic.mirrored(true, false)) return;
        const QRect device(
            QPoint(int(std::floor(extent.left() + 0.01)), int(std::floor(extent.top() + 0.01))),
            QPoint(int(std::ceil(extent.right() - 0.01)) - 1, int(std::ceil(extent.bottom() - 0.01)) - 1));
        const QImage picture = shot.copy(device);
        Save(picture, qPrintable(shape));
        QStringList unlike;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb c = picture.pixel(x, y);
                for (const QPoint m : {QPoint(picture.width() - 1 - x, y), QPoint(x, picture.height() - 1 - y)}) {
                    const QRgb o = picture.pixel(m);
                    const bool same = std::abs(qRed(c) - qRed(o)) <= 1 && std::abs(qGreen(c) - qGreen(o)) <= 1 &&
                                      std::abs(qBlue(c) - qBlue(o)) <= 1;
                    if (!same && unlike.size() < 10)
                        unlike << QString("(%1,%2)=%3 vs (%4,%5)=%6")
                                      .arg(x)
                                      .arg(y)
                                      .arg(Colour(c))
                                      .arg(m.x())
                                      .arg(m.y())
                                      .arg(Colour(o));
                }
            }
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike.join(" ")));
    }
};

QTEST_MAIN(ScaleTest)
#include "scale_test.moc"
