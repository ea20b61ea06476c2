#pragma once

#include "ZuAudioHost.h"
#include "ZuController.h"

class KorvoSettings;

// The synthesizer's controller on top of the framework's: names the
// application and creates the product settings.
class KorvoController : public ZuController
{
    Q_OBJECT
    Q_PROPERTY(KorvoSettings* settings READ korvoSettings CONSTANT)

public:
    explicit KorvoController(QObject* parent = nullptr, int hostType = ZuAudioHost::Standalone);
    ~KorvoController() override;

    // The latest controller built in this process.
    static KorvoController* instance();

    KorvoSettings* korvoSettings() const;

public slots:
    void applicationStateChanged(Qt::ApplicationState state) override;
    void setNotifications(bool value) override;
};
