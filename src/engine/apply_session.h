#pragma once

#include "engine/action.h"
#include "engine/change_runner.h"
#include "engine/drift_check.h"
#include "engine/instruction_file.h"
#include "engine/run_outcome.h"

#include <QString>
#include <QStringList>

class SnapshotStore;

// The apply flow without widgets, as the main window and `zozir` both drive it: load
// an instruction file, check its line numbers against what the AI read, list what will
// run, run it (with the numbers carried over, or as written), and revert the last run.
class ApplySession
{
public:
    enum class Numbers { Moved, AsWritten };

    // `store`, when given, holds what the AI read; it must outlive the session.
    explicit ApplySession(QString project_root, const SnapshotStore* store = nullptr);

    // Reads, expands and checks `file`. Throws EngineError with the load's message; the
    // session then holds nothing.
    void load(const QString& file);
    // The same with the instruction file (or a whole answer holding it) as text, shown
    // as `name`; of several in an answer, the one `chosen`. Runs keep their backup by
    // that name.
    void load_text(std::string_view text, const QString& name, std::size_t chosen = NOT_CHOSEN);
    // Forgets the loaded file and the last backup.
    void reset();

    bool loaded() const { return !_actions.empty(); }
    const QString& file() const { return _file; }
    QString name() const;
    // The actions as the AI wrote them, and the check of their lines.
    const ActionList& actions() const { return _actions; }
    const DriftCheck::Report& drift() const { return _drift; }
    // Finds the line actions that would fail, for the preview (see DriftCheck).
    void find_failures() { DriftCheck::find_failures(_drift, _actions, _root); }
    // What the loaded file asked for that the format does not know ("1 instruction was
    // ignored: ..."); empty when nothing was ignored.
    const QString& ignored() const { return _ignored; }
    // The actions a run with `numbers` runs.
    const ActionList& actions_to_run(Numbers numbers) const;

    // Whether the user is to be asked before a run: lines move, or a file conflicts.
    bool asks() const { return _drift.has_moves() || _drift.has_conflicts(); }
    // The expectations the actions of a run with `numbers` do not meet.
    const std::vector<DriftCheck::Mismatch>& mismatches(Numbers numbers) const;

    // Checks the lines again against the files as they are now, and keeps that check;
    // true when a run would now do something else than the check before said (the
    // user is to see it and be asked again).
    bool recheck();

    // Runs the loaded actions. The lines are checked again first, at the moment of the
    // run: a run whose check changed since the last one (see recheck()), a run of moved
    // lines where a file conflicts, and a run whose lines are not as expected are
    // refused, changing nothing. The outcome's details begin with what the check found
    // for each file that changed.
    RunOutcome run(Numbers numbers, const ChangeRunner::Hooks& hooks = {});
    // The reverse actions of the last run's backup; nothing when there is none to revert.
    // Throws EngineError when it cannot be read.
    std::optional<ActionList> last_backup() const;
    // Reverts the last run; nothing (no outcome) when there is no backup to revert.
    std::optional<RunOutcome> revert(const ChangeRunner::Hooks& hooks = {});
    const QString& last_backup_file() const { return _runner.last_backup_file(); }
    ChangeRunner& runner() { return _runner; }

    // One line for each file that changed since the AI read it (its lines moved, or
    // conflict), as the results log and `zozir` print them; with `unchecked`, for each
    // file that could not be checked too.
    QStringList drift_lines(Numbers numbers, bool unchecked = false) const;
    // One line for each expectation not met.
    static QStringList mismatch_lines(const std::vector<DriftCheck::Mismatch>& mismatches);

private:
    void _keep_moved();

    QString _root;
    const SnapshotStore* _store;
    ChangeRunner _runner;
    QString _file;
    ActionList _actions;
    DriftCheck::Report _drift;
    ActionList _moved; // the actions on their moved lines; empty when none moved
    QString _ignored;
    mutable std::optional<std::vector<DriftCheck::Mismatch>> _mismatches_as_written; // worked out when asked for
};
