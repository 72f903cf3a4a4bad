#pragma once

#include <QProcess>
#include <QTest>

// Runs a program of the project to its end and hands back what it printed.
struct ProgramRun
{
    int exit_code = -1; // -1: it crashed or did not finish
    QString out;
    QString err;

    static ProgramRun of(const QString& program, const QStringList& arguments, const QString& working_directory)
    {
        QProcess process;
        process.setWorkingDirectory(working_directory);
        process.start(program, arguments);
        const bool finished = process.waitForFinished(30000);
        [&] { QVERIFY2(finished, qPrintable(program)); }();
        return {finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }
};
