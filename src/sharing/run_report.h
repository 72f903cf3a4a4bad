#pragma once

#include "engine/run_outcome.h"

#include <QString>
#include <QStringList>

// A short plain-text report for the AI after a run, a refused load or a refused run:
// what ran, what failed and why, and for a failed line action the file's lines around
// it now, numbered as the page numbers them.
class RunReport
{
public:
    // After a run, or a run refused before it began (its outcome's details say why).
    // `ignored` is the load's line about instructions the format does not know.
    static QString of_run(const QString& file_name, const RunOutcome& outcome, const QString& project_root,
                          const QString& ignored = {});
    // After a load that failed.
    static QString of_load(const QString& file_name, const QString& message);

    // Lines a line action's failure shows on each side of its line.
    static constexpr int CONTEXT = 5;
    static inline const QString CLOSING =
        QStringLiteral("Please read the live page again before your next answer: its line numbers are the ones your "
                       "next instructions must use.");

private:
    static QStringList _lines_around(const QString& project_root, const QString& path, qint64 line);
};
