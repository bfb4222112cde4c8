#include "quenlor/vcl/gauge.h"

#include <QPainter>
#include <algorithm>

namespace quenlor::vcl {

int gaugeBarWidth(int insideWidth, int value) {
    if (insideWidth <= 0) return 0;
    value = std::clamp(value, 0, 100);
    // The bar's right edge lies on the (insideWidth + 1)-pixel scale and is
    // itself not painted; so one percent of a narrow gauge shows no bar.
    int edge = static_cast<int>(static_cast<long long>(insideWidth + 1) * value / 100);
    return std::clamp(edge - 1, 0, insideWidth);
}

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::setValue(int value) {
    value = std::clamp(value, 0, 100);
    if (value == value_) return;
    value_ = value;
    update();
}

void Gauge::repaintNow() { repaint(); }

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect whole = rect();
    p.fillRect(whole, Qt::black);
    const QRect inside = whole.adjusted(1, 1, -1, -1);
    if (inside.isEmpty()) return;
    p.fillRect(inside, Qt::white);
    const QRect bar(inside.left(), inside.top(), gaugeBarWidth(inside.width(), value_), inside.height());
    if (!bar.isEmpty()) p.fillRect(bar, Qt::black);

    const QString label = QString::asprintf("%d%%", value_);
    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(inside, Qt::AlignCenter, label);
    if (!bar.isEmpty()) {
        // The same text again, white and only where it lies on the bar.
        p.setClipRect(bar);
        p.setPen(Qt::white);
        p.drawText(inside, Qt::AlignCenter, label);
    }
}

}  // namespace quenlor::vcl
