/*
 * Paints knobs and hexagons into images in memory and builds hexagon scene-graph nodes by hand,
 * then checks pixels, vertices and draw modes against numbers worked out here. Knob tests go
 * through paintKnob, whose square image is then read in polar coordinates by litAt and
 * strokesOnCircle. The node tests call the hexagon's update through HexagonProbe and own the nodes
 * themselves, as there is no window to do it. The icon tests follow a colour from the address
 * ZuTintedImages makes to the pixels ZuTintedImageProvider returns.
 */
#include "KorvoEntry.h"
#include "KorvoTest.h"
#include "ZuHexagonView.h"
#include "ZuKnobView.h"
#include "ZuTintedImages.h"

#include <QImage>
#include <QPainter>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QtTest>

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
// With 200 the centre falls at (100, 100), and a share r of the knob's radius is 100 * r pixels:
// 0.76 is read 76 pixels out.
constexpr int kSize = 200;

// Calls paint() directly on a clear image, so alpha found later was drawn by the knob. The size is
// set here because there is no window or layout to give it one.
QImage paintKnob(ZuKnobView& knob)
{
    knob.setSize(QSizeF(kSize, kSize));
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    knob.paint(&painter);
    return image;
}

// y grows downwards in an image, so angles run clockwise from the right: pi / 2 is down and 3 pi /
// 2 is up. Radius 76 at pi / 2 reads pixel (100, 176). A faint antialiased fringe, up to a quarter
// of full alpha, counts as clear. The radius must stay below 99.5, or rounding leaves the image.
bool litAt(const QImage& image, double radius, double angle)
{
    const double c = kSize / 2.0;
    const QPoint p(int(std::lround(c + radius * std::cos(angle))), int(std::lround(c + radius * std::sin(angle))));
    return qAlpha(image.pixel(p)) > 64;
}

// The number of separate strokes met walking round a circle of `radius`.
int strokesOnCircle(const QImage& image, double radius)
{
    // An eighth of a degree per sample. At radius 76 the circle is about 478 pixels long, which
    // gives some six samples to a pixel, so a thin stroke is not stepped over.
    const int samples = 2880;
    int strokes = 0;
    bool previous = litAt(image, radius, 0.0);
    bool first = previous;
    for (int i = 1; i <= samples; ++i) {
        // The last sample is the first one again, which closes the circle: a stroke lying across
        // angle 0 starts the walk lit, adds nothing there, and is counted once when it is entered
        // from below 2 pi.
        const bool lit = i == samples ? first : litAt(image, radius, 2 * kPi * i / samples);
        if (lit && !previous)
            ++strokes;
        previous = lit;
    }
    // A ring lit all the way round has no change from clear to lit and would count as 0.
    if (first && strokes == 0)
        return 1;
    return strokes;
}

// Exposes the scene-graph update to the test, as the render thread calls it.
class HexagonProbe : public ZuHexagonView
{
public:
    // updatePaintNode is protected in QQuickItem, hence the subclass. Its second argument is
    // passed as null, so an update that read it could not be driven this way.
    QSGNode* update(QSGNode* old) { return updatePaintNode(old, nullptr); }
};
}

class tst_ZuPaintedItems : public QObject
{
    Q_OBJECT

private slots:
    void knobPointerAndTicks_data()
    {
        QTest::addColumn<bool>("quantized");
        QTest::addColumn<int>("steps");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("shownValue");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("stepsAfterPaint");

        // n steps have n + 1 ticks, as both ends carry one: 6 steps give 7.
        QTest::newRow("quantized 6 at 0.5") << true << 6 << 0.5f << 0.5f << 7 << 6;
        // 0.45 * 6 is 2.7, which rounds to 3, and 3 / 6 is 0.5.
        QTest::newRow("quantized 6 snaps 0.45 to step 3") << true << 6 << 0.45f << 0.5f << 7 << 6;
        // Not quantized, the value is shown as it is, and the 6 that was set has given way to 21
        // steps once the knob is painted.
        QTest::newRow("free knob ignores steps") << false << 6 << 0.45f << 0.45f << 22 << 21;
        // With a single step 0.7 rounds to 1, the end of the range, and the two ticks are the two
        // ends.
        QTest::newRow("steps 0 is kept at 1") << true << 0 << 0.7f << 1.0f << 2 << 1;
    }

    void knobPointerAndTicks()
    {
        QFETCH(bool, quantized);
        QFETCH(int, steps);
        QFETCH(float, value);
        QFETCH(float, shownValue);
        QFETCH(int, ticks);
        QFETCH(int, stepsAfterPaint);

        ZuKnobView knob;
        knob.setQuantized(quantized);
        knob.setSteps(steps);
        knob.setValue(value);
        const QImage image = paintKnob(knob);

        const double expected = knob.startAngle() + shownValue * knob.angleRange();
        QVERIFY(std::abs(knob.pointerAngle() - expected) < 1e-5);
        // 37.5 pixels out, well inside the inner ring near 55, so what is lit here is the pointer.
        const double pointerMiddle = 0.375 * kSize / 2.0;
        QVERIFY(litAt(image, pointerMiddle, expected));
        // When the value snaps, the angle it had before must be clear too: a lit pixel at the
        // snapped angle alone could also come from a pointer drawn too wide.
        if (shownValue != value) {
            const double unsnapped = knob.startAngle() + value * knob.angleRange();
            QVERIFY(!litAt(image, pointerMiddle, unsnapped));
        }
        QCOMPARE(strokesOnCircle(image, 0.76 * kSize / 2.0), ticks);
        QCOMPARE(knob.steps(), stepsAfterPaint);
    }

    void miniKnobHasOnlyTheInnerRingAndPointer()
    {
        ZuKnobView knob;
        knob.setMini(true);
        knob.setValue(0.5f);
        const QImage image = paintKnob(knob);
        const double a = kSize / 2.0;
        const double down = kPi / 2.0; // no pointer or gap there

        // The ticks' circle at 76 pixels and the outer ring at 70.6 must be clear, while the inner
        // ring at 55.9 is lit.
        QCOMPARE(strokesOnCircle(image, 0.76 * a), 0);
        QVERIFY(!litAt(image, 0.7 * a + 0.6, down));
        QVERIFY(litAt(image, 0.55 * a + 0.9, down));
        QVERIFY(litAt(image, 0.375 * a, 3 * kPi / 2));
    }

    void fullKnobDrawsBothRings()
    {
        ZuKnobView knob;
        const QImage image = paintKnob(knob);
        const double a = kSize / 2.0;
        QVERIFY(litAt(image, 0.7 * a + 0.6, kPi / 2.0));
        QVERIFY(litAt(image, 0.55 * a + 0.9, kPi / 2.0));
    }

    void hexagonVerticesAndDrawMode_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<int>("mode");
        QTest::newRow("released: outline") << false << int(QSGGeometry::DrawLineLoop);
        QTest::newRow("pressed: filled") << true << int(QSGGeometry::DrawTriangleFan);
    }

    void hexagonVerticesAndDrawMode()
    {
        QFETCH(bool, pressed);
        QFETCH(int, mode);

        // Wider than tall: still a hexagon of the width, centred at (w/2, w/2).
        HexagonProbe hexagon;
        hexagon.setSize(QSizeF(100, 50));
        hexagon.setColor(Qt::red);
        hexagon.setPressed(pressed);
        // The returned node belongs to the caller. The scene graph would delete it; here the
        // pointer does.
        std::unique_ptr<QSGNode> node(hexagon.update(nullptr));
        auto* geometryNode = static_cast<QSGGeometryNode*>(node.get());
        QSGGeometry* geometry = geometryNode->geometry();

        QCOMPARE(int(geometry->drawingMode()), mode);
        QCOMPARE(geometry->vertexCount(), 7);
        QCOMPARE(static_cast<QSGFlatColorMaterial*>(geometryNode->material())->color(), QColor(Qt::red));
        const QSGGeometry::Point2D* points = geometry->vertexDataAsPoint2D();
        QCOMPARE(points[0].x, 50.0f);
        QVERIFY(std::abs(points[0].y - 1.0f) < 1e-3f); // the top corner, 50 - 49
        QVERIFY(std::abs(points[6].x - points[0].x) < 1e-3f);
        QVERIFY(std::abs(points[6].y - points[0].y) < 1e-3f);
        // The radius is half the width less 1, so 49 for a width of 100; the height of 50 plays no
        // part.
        for (int i = 0; i < 7; ++i)
            QVERIFY(std::abs(std::hypot(points[i].x - 50.0f, points[i].y - 50.0f) - 49.0f) < 1e-3f);
        QVERIFY(points[3].y > 95.0f); // the bottom corner overflows the item
    }

    void hexagonRebuildsOnlyWhenPressedChanges()
    {
        HexagonProbe hexagon;
        hexagon.setSize(QSizeF(60, 60));
        hexagon.setColor(Qt::white);
        QSGNode* node = hexagon.update(nullptr);

        hexagon.setColor(Qt::blue);
        // Handed its old node back, the update recolours it in place: the same address with a new
        // material colour.
        QSGNode* recoloured = hexagon.update(node);
        QCOMPARE(recoloured, node);
        auto* geometryNode = static_cast<QSGGeometryNode*>(recoloured);
        QCOMPARE(static_cast<QSGFlatColorMaterial*>(geometryNode->material())->color(), QColor(Qt::blue));

        hexagon.setPressed(true);
        // The update consumed the outline node, so node and recoloured must not be used from here
        // on. Comparing addresses would not prove a rebuild, as the allocator may reuse one; the
        // draw mode does.
        std::unique_ptr<QSGNode> filled(hexagon.update(recoloured)); // the old node is gone
        QCOMPARE(int(static_cast<QSGGeometryNode*>(filled.get())->geometry()->drawingMode()),
                 int(QSGGeometry::DrawTriangleFan));
        hexagon.setPressed(false);
        // release() gives up ownership before the call, because the update disposes of the node it
        // replaces; if filled kept it, it would be deleted twice.
        std::unique_ptr<QSGNode> outline(hexagon.update(filled.release()));
        QCOMPARE(int(static_cast<QSGGeometryNode*>(outline.get())->geometry()->drawingMode()),
                 int(QSGGeometry::DrawLineLoop));
    }

    // What the software renderer shows: the outline, filled while pressed,
    // inside the square and clear at its corners.
    void hexagonPicture_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::newRow("released") << false;
        QTest::newRow("pressed") << true;
    }

    void hexagonPicture()
    {
        QFETCH(bool, pressed);
        const QImage image = ZuHexagonView::image(60.5f, Qt::red, pressed);
        QCOMPARE(image.size(), QSize(61, 61));
        const QVector<QPointF> corners = ZuHexagonView::vertices(60.5f);
        // Midway along the left edge, and the top corner.
        const QPointF edge = (corners[1] + corners[2]) / 2;
        QVERIFY(qAlpha(image.pixel(edge.toPoint())) > 64);
        QVERIFY(qRed(image.pixel(corners[0].toPoint())) > 64);
        // The centre is nearly opaque when filled and not when released, so one comparison serves
        // both rows.
        QCOMPARE(qAlpha(image.pixel(30, 30)) > 200, pressed);
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
        QCOMPARE(qAlpha(image.pixel(59, 59)), 0);
    }

    void tintedIconUrls_data()
    {
        QTest::addColumn<QUrl>("source");
        QTest::addColumn<QUrl>("url");
        // The colour comes first, as alpha, red, green and blue in hex, then the path within the
        // resources. Both spellings of a resource give the same address.
        QTest::newRow("resource url") << QUrl("qrc:/icons/save.png") << QUrl("image://tinted/ff102030/icons/save.png");
        QTest::newRow("resource path") << QUrl(":/icons/save.png") << QUrl("image://tinted/ff102030/icons/save.png");
        QTest::newRow("a file stays as it is") << QUrl("file:///tmp/a.png") << QUrl("file:///tmp/a.png");
        QTest::newRow("none") << QUrl() << QUrl();
    }

    void tintedIconUrls()
    {
        QFETCH(QUrl, source);
        QFETCH(QUrl, url);
        QCOMPARE(ZuTintedImages().url(source, QColor(0x10, 0x20, 0x30)), url);
    }

    // The icon in the colour where it is drawn, clear where it is clear, at
    // the size asked for; only resources are read.
    void tintedIconPicture()
    {
        registerKorvoResources();
        QImage icon(":/icons/save.png");
        QVERIFY(!icon.isNull());
        icon = icon.convertToFormat(QImage::Format_ARGB32);
        ZuTintedImageProvider provider;
        QSize size;
        // The id is the part of the address after the provider's name. An invalid requested size
        // asks for the icon's own size, which is also reported through size.
        const QImage tinted = provider.requestImage("ff2040c0/icons/save.png", &size, QSize());
        QCOMPARE(size, icon.size());
        const QImage plain = tinted.convertToFormat(QImage::Format_ARGB32);
        int drawn = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb before = icon.pixel(x, y);
                const QRgb after = plain.pixel(x, y);
                QVERIFY(std::abs(qAlpha(before) - qAlpha(after)) <= 1);
                // The colour is compared at full alpha alone: below that, premultiplied storage
                // can round it away from the exact tint.
                if (qAlpha(after) == 255) {
                    ++drawn;
                    QCOMPARE(QColor(after), QColor(0x20, 0x40, 0xc0));
                }
            }
        }
        // Without an opaque pixel the colour comparison above would never have run.
        QVERIFY(drawn > 0);
        QCOMPARE(provider.requestImage("ff2040c0/icons/save.png", &size, QSize(12, 12)).size(), QSize(12, 12));
        // A path that climbs out of the resources and a first part that is no colour both give a
        // null image.
        QVERIFY(provider.requestImage("ff2040c0/../../etc/passwd", &size, QSize()).isNull());
        QVERIFY(provider.requestImage("not-a-colour/icons/save.png", &size, QSize()).isNull());
    }

    // The setters do not compare with the old value first: writing 0 twice signals twice.
    void settersNotifyEveryTime()
    {
        ZuKnobView knob;
        QSignalSpy value(&knob, &ZuKnobView::valueChanged);
        knob.setValue(0.0f);
        knob.setValue(0.0f);
        QCOMPARE(value.count(), 2);
        ZuHexagonView hexagon;
        QSignalSpy pressed(&hexagon, &ZuHexagonView::pressedChanged);
        hexagon.setPressed(false);
        QCOMPARE(pressed.count(), 1);
    }
};

KORVO_TEST_MAIN(tst_ZuPaintedItems)
#include "tst_zupainteditems.moc"
