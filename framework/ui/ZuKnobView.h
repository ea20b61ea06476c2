#pragma once

#include <QColor>
#include <QLineF>
#include <QQuickPaintedItem>
#include <QVector>

// The dial of a knob: an outer ring with tick marks, an inner ring and a
// short pointer at `value` along the arc. Presentation only; the value is
// bound from QML. GUI thread (painting on the render path).
class ZuKnobView : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool mini READ mini WRITE setMini NOTIFY miniChanged)
    Q_PROPERTY(bool quantized READ quantized WRITE setQuantized NOTIFY quantizedChanged)
    Q_PROPERTY(float value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int steps READ steps WRITE setSteps NOTIFY stepsChanged)
    Q_PROPERTY(double startAngle READ startAngle WRITE setStartAngle NOTIFY startAngleChanged)
    Q_PROPERTY(double angleRange READ angleRange WRITE setAngleRange NOTIFY angleRangeChanged)

public:
    static constexpr int DefaultSteps = 21;

    explicit ZuKnobView(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool mini() const { return m_mini; }
    void setMini(bool mini);
    bool quantized() const { return m_quantized; }
    void setQuantized(bool quantized);
    float value() const { return m_value; }
    void setValue(float value);
    int steps() const { return m_steps; }
    // At least one interval: a quantized knob divides by it.
    void setSteps(int steps);
    double startAngle() const { return m_startAngle; }
    void setStartAngle(double angle);
    double angleRange() const { return m_angleRange; }
    void setAngleRange(double range);

    // The pointer's angle in radians for the current value (quantized when
    // asked), and the tick marks; what paint() draws.
    float pointerAngle() const;
    QLineF pointerLine() const;
    QVector<QLineF> tickLines() const;

    void paint(QPainter* painter) override;

signals:
    void colorChanged();
    void miniChanged();
    void quantizedChanged();
    void valueChanged();
    void stepsChanged();
    void startAngleChanged();
    void angleRangeChanged();

private:
    QColor m_color = Qt::white;
    bool m_mini = false;
    bool m_quantized = false;
    float m_value = 0.0f;
    int m_steps = DefaultSteps;
    double m_startAngle;
    double m_angleRange;
};
