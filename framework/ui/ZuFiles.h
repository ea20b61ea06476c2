#pragma once

#include <QJsonDocument>
#include <QString>

// Path of a file in the per-user data folder (documents/organisation/
// application), creating the folder when it is missing. fileName may hold a
// subfolder ("Resources/<uuid>").
QString dataFilePath(const QString& fileName);

// Writes the document as indented JSON through a temporary file that replaces
// `path` only when everything was written: a failed or short write (a full
// disk) leaves the old file untouched. On failure, *error holds the reason.
bool writeJsonFile(const QString& path, const QJsonDocument& document, QString* error = nullptr);

// A new random version-4 UUID as 36 lower-case characters without braces.
QString uuidString();
