#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVariantMap>

class QQuickWindow;
class QScreen;

// Fits the interface's 1024 x 768 design into the primary screen by shrinking
// in fixed steps, centres it and publishes the result as the window's optimal
// geometry, together with the scale factor the QML documents apply.
// GUI thread only.
class ZuScreenManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int orientation READ orientation WRITE setOrientation NOTIFY orientationChanged)
    Q_PROPERTY(QRect geometry READ geometry NOTIFY geometryChanged)
    Q_PROPERTY(float physicalDpi READ physicalDpi NOTIFY physicalDpiChanged)
    Q_PROPERTY(float logicalDpi READ logicalDpi NOTIFY logicalDpiChanged)
    Q_PROPERTY(float scaleFactor READ scaleFactor WRITE setScaleFactor NOTIFY scaleFactorChanged)

public:
    enum Orientation {
        Unknown = 0,
        Portrait = 1,
        PortraitUpsideDown = 2,
        LandscapeLeft = 3,
        LandscapeRight = 4,
        FaceUp = 5,
        FaceDown = 6
    };
    Q_ENUM(Orientation)

    static constexpr int DesignWidth = 1024;
    static constexpr int DesignHeight = 768;
    static constexpr int MaxSteps = 6;

    // The result of fitting the design into a screen of a given size.
    struct Fit
    {
        QRect geometry;
        int steps = 0;
        float stepScale = 1.0f;
    };
    // The fitting itself, without any screen or signal.
    static Fit fit(const QSize& screenSize);
    // The step scale after a number of shrinking steps.
    static float stepScaleAfter(int steps);

    explicit ZuScreenManager(QObject* parent = nullptr);
    ~ZuScreenManager() override;

    // The latest manager built in this process.
    static ZuScreenManager* instance();

    int orientation() const { return m_orientation; }
    void setOrientation(int orientation);
    QRect geometry() const;
    float physicalDpi() const { return m_physicalDpi; }
    float logicalDpi() const { return m_logicalDpi; }
    float scaleFactor() const;
    void setScaleFactor(float stepScale);

    QRect optimalGeometry() const { return m_optimalGeometry; }
    // Fits the design into the watched screen; announce emits the result.
    void updateOptimalGeometry(bool announce);

public slots:
    QVariantMap getSafeAreaMargins(QQuickWindow* window);

signals:
    void optimalGeometryChanged(QRect rect);
    void geometryChanged();
    void physicalDpiChanged();
    void logicalDpiChanged();
    void scaleFactorChanged();
    void orientationChanged();

private:
    int m_orientation = Unknown;
    float m_physicalDpi = 0.0f;
    float m_logicalDpi = 0.0f;
    float m_stepScale = 1.0f;
    QScreen* m_screen = nullptr;
    QRect m_optimalGeometry;
};
