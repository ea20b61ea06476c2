#include "ZuHexagonView.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTexture>

#include <algorithm>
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
    if (window() && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
        return updateImageNode(oldNode);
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

QImage ZuHexagonView::image(float width, const QColor& color, bool pressed)
{
    const int side = std::max(1, int(std::ceil(width)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QPolygonF outline(vertices(width));
    if (pressed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(outline);
    } else {
        // Through the pixel centres, as OpenGL draws a line of one pixel.
        painter.setPen(QPen(color, 1));
        painter.drawPolygon(outline.translated(0.5, 0.5));
    }
    return image;
}

// The software renderer draws no geometry: the hexagon as a picture.
QSGNode* ZuHexagonView::updateImageNode(QSGNode* oldNode)
{
    auto* node = static_cast<QSGImageNode*>(oldNode);
    const QImage picture = image(float(width()), m_color, m_pressed);
    m_pressedChanged = false;
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
    }
    node->setTexture(window()->createTextureFromImage(picture));
    node->setRect(QRectF(0, 0, picture.width(), picture.height()));
    node->setSourceRect(QRectF(0, 0, picture.width(), picture.height()));
    return node;
}
