#pragma once

#include "ZuFileProvider.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>

// The file browser's list of providers and the one it shows.
class ZuFileManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<ZuFileProvider> providers READ providersList NOTIFY providersChanged)
    Q_PROPERTY(ZuFileProvider* provider READ provider WRITE setProvider NOTIFY providerChanged)

public:
    explicit ZuFileManager(QObject* parent = nullptr);

    QList<ZuFileProvider*> providers() const { return m_providers; }
    void addProvider(ZuFileProvider* provider);

    ZuFileProvider* provider() const { return m_provider; }
    // Choosing the provider already shown lists its folder again.
    void setProvider(ZuFileProvider* provider);

signals:
    void providersChanged();
    void providerChanged();

private:
    QQmlListProperty<ZuFileProvider> providersList();

    QList<ZuFileProvider*> m_providers;
    QPointer<ZuFileProvider> m_provider;
};
