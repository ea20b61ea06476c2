#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the object, so that settings, documents and data written by a test never
// leave it. Create it before the application object.
class TestEnvironment
{
public:
    TestEnvironment();

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString documents() const;

private:
    QTemporaryDir m_dir;
};
