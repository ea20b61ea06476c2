#include "ZuHexagonView.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>

#include <cmath>

namespace {
constexpr float kPiF = 3.14159265f;
}

ZuHexagonView::ZuHexagonView(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void ZuHexagonView::setColor(const QColor& color)
{
    m_color = color;
    emit colorChanged();
    update();
}

void ZuHexagonView::setPressed(bool pressed)
{
    m_pressed = pressed;
    m_pressedChanged = true;
    emit pressedChanged();
    update();
}

QVector<QPointF> ZuHexagonView::vertices(float width)
{
    const float r = 0.49f * width;
    const float centre = width / 2.0f;
    QVector<QPointF> points;
    for (int i = 0; i < VertexCount; ++i) {
        const float angle = kPiF + float(i) * kPiF / 3.0f;
        points.append(QPointF(centre + r * std::sin(angle), centre + r * std::cos(angle)));
    }
    return points;
}

QSGNode* ZuHexagonView::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGGeometryNode*>(oldNode);
    // Fill and outline differ in drawing mode: a new node for each.
    if (node && m_pressedChanged) {
        delete node;
        node = nullptr;
    }
    m_pressedChanged = false;

    if (!node) {
        node = new QSGGeometryNode;
        auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), VertexCount);
        geometry->setLineWidth(1);
        geometry->setDrawingMode(m_pressed ? QSGGeometry::DrawTriangleFan : QSGGeometry::DrawLineLoop);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGFlatColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }

    auto* material = static_cast<QSGFlatColorMaterial*>(node->material());
    material->setColor(m_color);
    node->markDirty(QSGNode::DirtyMaterial);

    const QVector<QPointF> points = vertices(float(width()));
    QSGGeometry::Point2D* data = node->geometry()->vertexDataAsPoint2D();
    for (int i = 0; i < VertexCount; ++i)
        data[i].set(float(points[i].x()), float(points[i].y()));
    node->markDirty(QSGNode::DirtyGeometry);
    return node;
}
