/*
 * Works out how far the design must shrink for the first screen Qt lists, and repeats that when
 * the screen's size or resolution changes. fit() does the arithmetic alone;
 * updateOptimalGeometry() feeds it the screen's size, stores the scale and rectangle and emits the
 * signals. The constructor attaches to the screen, so a QGuiApplication with a screen has to exist
 * first: a manager built without one stays unattached.
 */
#include "ZuScreenManager.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
ZuScreenManager* g_instance = nullptr;

// The size shrinks by a factor but the scale by a fixed amount. They agree after one step (1 -
// 0.21875 = 0.78125) and part at the second, where the size is at about 0.61 and the scale at
// 0.5625.
constexpr float kStepScaleDecrement = 0.21875f;
constexpr float kStepSizeFactor = 0.78125f;
constexpr float kUsableHeight = 0.9f;
}

ZuScreenManager::Fit ZuScreenManager::fit(const QSize& screenSize)
{
    const int width = screenSize.width();
    const int height = screenSize.height();
    const float usableHeight = kUsableHeight * float(height);

    Fit result;
    float w = DesignWidth;
    float h = DesignHeight;
    // The first test is against the design height, the later ones against
    // the shrunk height, and only a strictly larger screen stops shrinking.
    if (usableHeight < float(DesignHeight)) {
        // For 1280 x 720 the usable height is 648: one step gives 800 x 600, 648 exceeds 600 and
        // the loop ends, with the rectangle at (240, 60). The width is not tested.
        while (result.steps < MaxSteps) {
            ++result.steps;
            w *= kStepSizeFactor;
            h *= kStepSizeFactor;
            if (usableHeight > h)
                break;
        }
    }
    result.stepScale = stepScaleAfter(result.steps);

    const int x = int(float(width / 2) - w * 0.5f);
    const int y = int(float(height / 2) - h * 0.5f);
    result.geometry = QRect(x, y, int(w), int(h));
    return result;
}

float ZuScreenManager::stepScaleAfter(int steps)
{
    float scale = 1.0f;
    for (int i = 0; i < steps; ++i)
        scale -= kStepScaleDecrement;
    return scale;
}

ZuScreenManager::ZuScreenManager(QObject* parent)
    : QObject(parent)
{
    g_instance = this;

    if (!qGuiApp)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    m_screen = screens.first();

    updateOptimalGeometry(false);
    m_physicalDpi = float(m_screen->physicalDotsPerInch());
    m_logicalDpi = float(m_screen->logicalDotsPerInch());

    connect(m_screen, &QScreen::geometryChanged, this,
            [this] {
                updateOptimalGeometry(true);
                emit geometryChanged();
            },
            Qt::DirectConnection);
    connect(m_screen, &QScreen::logicalDotsPerInchChanged, this,
            [this](qreal dpi) {
                // Stored before the refit, whose signals can make listeners read scaleFactor().
                // The extra scaleFactorChanged below covers a fit of no steps, which emits none.
                m_logicalDpi = float(dpi);
                updateOptimalGeometry(true);
                emit logicalDpiChanged();
                emit scaleFactorChanged();
            },
            Qt::DirectConnection);
    connect(m_screen, &QScreen::physicalDotsPerInchChanged, this,
            [this](qreal dpi) {
                m_physicalDpi = float(dpi);
                updateOptimalGeometry(true);
                emit physicalDpiChanged();
                emit scaleFactorChanged();
            },
            Qt::DirectConnection);
    // A screen that goes away takes nothing with it: the manager just stops
    // fitting.
    connect(m_screen, &QObject::destroyed, this, [this] { m_screen = nullptr; }, Qt::DirectConnection);
}

ZuScreenManager::~ZuScreenManager()
{
    // An older manager that goes away must leave a newer one registered.
    if (g_instance == this)
        g_instance = nullptr;
}

ZuScreenManager* ZuScreenManager::instance()
{
    return g_instance;
}

void ZuScreenManager::setOrientation(int orientation)
{
    m_orientation = orientation;
    emit orientationChanged();
}

QRect ZuScreenManager::geometry() const
{
    return m_screen ? m_screen->geometry() : QRect();
}

float ZuScreenManager::scaleFactor() const
{
    // Without a usable physical resolution the step scale alone applies.
    if (m_physicalDpi <= 0.0f || m_logicalDpi <= 0.0f)
        return m_stepScale;
    // With 96 logical and 120 physical dots per inch after one step: 0.8 * 0.78125 = 0.625.
    return m_logicalDpi / m_physicalDpi * m_stepScale;
}

void ZuScreenManager::setScaleFactor(float stepScale)
{
    // Replaces the step part alone, until the next fit computes it anew.
    m_stepScale = stepScale;
    emit scaleFactorChanged();
}

void ZuScreenManager::updateOptimalGeometry(bool announce)
{
    if (!m_screen)
        return;
    const Fit result = fit(m_screen->geometry().size());

    // Each shrinking step is announced with the scale it reached.
    m_stepScale = 1.0f;
    for (int step = 1; step <= result.steps; ++step) {
        m_stepScale = stepScaleAfter(step);
        emit scaleFactorChanged();
    }

    m_optimalGeometry = result.geometry;
    if (announce)
        emit optimalGeometryChanged(m_optimalGeometry);
}

QVariantMap ZuScreenManager::getSafeAreaMargins(QQuickWindow*)
{
    return {{"top", 0}, {"right", 0}, {"bottom", 0}, {"left", 0}};
}
