#pragma once

#include <QString>

// Seals short secrets (the user's access token) for storage at rest, standing
// in for the platform's per-user data protection. Each seal is AES-256-GCM
// under a random per-user key kept in an owner-only file; the sealed text is
// "sealed-v1:" followed by base64 of nonce, ciphertext and tag. Any failure
// (no key, wrong key, damaged text) gives false and never the clear text in
// a log line.
class TokenSealer
{
public:
    explicit TokenSealer(const QString& keyFilePath);

    // The key file of an organisation's application in the per-user config
    // folder, beside the settings file.
    static QString defaultKeyFilePath(const QString& organization, const QString& application);

    // True when the text carries the sealed-text prefix of any version, so
    // that a damaged or newer sealed value is never taken for a clear one.
    static bool isSealedText(const QString& text);

    // Creates the key file on first use.
    bool seal(const QString& clear, QString* sealed) const;
    // Never creates a key: without one nothing can unseal.
    bool unseal(const QString& sealed, QString* clear) const;

    QString keyFilePath() const { return m_keyFilePath; }

private:
    QString m_keyFilePath;
};
