#pragma once

#include <QString>

// Path of a file in the per-user data folder (documents/organisation/
// application), creating the folder when it is missing. fileName may hold a
// subfolder ("Resources/<uuid>").
QString dataFilePath(const QString& fileName);

// A new random version-4 UUID as 36 lower-case characters without braces.
QString uuidString();
