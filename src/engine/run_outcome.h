#pragma once

#include <QString>

// How a run ended, as the results panel shows it.
struct RunOutcome
{
    bool success = false;
    QString title;
    QString summary;
    QString details; // log lines joined with LF
    bool revert_offered = false;
};
