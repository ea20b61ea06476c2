#include "ZuFileManager.h"

namespace {
int providerCount(QQmlListProperty<ZuFileProvider>* list)
{
    return static_cast<QList<ZuFileProvider*>*>(list->data)->size();
}

ZuFileProvider* providerAt(QQmlListProperty<ZuFileProvider>* list, int index)
{
    return static_cast<QList<ZuFileProvider*>*>(list->data)->value(index);
}
}

ZuFileManager::ZuFileManager(QObject* parent)
    : QObject(parent)
{
}

void ZuFileManager::addProvider(ZuFileProvider* provider)
{
    if (!provider || m_providers.contains(provider))
        return;
    m_providers.append(provider);
    // A provider deleted elsewhere leaves the list.
    connect(provider, &QObject::destroyed, this, [this, provider] {
        m_providers.removeAll(provider);
        emit providersChanged();
    });
    emit providersChanged();
}

void ZuFileManager::setProvider(ZuFileProvider* provider)
{
    if (provider != m_provider)
        m_provider = provider;
    else if (m_provider)
        m_provider->refresh();
    emit providerChanged();
}

QQmlListProperty<ZuFileProvider> ZuFileManager::providersList()
{
    return QQmlListProperty<ZuFileProvider>(this, &m_providers, &providerCount, &providerAt);
}
