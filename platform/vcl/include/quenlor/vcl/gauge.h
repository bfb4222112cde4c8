#pragma once
#include <QWidget>

namespace quenlor::vcl {

// Width in pixels of the bar for a gauge whose inside (within the frame) is
// `insideWidth` wide: the bar ends before column trunc((insideWidth + 1) * value / 100),
// so it fills the whole inside at 100 and nothing at 0 or 1 on a small gauge.
int gaugeBarWidth(int insideWidth, int value);

// Progress gauge: 1-pixel black frame, white inside, black bar from the left and
// the value as "%d%%" in the widget's font, inverted where it lies on the bar.
class Gauge : public QWidget {
public:
    explicit Gauge(QWidget* parent = nullptr);

    int value() const { return value_; }
    // Held to 0..100; redraws only when the shown value changes.
    void setValue(int value);
    // Draws at once, without waiting for the event loop.
    void repaintNow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int value_ = 0;
};

}  // namespace quenlor::vcl
