#pragma once

#include "ZuColorScheme.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QSettings>
#include <QString>
#include <QVariant>

// The per-user settings store. Every key is stored under the lower-case hex
// SHA-1 of its UTF-8 name, never under the name itself; every setter writes,
// flushes and notifies, also when the value is unchanged. The access token
// is kept sealed and is out of reach of the generic value slots.
class ZuSettings : public QSettings
{
    Q_OBJECT
    Q_PROPERTY(bool backgroundAudio READ backgroundAudio WRITE setBackgroundAudio NOTIFY backgroundAudioChanged)
    Q_PROPERTY(bool mpeEnabled READ mpeEnabled WRITE setMpeEnabled NOTIFY mpeEnabledChanged)
    Q_PROPERTY(int mpePitchBendRange READ mpePitchBendRange WRITE setMpePitchBendRange NOTIFY mpePitchBendRangeChanged)
    Q_PROPERTY(QString favorite READ favorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(int defaultModule READ defaultModule WRITE setDefaultModule NOTIFY defaultModuleChanged)
    Q_PROPERTY(bool notifications READ notifications WRITE setNotifications NOTIFY notificationsChanged)
    Q_PROPERTY(int performanceMode READ performanceMode WRITE setPerformanceMode NOTIFY performanceModeChanged)
    Q_PROPERTY(ZuColorScheme* colorScheme READ colorScheme WRITE setColorScheme NOTIFY colorSchemeChanged)
    Q_PROPERTY(int colorSchemeMode READ colorSchemeMode WRITE setColorSchemeMode NOTIFY colorSchemeChanged)
    Q_PROPERTY(QQmlListProperty<ZuColorScheme> colorSchemes READ colorSchemes NOTIFY colorSchemesChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY colorSchemeChanged)
    Q_PROPERTY(QColor foregroundColor READ foregroundColor NOTIFY colorSchemeChanged)
    Q_PROPERTY(QColor highlightColor READ highlightColor NOTIFY colorSchemeChanged)
    Q_PROPERTY(QString websiteUrl READ websiteUrl WRITE setWebsiteUrl NOTIFY websiteUrlChanged)

public:
    enum BrightnessMode { BrightnessModeNight = 0, BrightnessModeDay = 1 };
    Q_ENUM(BrightnessMode)

    ZuSettings(QObject* parent, const QString& organization, const QString& application);

    // The name under which a setting is stored.
    static QString hashedKey(const QString& key);
    // What became of a store file that could not be read whole (kept aside
    // before anything wrote over it), for an alert; empty when it was sound.
    QString damageReport() const { return m_damageReport; }

    bool backgroundAudio() const;
    void setBackgroundAudio(bool on);
    bool mpeEnabled() const;
    void setMpeEnabled(bool on);
    int mpePitchBendRange() const;
    void setMpePitchBendRange(int semitones);
    QString favorite() const;
    void setFavorite(const QString& favorite);
    int defaultModule() const;
    void setDefaultModule(int module);
    bool notifications() const;
    void setNotifications(bool on);
    int performanceMode() const;
    void setPerformanceMode(int mode);

    ZuColorScheme* colorScheme() const;
    void setColorScheme(ZuColorScheme* scheme);
    int colorSchemeMode() const;
    void setColorSchemeMode(int mode);
    QQmlListProperty<ZuColorScheme> colorSchemes();
    QList<ZuColorScheme*> colorSchemeList() const { return m_schemes; }
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QColor highlightColor() const;
    // The maker's web site, opened from the menu's logo.
    QString websiteUrl() const;
    void setWebsiteUrl(const QString& url);

    // Empty when none is stored or the stored one cannot be unsealed.
    QString userToken() const;
    void setUserToken(const QString& token);

    // A port the store has never seen is active.
    bool isInputMidiDeviceActive(const QString& name) const;
    void setInputMidiDeviceActive(const QString& name, bool active);
    bool isOutputMidiDeviceActive(const QString& name) const;
    void setOutputMidiDeviceActive(const QString& name, bool active);

public slots:
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);

signals:
    void backgroundAudioChanged();
    void mpeEnabledChanged();
    void mpePitchBendRangeChanged();
    void favoriteChanged();
    void defaultModuleChanged();
    void notificationsChanged();
    void performanceModeChanged();
    void colorSchemeChanged();
    void colorSchemesChanged();
    void websiteUrlChanged();

protected:
    // Typed access for the setters and getters of this class and its subclasses.
    QVariant read(const QString& key, const QVariant& defaultValue) const;
    void write(const QString& key, const QVariant& value);
    // A stored address for the system browser: only an http or https one
    // with a host is handed out, anything else reads as the default.
    QString readWebUrl(const QString& key, const QString& defaultUrl) const;

private:
    // Copies a store file the toolkit cannot parse whole aside, then writes
    // back what could be read; the report for damageReport().
    QString keepDamagedFile();

    QString m_damageReport;
    bool isDeviceActive(const QString& tableKey, const QString& name) const;
    void setDeviceActive(const QString& tableKey, const QString& name, bool active);

    QString m_tokenKeyFile;
    QList<ZuColorScheme*> m_schemes;
    QPointer<ZuColorScheme> m_current;
};
