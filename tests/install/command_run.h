#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a finished command left behind.
struct CommandResult
{
    bool finished = false; // started and ended on its own within the time given
    int exitCode = -1;
    QByteArray output; // standard output
    QByteArray errors; // standard error
};

// Runs a program to its end; a program that cannot start or outlasts timeoutMs is killed and
// reported as not finished.
CommandResult
runCommand(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 120000);

// One line for a failure message: the command's exit and what it said.
QByteArray describe(const CommandResult &result);
