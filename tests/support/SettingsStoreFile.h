#pragma once

#include <QStringList>
#include <QVariant>

// Looks at the settings store of "Velmora"/"Korvo" from outside: the file on
// disk, read as a plain INI file without going through the store under test.
namespace SettingsStoreFile {

QString path();
QString keyFilePath();

// Empties the store and forgets the token key.
void reset();

// Every key name written in the file, in file order.
QStringList keys();
bool exists(const QString& hashedKey);
// The value in the file under a stored (hashed) key, read from a copy of
// the file so that no in-process cache of the store answers.
QVariant value(const QString& hashedKey);
// Writes a raw value under a stored key, around every rule of the store.
void writeRaw(const QString& hashedKey, const QVariant& value);
QString text();

} // namespace SettingsStoreFile
