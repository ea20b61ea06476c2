#pragma once

#include <QJsonDocument>
#include <QString>

// Path of a file in the per-user data folder (documents/organisation/
// application), creating the folder when it is missing. fileName may hold a
// subfolder ("Resources/<uuid>").
QString dataFilePath(const QString& fileName);

// The per-user data folder itself, created when missing.
QString dataFolder();

// Writes the document as indented JSON through a temporary file that replaces
// `path` only when everything was written: a failed or short write (a full
// disk) leaves the old file untouched. A target that is a symbolic link, or
// a file of the data folder whose folder resolves elsewhere, is refused.
// On failure, *error holds the reason in words (no space left, read-only,
// permission denied ...), taken from the error the failing call gave.
bool writeJsonFile(const QString& path, const QJsonDocument& document, QString* error = nullptr);

// The cause of a failed write in words, from the call's error code; fallback
// (the toolkit's text) where the code names nothing more useful.
QString writeFailureText(int code, const QString& fallback);

// A free name beside path for a damaged file that is kept aside:
// "<path>.unreadable-<time>".
QString asidePath(const QString& path);

// Moves a damaged file out of the way to asidePath(path); the file name it
// now has, or an empty string when it could not be moved.
QString keepAside(const QString& path);

// A new random version-4 UUID as 36 lower-case characters without braces.
QString uuidString();
