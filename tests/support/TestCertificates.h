#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// Certificates made for one test run with the openssl command line: a test
// CA, a server certificate it signed for 127.0.0.1 and localhost, and an
// unrelated self-signed one. Nothing is installed anywhere: `trustInThisProcess`
// adds the test CA to this process's default TLS configuration only.
class TestCertificates
{
public:
    TestCertificates();

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }

    QSslCertificate ca() const { return m_ca; }
    QSslCertificate server() const { return m_server; }
    QSslKey serverKey() const { return m_serverKey; }
    QSslCertificate stranger() const { return m_stranger; }
    QSslKey strangerKey() const { return m_strangerKey; }

    void trustInThisProcess() const;

private:
    bool run(const QStringList& arguments);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QSslCertificate m_ca;
    QSslCertificate m_server;
    QSslKey m_serverKey;
    QSslCertificate m_stranger;
    QSslKey m_strangerKey;
};
