#pragma once

#include <QObject>

class QNetworkAccessManager;

// Meant for sending mail through a web service; in this program it builds
// and sends nothing. GUI thread only.
class ZuMailManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuMailManager(QObject* parent = nullptr);

public slots:
    // For a reply of a mail request; none is ever made.
    void finished();

private:
    QNetworkAccessManager* m_network = nullptr;
};
