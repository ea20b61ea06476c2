/*
 * Encrypts a text with AES-256-GCM under a random key kept in a private file, and opens it again.
 * seal() produces the version prefix followed by the Base64 of nonce, ciphertext and tag; unseal()
 * takes these apart in the same order. Both fetch the key from the file through obtainKey(), and
 * seal() alone lets it create a missing one. On failure they return false and leave the output
 * string unwritten.
 */
#include "TokenSealer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Tells sealed from clear text whatever the version, so "sealed-v2:" is not mistaken for clear
// text, though unseal() opens the full v1 prefix alone.
const char kFamilyPrefix[] = "sealed-v";
const char kPrefix[] = "sealed-v1:";

// Wipes the key from memory however the function that holds it returns.
struct Key
{
    unsigned char bytes[kKeySize];
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CipherContext
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// data() detaches a shared array, and the wipe would then reach just the fresh copy: pass an array
// that shares its bytes with no other.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// read() may deliver fewer bytes than asked, so it is repeated; an early end of file (0) is a
// failure.
bool readAll(int fd, unsigned char* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

enum class LoadResult { Loaded, Missing, Failed };

// Accepts only a regular file of ours that nobody else can read or write and
// that holds exactly one key: anything else is not trusted to protect a token.
LoadResult loadKey(const QByteArray& path, Key& key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file alone permits a new key. A symbolic link, which O_NOFOLLOW refuses, or a
        // denied access counts as Failed, so no key is created in its place.
        if (errno == ENOENT)
            return LoadResult::Missing;
        qWarning() << "Token key file cannot be opened:" << QFile::decodeName(path) << errnoText();
        return LoadResult::Failed;
    }
    struct stat st;
    // Checked on the open descriptor, so the file examined is the file read. Mode 0600 & 077 is 0
    // and passes; 0640 & 077 is 040 and is refused.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
        qWarning() << "Token key file is not a private file of this user:" << QFile::decodeName(path);
        ok = false;
    } else if (ok && st.st_size != kKeySize) {
        qWarning() << "Token key file has the wrong size:" << QFile::decodeName(path);
        ok = false;
    }
    if (ok && !readAll(fd, key.bytes, kKeySize)) {
        qWarning() << "Token key file cannot be read:" << QFile::decodeName(path);
        ok = false;
    }
    ::close(fd);
    return ok ? LoadResult::Loaded : LoadResult::Failed;
}

// Writes a fresh key to a private temporary file (mkstemp creates it 0600,
// so it is never readable by others) and publishes it with link(), which
// fails instead of replacing a key another process published first.
bool createKey(const QByteArray& path)
{
    const QString dir = QFileInfo(QFile::decodeName(path)).absolutePath();
    if (!QDir().mkpath(dir)) {
        qWarning() << "Token key folder cannot be created:" << dir;
        return false;
    }
    // Placed beside the final path, because link() cannot cross file systems. mkstemp() writes the
    // chosen name over the X's, and the later calls use it from there.
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        qWarning() << "Token key file cannot be created:" << QFile::decodeName(path) << errnoText();
        return false;
    }
    Key key;
    // The bytes are flushed to disk before link() gives them the key's name, so that name does not
    // appear on a half-written key.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && RAND_bytes(key.bytes, kKeySize) == 1
        && writeAll(fd, key.bytes, kKeySize)
        && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(temp.constData(), path.constData()) != 0 && errno != EEXIST) {
        qWarning() << "Token key file cannot be published:" << QFile::decodeName(path) << errnoText();
        ok = false;
    }
    ::unlink(temp.constData());
    return ok;
}

bool obtainKey(const QString& keyFilePath, bool create, Key& key)
{
    const QByteArray path = QFile::encodeName(keyFilePath);
    LoadResult result = loadKey(path, key);
    // Read back from the file rather than handed over: when createKey() met EEXIST the key is
    // another process's, and both must end up with the same one.
    if (result == LoadResult::Missing && create && createKey(path))
        result = loadKey(path, key);
    return result == LoadResult::Loaded;
}

} // namespace

TokenSealer::TokenSealer(const QString& keyFilePath)
    : m_keyFilePath(keyFilePath)
{
}

QString TokenSealer::defaultKeyFilePath(const QString& organization, const QString& application)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + "/" + organization + "/" + application + "-token.key";
}

bool TokenSealer::isSealedText(const QString& text)
{
    return text.startsWith(QLatin1String(kFamilyPrefix));
}

bool TokenSealer::seal(const QString& clear, QString* sealed) const
{
    Key key;
    if (!obtainKey(m_keyFilePath, true, key))
        return false;

    QByteArray plain = clear.toUtf8();
    // A text of 40 bytes gives 12 + 40 + 16 = 68 bytes, 92 characters in Base64. nonce, body and
    // tag point into this array, so it must not be resized below.
    QByteArray out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* body = nonce + kNonceSize;
    auto* tag = body + plain.size();
    const QByteArray aad(kPrefix);

    CipherContext c;
    int length = 0;
    // The order matters to OpenSSL: nonce length before the nonce, prefix before the text, tag
    // after the final call. The nonce is drawn anew each time, as GCM breaks when one repeats
    // under the same key.
    const bool ok = c.ctx
        && RAND_bytes(nonce, kNonceSize) == 1
        && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1
        && EVP_EncryptUpdate(c.ctx, nullptr, &length,
                             reinterpret_cast<const unsigned char*>(aad.constData()), aad.size()) == 1
        && EVP_EncryptUpdate(c.ctx, body, &length,
                             reinterpret_cast<const unsigned char*>(plain.constData()), plain.size()) == 1
        && length == plain.size()
        && EVP_EncryptFinal_ex(c.ctx, body + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    wipe(plain);
    if (!ok) {
        qWarning() << "Token sealing failed in the cipher";
        return false;
    }
    *sealed = QLatin1String(kPrefix) + QString::fromLatin1(out.toBase64());
    return true;
}

bool TokenSealer::unseal(const QString& sealed, QString* clear) const
{
    if (!sealed.startsWith(QLatin1String(kPrefix)))
        return false;
    const QByteArray in = QByteArray::fromBase64(sealed.mid(int(sizeof kPrefix) - 1).toLatin1());
    // Exactly 28 bytes are a sealed empty text. fromBase64() skips characters it does not know, so
    // such damage shows up at the tag check.
    if (in.size() < kNonceSize + kTagSize)
        return false;

    Key key;
    // No key is created here: a new one could not open an old text.
    if (!obtainKey(m_keyFilePath, false, key))
        return false;

    const int bodySize = in.size() - kNonceSize - kTagSize;
    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    const auto* body = nonce + kNonceSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, body + bodySize, kTagSize);
    const QByteArray aad(kPrefix);
    QByteArray plain(bodySize, '\0');

    CipherContext c;
    int length = 0;
    // The tag is set before the final call, which compares it. Until that succeeds the bytes in
    // plain are unverified, so clear is assigned after it.
    const bool ok = c.ctx
        && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1
        && EVP_DecryptUpdate(c.ctx, nullptr, &length,
                             reinterpret_cast<const unsigned char*>(aad.constData()), aad.size()) == 1
        && EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                             body, bodySize) == 1
        && length == bodySize
        && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1
        && EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
    if (ok)
        *clear = QString::fromUtf8(plain);
    wipe(plain);
    return ok;
}
