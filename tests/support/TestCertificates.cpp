#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificates::TestCertificates()
{
    const QString d = m_dir.path() + "/";
    QFile ext(d + "server.ext");
    if (ext.open(QIODevice::WriteOnly)) {
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ext.close();
    }
    const QString days = "2";
    m_valid = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem",
                   "-days", days, "-subj", "/CN=Korvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"})
        && run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr",
                "-subj", "/CN=127.0.0.1"})
        && run({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                "-CAcreateserial", "-out", d + "server.pem", "-days", days, "-extfile", d + "server.ext"})
        && run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "stranger.key", "-out",
                d + "stranger.pem", "-days", days, "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    if (!m_valid)
        return;

    m_ca = QSslCertificate(readAll(d + "ca.pem"));
    m_server = QSslCertificate(readAll(d + "server.pem"));
    m_serverKey = QSslKey(readAll(d + "server.key"), QSsl::Rsa);
    m_stranger = QSslCertificate(readAll(d + "stranger.pem"));
    m_strangerKey = QSslKey(readAll(d + "stranger.key"), QSsl::Rsa);
    m_valid = !m_ca.isNull() && !m_server.isNull() && !m_serverKey.isNull() && !m_stranger.isNull()
        && !m_strangerKey.isNull();
    if (!m_valid)
        m_error = "the generated certificates could not be read";
}

bool TestCertificates::run(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QString("openssl %1: %2").arg(arguments.first(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

void TestCertificates::trustInThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    if (!cas.contains(m_ca))
        cas.append(m_ca);
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
