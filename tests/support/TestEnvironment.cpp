#include "TestEnvironment.h"

#include "FakeLinkSession.h"
#include "FakeMidiBackend.h"
#include "OfflineAudioEngine.h"
#include "ZuAbletonLink.h"
#include "ZuBackendGuard.h"
#include "ZuMidiManager.h"

#include <QDir>
#include <QFile>

namespace {
void refuseRealBackend(const char* library)
{
    qFatal("%s was reached by a test that did not ask for it: only a test that owns a JACK "
           "server calls TestEnvironment::useRealBackends()",
           library);
}

// Never destroyed: devices of a manager that outlives main still hold its ports.
FakeMidiBackend* defaultMidiBackend()
{
    static FakeMidiBackend* const backend = new FakeMidiBackend;
    return backend;
}
}

TestEnvironment::TestEnvironment()
    : m_dir(QDir::tempPath() + "/korvo-test-XXXXXX")
{
    const QString base = m_dir.path();
    const struct { const char* var; const char* sub; } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& f : folders) {
        const QString path = base + "/" + f.sub;
        QDir().mkpath(path);
        qputenv(f.var, QFile::encodeName(path));
    }
    QFile::setPermissions(base + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Documents resolve through xdg-user-dirs, which falls back to ~/Documents.
    qunsetenv("XDG_DOCUMENTS_DIR");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Enabling the real tempo session multicasts on every interface that is
    // up. Tests get a local stand-in unless they ask for the library inside
    // a private network namespace (NetworkNamespace).
    ZuAbletonLink::setSessionFactory(&FakeLinkSession::create);
    useFakeBackends();
}

void TestEnvironment::useRealBackends()
{
    ZuBackendGuard::setCheck(nullptr);
    ZuAudioManager::setEngineFactory(nullptr);
    ZuMidiManager::setDefaultBackend(nullptr);
}

void TestEnvironment::useFakeBackends()
{
    ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
    ZuMidiManager::setDefaultBackend(defaultMidiBackend());
    ZuBackendGuard::setCheck(&refuseRealBackend);
}

QString TestEnvironment::home() const
{
    return m_dir.path() + "/home";
}

QString TestEnvironment::documents() const
{
    return home() + "/Documents";
}
