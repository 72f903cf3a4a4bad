#pragma once

#include "engine/action.h"

#include <QString>

#include <optional>
#include <utility>

// How a run ended, as the results panel shows it.
struct RunOutcome
{
    RunOutcome() = default;
    RunOutcome(bool success_, QString title_, QString summary_, QString details_, bool revert_offered_)
        : success(success_), title(std::move(title_)), summary(std::move(summary_)), details(std::move(details_)),
          revert_offered(revert_offered_)
    {
    }

    bool success = false;
    QString title;
    QString summary;
    QString details; // log lines joined with LF
    bool revert_offered = false;

    // For the report back to the AI: how far a normal run got, and what stopped it.
    struct Failure
    {
        int position = 0; // counted from 1
        Action action;
        QString message;
    };
    int completed = 0;
    int total = 0;
    // A revert refused because the files changed since the run where it would change
    // them: nothing was changed.
    bool revert_refused = false;
    std::optional<Failure> failure;
};
