#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QVector>

// The hexagonal key of the chorder: an outline while released, filled while
// pressed, pointed at top and bottom and inscribed in the item's width.
// Setters on the GUI thread; the node is built in the scene graph's
// synchronisation step.
class ZuHexagonView : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)

public:
    static constexpr int VertexCount = 7;

    explicit ZuHexagonView(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);

    // The corners for an item `width` wide, from the top corner round and
    // back to it.
    static QVector<QPointF> vertices(float width);
    // The key as the software renderer shows it: a square picture `width`
    // wide (rounded up) of the outline, or of the fill while pressed.
    static QImage image(float width, const QColor& color, bool pressed);

signals:
    void colorChanged();
    void pressedChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    QSGNode* updateImageNode(QSGNode* oldNode);

    QColor m_color;
    bool m_pressed = false;
    bool m_pressedChanged = false;
};
