#include "ZuKnobView.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

// A radial stroke from radius `outer` to radius `inner` (fractions of the
// half width), end points cut to whole pixels as the dial has always drawn.
QLineF radial(double a, double b, double angle, double outer, double inner)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return QLineF(QPointF(int(a + outer * a * c), int(b + outer * a * s)),
                  QPointF(int(a + inner * a * c), int(b + inner * a * s)));
}
}

ZuKnobView::ZuKnobView(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_startAngle(3.0 * kPi / 4.0)
    , m_angleRange(3.0 * kPi / 2.0)
{
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

void ZuKnobView::setColor(const QColor& color)
{
    m_color = color;
    emit colorChanged();
    update();
}

void ZuKnobView::setMini(bool mini)
{
    m_mini = mini;
    emit miniChanged();
    update();
}

void ZuKnobView::setQuantized(bool quantized)
{
    m_quantized = quantized;
    emit quantizedChanged();
    update();
}

void ZuKnobView::setValue(float value)
{
    m_value = value;
    emit valueChanged();
    update();
}

void ZuKnobView::setSteps(int steps)
{
    m_steps = std::max(1, steps);
    emit stepsChanged();
    update();
}

void ZuKnobView::setStartAngle(double angle)
{
    m_startAngle = angle;
    emit startAngleChanged();
    update();
}

void ZuKnobView::setAngleRange(double range)
{
    m_angleRange = range;
    emit angleRangeChanged();
    update();
}

float ZuKnobView::pointerAngle() const
{
    float v = m_value;
    if (m_quantized)
        v = std::round(float(m_steps) * v) / float(m_steps);
    return v * float(m_angleRange) + float(m_startAngle);
}

QLineF ZuKnobView::pointerLine() const
{
    return radial(width() / 2.0, height() / 2.0, pointerAngle(), 0.42, 0.33);
}

QVector<QLineF> ZuKnobView::tickLines() const
{
    QVector<QLineF> ticks;
    if (m_mini)
        return ticks;
    const double a = width() / 2.0;
    const double b = height() / 2.0;
    const float step = float(m_angleRange) / float(m_steps);
    float angle = float(m_startAngle);
    for (int i = 0; i <= m_steps; ++i, angle += step)
        ticks.append(radial(a, b, angle, 0.8, 0.72));
    return ticks;
}

void ZuKnobView::paint(QPainter* painter)
{
    // A knob that is not quantized always shows the fine scale.
    if (!m_quantized)
        m_steps = DefaultSteps;

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF bounds(0, 0, width(), height());
    const double a = width() / 2.0;

    QPen pen(m_color, 2, Qt::SolidLine, Qt::SquareCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    if (!m_mini) {
        const double inset = 0.3 * (a - 2);
        painter->drawEllipse(bounds.adjusted(inset, inset, -inset, -inset));
    }
    const double inset = 0.45 * (a - 2);
    painter->drawEllipse(bounds.adjusted(inset, inset, -inset, -inset));

    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->drawLine(pointerLine());

    if (!m_mini) {
        painter->setPen(QPen(m_color, 1, Qt::SolidLine, Qt::SquareCap));
        painter->drawLines(tickLines());
    }
}
