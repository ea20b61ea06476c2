/*
 * Keeps preferences, the colour scheme, MIDI port switches and the sign-in token in one QSettings
 * store. Ordinary settings pass through read() and write(), which hash the name; the token is
 * written on its own path, sealed by TokenSealer. The constructor depends on its order: a damaged
 * file is copied aside before the store is written, then the schemes are built, then the stored
 * choice is looked up among them.
 */
#include "ZuSettings.h"

#include "TokenSealer.h"
#include "ZuFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QUrl>
#include <QtDebug>

namespace {

const char kUserToken[] = "userToken";
const char kColorScheme[] = "colorScheme";
const char kColorSchemeMode[] = "colorSchemeMode";
const char kInputDevices[] = "activeInputMidiDevices";
const char kOutputDevices[] = "activeOutputMidiDevices";
const char kWebsiteUrl[] = "websiteUrl";
const char kDefaultWebsiteUrl[] = "https://www.velmora.com";

struct SchemeColors
{
    const char* name;
    const char* highlight;
};

// The position in this table is what the store keeps as the chosen scheme, so a reordering would
// change users' saved colours; the first entry is the fallback.
const SchemeColors kSchemes[] = {
    {"green", "#17FFEF"},
    {"yellow", "#FFE056"},
    {"red", "#FE3100"},
    {"blue", "#0095FE"},
    {"violet", "#D000FE"},
    {"orange", "#EDBA01"},
};

int schemeCount(QQmlListProperty<ZuColorScheme>* list)
{
    return static_cast<QList<ZuColorScheme*>*>(list->data)->size();
}

ZuColorScheme* schemeAt(QQmlListProperty<ZuColorScheme>* list, int index)
{
    return static_cast<QList<ZuColorScheme*>*>(list->data)->value(index);
}

} // namespace

ZuSettings::ZuSettings(QObject* parent, const QString& organization, const QString& application)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, organization, application, parent)
    , m_tokenKeyFile(TokenSealer::defaultKeyFilePath(organization, application))
{
    m_damageReport = keepDamagedFile();
    for (const SchemeColors& s : kSchemes)
        m_schemes.append(new ZuColorScheme(this, s.name, "#222222", "#dddddd", s.highlight));

    m_current = m_schemes.first();
    const int index = read(kColorScheme, 0).toInt();
    // An index out of range, such as the -1 saved for a scheme outside the list, leaves the first
    // scheme current.
    if (index >= 0 && index < m_schemes.size()) {
        m_current = m_schemes.at(index);
        m_current->setMode(read(kColorSchemeMode, 0).toInt());
    }
}

QString ZuSettings::keepDamagedFile()
{
    const QString path = fileName();
    if (!QFileInfo(path).isFile())
        return QString();
    // The toolkit finds a file damaged only when it writes one: a copy is
    // written to find out, so that the file itself stays as it is.
    QTemporaryDir scratch;
    const QString probe = scratch.filePath(QStringLiteral("probe.conf"));
    if (!scratch.isValid() || !QFile::copy(path, probe))
        return QString();
    bool damaged = false;
    {
        QSettings check(probe, QSettings::IniFormat);
        // An unchanged store has nothing to write, so a dummy key is set to make sync() write the
        // copy and so report damage.
        check.setValue(QStringLiteral("probe"), 1);
        check.sync();
        damaged = check.status() == QSettings::FormatError;
    }
    if (!damaged)
        return QString();
    const QString aside = asidePath(path);
    if (!QFile::copy(path, aside)) {
        qWarning().noquote() << "The settings file" << path << "is damaged and could not be copied aside";
        return tr("The settings file %1 could not be read whole, and could not be kept aside.").arg(path);
    }
    // Written back at once with what could be read, so that the next start
    // reads it without a word.
    const QString mark = hashedKey(QStringLiteral("rewrite"));
    // A temporary entry marks the store as changed, so the first sync() rewrites the file; the
    // second takes the entry out again. The base class's setValue() is named because the slot of
    // this class would hash the mark a second time.
    QSettings::setValue(mark, 1);
    sync();
    QSettings::remove(mark);
    sync();
    qWarning().noquote() << "The settings file" << path << "could not be read whole; kept as" << aside;
    return tr("The settings file %1 could not be read whole. It was kept as %2, and the settings that could be "
              "read are kept.")
        .arg(path, QFileInfo(aside).fileName());
}

// Gives 40 characters of 0-9 and a-f, so a slash in a name cannot open a QSettings group. Names
// are case-sensitive, and renaming one leaves its old value unread in the store.
QString ZuSettings::hashedKey(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QVariant ZuSettings::read(const QString& key, const QVariant& defaultValue) const
{
    // The base class has to be named: this class's value() calls read(), and an unqualified call
    // would recurse without end.
    return QSettings::value(hashedKey(key), defaultValue);
}

void ZuSettings::write(const QString& key, const QVariant& value)
{
    QSettings::setValue(hashedKey(key), value);
    sync();
}

QString ZuSettings::readWebUrl(const QString& key, const QString& defaultUrl) const
{
    const QString stored = read(key, defaultUrl).toString();
    const QUrl url(stored, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty())
        return stored;
    return defaultUrl;
}

QString ZuSettings::websiteUrl() const
{
    return readWebUrl(kWebsiteUrl, kDefaultWebsiteUrl);
}

void ZuSettings::setWebsiteUrl(const QString& url)
{
    write(kWebsiteUrl, url);
    emit websiteUrlChanged();
}

QVariant ZuSettings::value(const QString& key, const QVariant& defaultValue) const
{
    if (key == QLatin1String(kUserToken)) {
        qDebug() << "The user token is not readable as a generic setting";
        return defaultValue;
    }
    return read(key, defaultValue);
}

void ZuSettings::setValue(const QString& key, const QVariant& value)
{
    if (key == QLatin1String(kUserToken)) {
        qDebug() << "The user token is not writable as a generic setting";
        return;
    }
    write(key, value);
}

bool ZuSettings::backgroundAudio() const { return read("backgroundAudio", false).toBool(); }
void ZuSettings::setBackgroundAudio(bool on)
{
    // The setters of this group flush to disk in write() before they emit, so a listener that
    // calls the getter already reads the new value.
    write("backgroundAudio", on);
    emit backgroundAudioChanged();
}

bool ZuSettings::mpeEnabled() const { return read("mpeEnabled", false).toBool(); }
void ZuSettings::setMpeEnabled(bool on)
{
    write("mpeEnabled", on);
    emit mpeEnabledChanged();
}

int ZuSettings::mpePitchBendRange() const { return read("mpePitchBendRange", 48).toInt(); }
void ZuSettings::setMpePitchBendRange(int semitones)
{
    write("mpePitchBendRange", semitones);
    emit mpePitchBendRangeChanged();
}

QString ZuSettings::favorite() const { return read("favorite", QString()).toString(); }
void ZuSettings::setFavorite(const QString& favorite)
{
    write("favorite", favorite);
    emit favoriteChanged();
}

int ZuSettings::defaultModule() const { return read("defaultModule", 0).toInt(); }
void ZuSettings::setDefaultModule(int module)
{
    write("defaultModule", module);
    emit defaultModuleChanged();
}

bool ZuSettings::notifications() const { return read("notifications", true).toBool(); }
void ZuSettings::setNotifications(bool on)
{
    write("notifications", on);
    emit notificationsChanged();
}

int ZuSettings::performanceMode() const { return read("performanceMode", 0).toInt(); }
void ZuSettings::setPerformanceMode(int mode)
{
    write("performanceMode", mode);
    emit performanceModeChanged();
}

ZuColorScheme* ZuSettings::colorScheme() const
{
    // A scheme from outside the list may be deleted under us; the first one
    // stands in so that the current scheme is never null.
    return m_current ? m_current.data() : m_schemes.first();
}

void ZuSettings::setColorScheme(ZuColorScheme* scheme)
{
    if (!scheme) {
        qDebug() << "Ignoring an empty colour scheme";
        return;
    }
    m_current = scheme;
    // Each scheme holds its own mode, so the new one is brought to the stored mode before
    // listeners read its colours.
    scheme->setMode(read(kColorSchemeMode, 0).toInt());
    // indexOf() gives -1 for a scheme outside the list; it serves for this run, and the next start
    // falls back to the first.
    write(kColorScheme, m_schemes.indexOf(scheme));
    emit colorSchemeChanged();
    emit colorSchemesChanged();
}

int ZuSettings::colorSchemeMode() const
{
    return colorScheme()->mode();
}

void ZuSettings::setColorSchemeMode(int mode)
{
    // Listed schemes all take the mode, so a later change of scheme keeps it; a current scheme
    // from outside the list is not reached by the loop and is set after it.
    for (ZuColorScheme* scheme : qAsConst(m_schemes))
        scheme->setMode(mode);
    if (!m_schemes.contains(colorScheme()))
        colorScheme()->setMode(mode);
    write(kColorSchemeMode, mode);
    emit colorSchemeChanged();
}

QQmlListProperty<ZuColorScheme> ZuSettings::colorSchemes()
{
    // Points at m_schemes itself, so it must not outlive this object. Without append and clear
    // functions QML can read the list but not change it.
    return QQmlListProperty<ZuColorScheme>(this, &m_schemes, &schemeCount, &schemeAt);
}

QColor ZuSettings::backgroundColor() const { return colorScheme()->backgroundColor(); }
QColor ZuSettings::foregroundColor() const { return colorScheme()->foregroundColor(); }
QColor ZuSettings::highlightColor() const { return colorScheme()->highlightColor(); }

QString ZuSettings::userToken() const
{
    const QString stored = read(kUserToken, QString()).toString();
    if (stored.isEmpty())
        return stored;
    if (!TokenSealer::isSealedText(stored)) {
        // Kept in clear by an older version: sealed in place now, so the
        // clear text does not stay on disk until the next sign-in.
        const_cast<ZuSettings*>(this)->setUserToken(stored);
        // Handed out this once even if sealing failed; setUserToken() has then removed the entry,
        // and the next call returns an empty token.
        return stored;
    }
    QString token;
    if (!TokenSealer(m_tokenKeyFile).unseal(stored, &token)) {
        qDebug() << "The stored user token cannot be unsealed; reading it as signed out";
        return QString();
    }
    return token;
}

void ZuSettings::setUserToken(const QString& token)
{
    // The name is hashed here because remove() and the base class's setValue() take stored names;
    // this class's setValue() would refuse the token.
    const QString key = hashedKey(kUserToken);
    if (token.isEmpty()) {
        remove(key);
        sync();
        return;
    }
    QString sealed;
    if (!TokenSealer(m_tokenKeyFile).seal(token, &sealed)) {
        // A stale token of an earlier sign-in must not come back either.
        qWarning() << "The user token could not be sealed and is not stored";
        remove(key);
        sync();
        return;
    }
    QSettings::setValue(key, sealed);
    sync();
}

// The table maps a port name to an object such as {"active": false}. A missing port counts as
// active, but a port whose entry has no boolean "active" counts as inactive.
bool ZuSettings::isDeviceActive(const QString& tableKey, const QString& name) const
{
    const QJsonObject table = QJsonObject::fromVariantMap(read(tableKey, QVariantMap()).toMap());
    if (!table.contains(name))
        return true;
    return table.value(name).toObject().value("active").toBool(false);
}

void ZuSettings::setDeviceActive(const QString& tableKey, const QString& name, bool active)
{
    QJsonObject table = QJsonObject::fromVariantMap(read(tableKey, QVariantMap()).toMap());
    // An absent port gives an empty object, and a present one keeps its other fields. The whole
    // table is read, changed and written back.
    QJsonObject device = table.value(name).toObject();
    device.insert("active", active);
    table.insert(name, device);
    write(tableKey, table.toVariantMap());
}

bool ZuSettings::isInputMidiDeviceActive(const QString& name) const
{
    return isDeviceActive(kInputDevices, name);
}

void ZuSettings::setInputMidiDeviceActive(const QString& name, bool active)
{
    // Inputs and outputs have separate tables, so a device with one name for both can be on in one
    // direction and off in the other.
    setDeviceActive(kInputDevices, name, active);
}

bool ZuSettings::isOutputMidiDeviceActive(const QString& name) const
{
    return isDeviceActive(kOutputDevices, name);
}

void ZuSettings::setOutputMidiDeviceActive(const QString& name, bool active)
{
    setDeviceActive(kOutputDevices, name, active);
}
