#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes an executable shell script at path that runs body: a stand-in for a program the code
// under test starts, such as the desktop's opener.
inline bool writeStandInProgram(const QString &path, const QByteArray &body)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n" + body + "\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
