#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// The `zozir` command: preview, apply and revert instruction files from a terminal,
// with the same engine and backup files as the desktop program, and print the text
// that live sharing sends. The project root is the folder it is started in.
class ZozirCommand
{
public:
    ZozirCommand(QString project_root, std::ostream& out, std::ostream& err);

    // Runs the command line (program name first) and returns the exit status:
    // 0 success, 1 a failed load or run, 2 a usage error.
    int run(const QStringList& arguments);

private:
    int _preview(const QString& file);
    int _apply(const QString& file);
    int _revert(const QString& file);
    int _pack(const QStringList& paths, const QString& help);
    void _note_interrupted_runs(const QString& being_reverted);
    void _print(std::ostream& stream, const QString& text);

    QString _project_root;
    std::ostream& _out;
    std::ostream& _err;
};
