#pragma once

#include <QProcess>
#include <QTest>

// Runs a program of the project to its end and hands back what it printed.
struct ProgramRun
{
    int exit_code = -1; // -1: it crashed or did not finish
    QString out;
    QString err;
    QByteArray out_bytes;

    // `input`, when given, is what the program reads on its standard input.
    static ProgramRun of(const QString& program, const QStringList& arguments, const QString& working_directory,
                         const QByteArray& input = {})
    {
        QProcess process;
        process.setWorkingDirectory(working_directory);
        process.start(program, arguments);
        if (process.waitForStarted()) {
            process.write(input);
            process.closeWriteChannel();
        }
        const bool finished = process.waitForFinished(30000);
        [&] { QVERIFY2(finished, qPrintable(program)); }();
        QByteArray out = process.readAllStandardOutput();
        QByteArray err = process.readAllStandardError();
#ifdef Q_OS_WIN
        // A console program's text ends its lines with CR LF there.
        out.replace("\r\n", "\n");
        err.replace("\r\n", "\n");
#endif
        return {finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(out), QString::fromUtf8(err), out};
    }
};
