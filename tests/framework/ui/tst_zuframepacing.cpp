#include "KorvoTest.h"
#include "ZuFrameNotifier.h"
#include "ZuFramePacer.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <atomic>
#include <thread>

// What reaches the screen when values change faster than it draws: no more
// than a frame each frame, the first change at once and the last one
// always.
class tst_ZuFramePacing : public QObject
{
    Q_OBJECT

private slots:
    void firstChangeIsToldAtOnce()
    {
        ZuFrameNotifier notifier;
        QSignalSpy due(&notifier, &ZuFrameNotifier::due);
        notifier.changed();
        QCOMPARE(due.count(), 1);
        // Within the frame: held for it.
        notifier.changed();
        notifier.changed();
        QCOMPARE(due.count(), 1);
        QTRY_COMPARE(due.count(), 2);
        // Nothing more changed: nothing more is told.
        QTest::qWait(4 * ZuFrameNotifier::frameIntervalMs());
        QCOMPARE(due.count(), 2);
    }

    // A controller on another thread moves a value a thousand times a
    // second; what the interface reads when told ends at the last value.
    void streamFromAnotherThreadEndsAtItsLastValue()
    {
        ZuFrameNotifier notifier;
        std::atomic<int> value{0};
        int shown = -1;
        int told = 0;
        connect(&notifier, &ZuFrameNotifier::due, this, [&] {
            shown = value.load();
            ++told;
        });
        constexpr int kChanges = 300;
        QElapsedTimer clock;
        clock.start();
        std::thread controller([&] {
            for (int i = 1; i <= kChanges; ++i) {
                value.store(i);
                notifier.changed();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (value.load() < kChanges)
            QTest::qWait(5);
        controller.join();
        QTRY_COMPARE(shown, kChanges);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(told <= elapsed / ZuFrameNotifier::frameIntervalMs() + 2,
                 qPrintable(QString("%1 notices in %2 ms").arg(told).arg(elapsed)));
    }

    // A rectangle recoloured every millisecond: Qt Quick's software renderer
    // (the tests') draws at most a frame each frame interval, and the last
    // colour is drawn.
    void windowIsDrawnOncePerFrame()
    {
        QQuickView view;
        view.resize(64, 64);
        auto* pacer = new ZuFramePacer(&view);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick 2.0\nRectangle { width: 64; height: 64; color: \"black\" }", QUrl());
        auto* rectangle = qobject_cast<QQuickItem*>(component.create());
        QVERIFY(rectangle);
        rectangle->setParentItem(view.contentItem());
        // The software renderer draws on this thread: what a frame shows is
        // the colour when it is swapped.
        int frames = 0;
        QColor drawn;
        connect(&view, &QQuickWindow::frameSwapped, this, [&] {
            ++frames;
            drawn = rectangle->property("color").value<QColor>();
        });
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::qWait(50);
        frames = 0;
        QElapsedTimer clock;
        clock.start();
        int step = 0;
        while (clock.elapsed() < 300) {
            rectangle->setProperty("color", QColor::fromHsv(step++ % 360, 255, 255));
            QTest::qWait(1);
        }
        rectangle->setProperty("color", QColor(Qt::red));
        const qint64 elapsed = clock.elapsed();
        QTRY_COMPARE(drawn, QColor(Qt::red));
        QVERIFY2(frames <= elapsed / pacer->intervalMs() + 3,
                 qPrintable(QString("%1 frames in %2 ms").arg(frames).arg(elapsed)));
        QVERIFY(frames > 1);
    }
};

KORVO_TEST_MAIN(tst_ZuFramePacing)
#include "tst_zuframepacing.moc"
