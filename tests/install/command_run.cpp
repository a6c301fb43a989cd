/*
 * Runs a program with a given environment, waits up to a time limit, and collects its exit and
 * output into a CommandResult, which describe turns into a failure message.
 */
#include "command_run.h"

#include <QProcess>

CommandResult runCommand(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    CommandResult result;
    // A program that cannot start returns with finished false and QProcess's error text in errors.
    if (!process.waitForStarted()) {
        result.errors = process.errorString().toUtf8();
        return result;
    }
    // On timeout the program is killed and waited for before its output is read, leaving finished
    // false and exitCode -1. A crash also leaves finished false, but still records the exit code.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else {
        result.finished = process.exitStatus() == QProcess::NormalExit;
        result.exitCode = process.exitCode();
    }
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    return result;
}

QByteArray describe(const CommandResult &result)
{
    const QByteArray ending = result.finished
                                  ? QByteArray("exit ") + QByteArray::number(result.exitCode)
                                  : QByteArray("did not finish");
    return ending + "\nout: " + result.output.left(4000) + "\nerr: " + result.errors.left(4000);
}
