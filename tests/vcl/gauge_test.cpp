/*
 * Checks the gauge's value limits, the arithmetic of its bar width, its drawn pixels and its
 * repainting. The pixel tests set a size and a value, grab the widget into an image and sort
 * pixels into black and white by grey level. Their coordinates rest on a frame one pixel thick, so
 * the bar starts at column 1.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "quenlor/vcl/gauge.h"

using quenlor::vcl::Gauge;
using quenlor::vcl::gaugeBarWidth;

namespace {

// Greys from 64 to 192 count as neither, so smoothed text edges cannot pass as black or white.
bool isBlack(QRgb p) { return qGray(p) < 64; }
bool isWhite(QRgb p) { return qGray(p) > 192; }

QImage picture(Gauge& g) { return g.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// QRect edges are inclusive; an area of zero width has its right edge before its left one and
// counts nothing.
int count(const QImage& img, QRect area, bool (*test)(QRgb)) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += test(img.pixel(x, y));
    return n;
}

TEST(GaugeTest, ValueIsHeldWithinBounds) {
    Gauge g;
    EXPECT_EQ(g.value(), 0);
    g.setValue(150);
    EXPECT_EQ(g.value(), 100);
    g.setValue(-3);
    EXPECT_EQ(g.value(), 0);
    g.setValue(37);
    EXPECT_EQ(g.value(), 37);
}

TEST(GaugeTest, BarWidthOnTheWindowsGauge) {
    // The window's gauge is 129 pixels wide: 127 inside the frame.
    struct Case { int value, width; };
    // The widths fit 128 * value / 100, cut to a whole number, less one and not below zero: 2
    // gives 2 - 1 = 1, 50 gives 64 - 1 = 63 and 99 gives 126 - 1 = 125. Values outside 0 to 100
    // behave like the nearest bound.
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{50, 63}, Case{99, 125}, Case{100, 127},
                   Case{150, 127}, Case{-1, 0}}) {
        EXPECT_EQ(gaugeBarWidth(127, c.value), c.width) << c.value;
    }
}

// Drawn pixels: frame, inside, bar extent (on rows above the text) and the
// text, dark on white and light on the bar.
struct PixelCase {
    int value;
    int barWidth;
};

class GaugePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(GaugePixels, FrameBarAndInvertedText) {
    const PixelCase c = GetParam();
    Gauge g;
    g.resize(129, 41);  // tall enough for rows that the text does not reach
    g.setValue(c.value);
    const QImage img = picture(g);
    // On a scaled display the grabbed image is larger and the coordinates below would miss.
    ASSERT_EQ(img.width(), 129);

    for (int x = 0; x < 129; ++x) {
        EXPECT_TRUE(isBlack(img.pixel(x, 0))) << x;
        EXPECT_TRUE(isBlack(img.pixel(x, 40))) << x;
    }
    for (int y = 0; y < 41; ++y) {
        EXPECT_TRUE(isBlack(img.pixel(0, y))) << y;
        EXPECT_TRUE(isBlack(img.pixel(128, y))) << y;
    }
    for (int row : {1, 2, 39}) {
        for (int x = 1; x <= 127; ++x) {
            if (x <= c.barWidth) EXPECT_TRUE(isBlack(img.pixel(x, row))) << x << "," << row;
            else EXPECT_TRUE(isWhite(img.pixel(x, row))) << x << "," << row;
        }
    }
    // The text sits in the middle rows; where it crosses white it is dark,
    // where it crosses the bar it is light.
    const QRect bar(1, 12, c.barWidth, 17);
    const QRect free(1 + c.barWidth, 12, 127 - c.barWidth, 17);
    // A strip of 30 pixels or less may miss the text, so it is not checked.
    if (c.barWidth < 127 - 30) {
        EXPECT_GT(count(img, free, isBlack), 0);
    }
    if (c.barWidth > 30) {
        EXPECT_GT(count(img, bar, isWhite), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, GaugePixels,
                         ::testing::Values(PixelCase{0, 0}, PixelCase{1, 0}, PixelCase{50, 63},
                                           PixelCase{100, 127}, PixelCase{150, 127}),
                         [](const auto& p) { return "Value" + std::to_string(p.param.value); });

TEST(GaugeTest, OnePercentShowsNoBarOnTheWindowsSize) {
    Gauge g;
    g.resize(129, 17);
    g.setValue(1);
    const QImage img = picture(g);
    for (int y = 1; y <= 15; ++y) EXPECT_TRUE(isWhite(img.pixel(1, y))) << y;
    g.setValue(2);
    const QImage two = picture(g);
    for (int y = 1; y <= 15; ++y) EXPECT_TRUE(isBlack(two.pixel(1, y))) << y;
}

// Paint events are counted on the shown gauge.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false lets the gauge still receive the event and paint itself.
        return false;
    }
};

TEST(GaugeTest, RedrawsOnlyWhenTheValueChangesUnlessAskedTo) {
    Gauge g;
    g.resize(129, 17);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    PaintCounter counter;
    // Installed once the window is exposed, so paints before that are not counted.
    g.installEventFilter(&counter);
    g.setValue(40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
    QCoreApplication::processEvents();
    const int after = counter.paints;
    g.setValue(40);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, after);
    g.repaintNow();
    // No events are processed in between, so the repaint has to happen inside the call.
    EXPECT_EQ(counter.paints, after + 1);
    g.setValue(41);
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > after + 1; }));
}

}  // namespace
