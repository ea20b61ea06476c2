/*
 * Checks how a 1024x768 design is shrunk and centred to suit a screen, and what ZuScreenManager
 * signals while doing so. The static fit() is tested as plain arithmetic on a size. The other
 * tests change the primary screen through ScreenChanger, or call the manager directly, and compare
 * its geometry and scale with that arithmetic. The scale has two factors throughout: logical over
 * physical resolution, and the stepScale that the fit yields.
 */
#include "KorvoTest.h"
#include "ScreenChanger.h"
#include "ZuScreenManager.h"

#include <QScreen>
#include <QSignalSpy>

class TestZuScreenManager : public QObject
{
    Q_OBJECT

private:
    // Fetched on each call and shared by the whole process, so a change made by one test would
    // still be there in the next without init().
    QScreen* screen() const { return QGuiApplication::primaryScreen(); }

private slots:
    // Runs before each test function and each data row: the starting point is 96 dots per inch on
    // a 1920x1080 screen, on which the design fits without a step.
    void init()
    {
        // A resolution change makes the platform report its own geometry
        // again, so the geometry comes second.
        ScreenChanger::setLogicalDpi(screen(), 96.0);
        ScreenChanger::setGeometry(screen(), QRect(0, 0, 1920, 1080));
    }

    void fit_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("steps");
        QTest::addColumn<float>("stepScale");
        QTest::addColumn<QRect>("geometry");

        // Centred: half of 1920 less half of 1024 is 448, and half of 1080 less half of 768 is
        // 156.
        QTest::newRow("1920x1080 fits unscaled") << QSize(1920, 1080) << 0 << 1.0f << QRect(448, 156, 1024, 768);
        // A step multiplies the window by 0.78125: 1024x768 becomes 800x600, then 625x468.75, and
        // so on. stepScale instead loses 0.21875 a step, so the two part after the first: 0.5625
        // after two steps, and below zero from the fifth.
        QTest::newRow("1366x768 one step") << QSize(1366, 768) << 1 << 0.78125f << QRect(283, 84, 800, 600);
        // The window may take nine tenths of the height: 0.9 * 853 is 767.7, less than 768, while
        // 0.9 * 854 is 768.6.
        QTest::newRow("853 high is just too small") << QSize(1280, 853) << 1 << 0.78125f << QRect(240, 126, 800, 600);
        QTest::newRow("854 high fits") << QSize(1280, 854) << 0 << 1.0f << QRect(128, 43, 1024, 768);
        QTest::newRow("1280x1024") << QSize(1280, 1024) << 0 << 1.0f << QRect(128, 128, 1024, 768);
        // Each step's last height and the first height that needs one more.
        QTest::newRow("667: one step") << QSize(1000, 667) << 1 << 0.78125f << QRect(100, 33, 800, 600);
        QTest::newRow("666: two steps") << QSize(1000, 666) << 2 << 0.5625f << QRect(187, 98, 625, 468);
        // Fractions are kept from step to step and cut at the end. The height is 468.75, shown as
        // 468; half the screen in whole pixels is 260, less 234.375 is 25.6, which becomes 25.
        QTest::newRow("521: two steps") << QSize(1000, 521) << 2 << 0.5625f << QRect(187, 25, 625, 468);
        QTest::newRow("520: three steps") << QSize(1000, 520) << 3 << 0.34375f << QRect(255, 76, 488, 366);
        QTest::newRow("407: three steps") << QSize(1000, 407) << 3 << 0.34375f << QRect(255, 19, 488, 366);
        QTest::newRow("406: four steps") << QSize(1000, 406) << 4 << 0.125f << QRect(309, 59, 381, 286);
        QTest::newRow("318: four steps") << QSize(1000, 318) << 4 << 0.125f << QRect(309, 15, 381, 286);
        QTest::newRow("317: five steps") << QSize(1000, 317) << 5 << -0.09375f << QRect(350, 46, 298, 223);
        QTest::newRow("249: five steps") << QSize(1000, 249) << 5 << -0.09375f << QRect(350, 12, 298, 223);
        QTest::newRow("248: six steps") << QSize(1000, 248) << 6 << -0.3125f << QRect(383, 36, 232, 174);
        // After six steps the window is still taller than the screen, so centring puts its top
        // above the edge: 50 less 87.3 is cut to -37.
        QTest::newRow("tiny screen stops at six") << QSize(320, 100) << 6 << -0.3125f << QRect(43, -37, 232, 174);
        // The height alone decides the steps. A screen 800 wide still gets the 1024 wide window,
        // 112 pixels past each side.
        QTest::newRow("narrow screen centres off the left edge") << QSize(800, 1080) << 0 << 1.0f << QRect(-112, 156, 1024, 768);
    }

    void fit()
    {
        QFETCH(QSize, screen);
        QFETCH(int, steps);
        QFETCH(float, stepScale);
        QFETCH(QRect, geometry);

        const ZuScreenManager::Fit result = ZuScreenManager::fit(screen);
        QCOMPARE(result.steps, steps);
        QCOMPARE(result.stepScale, stepScale);
        QCOMPARE(result.geometry, geometry);
    }

    void constructionFitsSilently()
    {
        // Set before the manager exists, so the values below can come from its constructor alone,
        // with no change of screen to prompt them.
        ScreenChanger::setGeometry(screen(), QRect(0, 0, 1366, 768));
        ZuScreenManager manager;
        QCOMPARE(manager.optimalGeometry(), QRect(283, 84, 800, 600));
        QCOMPARE(manager.geometry(), QRect(0, 0, 1366, 768));
        QCOMPARE(manager.orientation(), int(ZuScreenManager::Unknown));
        QCOMPARE(ZuScreenManager::instance(), &manager);
    }

    void screenChangeAnnouncesGeometry_data()
    {
        QTest::addColumn<QRect>("from");
        QTest::addColumn<QRect>("to");
        QTest::addColumn<QRect>("announced");
        QTest::addColumn<float>("stepScale");

        QTest::newRow("1366x768 to 1920x1080") << QRect(0, 0, 1366, 768) << QRect(0, 0, 1920, 1080)
                                                << QRect(448, 156, 1024, 768) << 1.0f;
        QTest::newRow("1920x1080 to 1366x768") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1366, 768)
                                                << QRect(283, 84, 800, 600) << 0.78125f;
        QTest::newRow("1920x1080 to 1000x520") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1000, 520)
                                                << QRect(255, 76, 488, 366) << 0.34375f;
        // The window is placed from the desktop's origin, not the screen's.
        QTest::newRow("screen moved on the desktop") << QRect(0, 0, 1920, 1080) << QRect(1920, 0, 1920, 1080)
                                                      << QRect(448, 156, 1024, 768) << 1.0f;
    }

    void screenChangeAnnouncesGeometry()
    {
        QFETCH(QRect, from);
        QFETCH(QRect, to);
        QFETCH(QRect, announced);
        QFETCH(float, stepScale);

        ScreenChanger::setGeometry(screen(), from);
        ZuScreenManager manager;
        QSignalSpy optimal(&manager, &ZuScreenManager::optimalGeometryChanged);
        QSignalSpy geometry(&manager, &ZuScreenManager::geometryChanged);

        // The platform follows a geometry change with resolution changes,
        // each of which fits again: every announcement carries the new fit.
        ScreenChanger::setGeometry(screen(), to);
        QVERIFY(optimal.count() >= 1);
        // Each entry of the spy is the argument list of one signal, and its first argument is the
        // geometry that was announced.
        for (const QList<QVariant>& arguments : optimal)
            QCOMPARE(arguments.at(0).toRect(), announced);
        QCOMPARE(manager.optimalGeometry(), announced);
        QCOMPARE(manager.scaleFactor(), manager.logicalDpi() / manager.physicalDpi() * stepScale);
        // However often the fit is announced, the screen's own geometry changed once and is
        // signalled once.
        QCOMPARE(geometry.count(), 1);
        QCOMPARE(manager.geometry(), to);
    }

    void fittingSignalsOncePerStep_data()
    {
        QTest::addColumn<float>("previousScale");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<int>("scaleSignals");
        QTest::addColumn<float>("stepScale");

        // Back to full size, the scale returns to 1 without a signal.
        QTest::newRow("back to full size") << 0.78125f << QRect(0, 0, 1920, 1080) << 0 << 1.0f;
        QTest::newRow("one step") << 1.0f << QRect(0, 0, 1366, 768) << 1 << 0.78125f;
        QTest::newRow("three steps") << 1.0f << QRect(0, 0, 1000, 520) << 3 << 0.34375f;
    }

    void fittingSignalsOncePerStep()
    {
        QFETCH(float, previousScale);
        QFETCH(QRect, screen);
        QFETCH(int, scaleSignals);
        QFETCH(float, stepScale);

        // The fetched size is a local variable called screen that hides the member function, hence
        // this->.
        ScreenChanger::setGeometry(this->screen(), screen);
        ZuScreenManager manager;
        // Written before the spies exist, so that the signal from this write is not counted among
        // those of the fitting.
        manager.setScaleFactor(previousScale);
        QSignalSpy scale(&manager, &ZuScreenManager::scaleFactorChanged);
        QSignalSpy optimal(&manager, &ZuScreenManager::optimalGeometryChanged);

        manager.updateOptimalGeometry(true);
        QCOMPARE(scale.count(), scaleSignals);
        QCOMPARE(manager.scaleFactor(), manager.logicalDpi() / manager.physicalDpi() * stepScale);
        QCOMPARE(optimal.count(), 1);
        QCOMPARE(optimal.at(0).at(0).toRect(), ZuScreenManager::fit(screen.size()).geometry);
    }

    void scaleFactorFollowsDpi_data()
    {
        // With a ratio of 2 the logical resolution is twice the physical one, and the scale
        // becomes 2 * stepScale.
        QTest::addColumn<double>("ratio");

        QTest::newRow("logical equals physical") << 1.0;
        QTest::newRow("logical twice physical") << 2.0;
        QTest::newRow("logical half physical") << 0.5;
    }

    void scaleFactorFollowsDpi()
    {
        QFETCH(double, ratio);

        ZuScreenManager manager;
        const float physical = manager.physicalDpi();
        // The scale divides by the physical resolution, and the test multiplies by it, so zero
        // would make the rest meaningless.
        QVERIFY(physical > 0.0f);
        QSignalSpy logical(&manager, &ZuScreenManager::logicalDpiChanged);
        QSignalSpy scale(&manager, &ZuScreenManager::scaleFactorChanged);
        QSignalSpy optimal(&manager, &ZuScreenManager::optimalGeometryChanged);

        const double dpi = double(physical) * ratio;
        ScreenChanger::setLogicalDpi(screen(), dpi);
        QCOMPARE(logical.count(), 1);
        QVERIFY(scale.count() >= 1);
        QVERIFY(optimal.count() >= 1);
        QCOMPARE(manager.logicalDpi(), float(dpi));
        // Worked out from the geometry the manager holds now, since a change of resolution can
        // make the platform report another one.
        const float stepScale = ZuScreenManager::fit(manager.geometry().size()).stepScale;
        // The platform may report a new physical resolution with it.
        QCOMPARE(manager.physicalDpi(), float(screen()->physicalDotsPerInch()));
        QCOMPARE(manager.scaleFactor(), float(dpi) / manager.physicalDpi() * stepScale);
    }

    void writtenScaleAndOrientationNotify()
    {
        ZuScreenManager manager;
        QSignalSpy scale(&manager, &ZuScreenManager::scaleFactorChanged);
        QSignalSpy orientation(&manager, &ZuScreenManager::orientationChanged);

        QVERIFY(manager.setProperty("scaleFactor", 0.5f));
        QCOMPARE(scale.count(), 1);
        // What is written replaces the stepScale factor, not the whole scale: it is read back
        // multiplied by the ratio of the resolutions. With 96 logical and 48 physical, 0.5 would
        // read as 1.
        QCOMPARE(manager.scaleFactor(), 0.5f * manager.logicalDpi() / manager.physicalDpi());
        // The next fitting starts again from the unscaled design.
        manager.updateOptimalGeometry(false);
        QCOMPARE(manager.scaleFactor(), manager.logicalDpi() / manager.physicalDpi());

        QVERIFY(manager.setProperty("orientation", int(ZuScreenManager::LandscapeLeft)));
        // The same orientation again is signalled again; the setter does not filter repeats.
        QVERIFY(manager.setProperty("orientation", int(ZuScreenManager::LandscapeLeft)));
        QCOMPARE(orientation.count(), 2);
        QCOMPARE(manager.orientation(), int(ZuScreenManager::LandscapeLeft));
    }

    void silentFittingDoesNotAnnounce()
    {
        ZuScreenManager manager;
        QSignalSpy optimal(&manager, &ZuScreenManager::optimalGeometryChanged);
        // The argument decides whether the result is announced; the fitting is asked for either
        // way.
        manager.updateOptimalGeometry(false);
        QCOMPARE(optimal.count(), 0);
        manager.updateOptimalGeometry(true);
        QCOMPARE(optimal.count(), 1);
    }

    void safeAreaMarginsAreZero()
    {
        ZuScreenManager manager;
        const QVariantMap margins = manager.getSafeAreaMargins(nullptr);
        // A QVariantMap is sorted by key, so this order is fixed whatever order the margins were
        // put in.
        QCOMPARE(margins.keys(), QStringList({"bottom", "left", "right", "top"}));
        for (const QVariant& margin : margins)
            QCOMPARE(margin, QVariant(0));
    }
};

KORVO_TEST_MAIN(TestZuScreenManager)
#include "tst_zuscreenmanager.moc"
