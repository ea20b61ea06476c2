#pragma once

#include "ZuScreenManager.h"

#include <QObject>

// The smallest controller: owns the screen manager and asks a host to refresh
// its display of the current program.
class ZuControllerBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuScreenManager* screenManager READ screenManager CONSTANT)

public:
    explicit ZuControllerBase(QObject* parent = nullptr);
    ~ZuControllerBase() override;

    ZuScreenManager* screenManager() const { return m_screenManager; }

public slots:
    virtual void editorReady();
    // The interface calls these around text entry and the main menu; a
    // standalone program has no host to hand the keyboard focus to.
    void grabFocus() {}
    void releaseFocus() {}

signals:
    void updateHostDisplay();

private:
    ZuScreenManager* m_screenManager = nullptr;
};
