#pragma once

#include "engine/action.h"
#include "engine/run_journal.h"
#include "engine/run_outcome.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>

// Runs lists of actions against one project: a normal run of an instruction file,
// which leaves a backup of reverse actions behind, and a revert run of a backup.
// Holds no widgets; the main window and the `zozir` command both drive it.
class ChangeRunner
{
public:
    struct Hooks
    {
        // Called once before the first action, so a window can draw its running state.
        std::function<void()> running;
        // Called when every action completed, once the backup is written and the
        // journal gone; refreshes shared code and returns
        // whether live sharing is on. Without it, live sharing counts as off.
        std::function<bool()> completed;
    };

    explicit ChangeRunner(QString project_root);

    // A normal run of `instructions`, loaded from `json_file_path`.
    RunOutcome run_instructions(const ActionList& instructions, const QString& json_file_path,
                                const Hooks& hooks = {});
    // A revert run of reverse actions read back from the backup file `source`. It keeps
    // a journal ("<source's name>.reverting" in the backup folder) until it completes; a
    // revert of the same file cut short before is undone first.
    RunOutcome run_revert(const ActionList& instructions, const QString& source, const Hooks& hooks = {});
    static inline const QString REVERTING_SUFFIX = QStringLiteral(".reverting");

    // Reads `backup_file` and runs it as a revert; "Revert Error" when it can't be used.
    // A journal (".journal") left by an interrupted run is undone as far as its run got.
    // A backup's lines are checked against the files as the run left them (Checked):
    // the user's later edits are carried over, and where they meet the run's lines the
    // revert is refused ("Revert Refused"), changing nothing. A backup reverted already
    // changes nothing ("Nothing to Revert").
    enum class RevertLines { Checked, AsWritten };
    RunOutcome revert_file(const QString& backup_file, const Hooks& hooks = {}, RevertLines lines = RevertLines::Checked);
    RunOutcome revert_journal(const QString& journal_file, const Hooks& hooks = {});
    // The outcome for a backup file that can't be read, with the reader's message.
    static RunOutcome revert_error(const QString& message);

    // Removes what runs killed in the middle of a write left (unlocked temporary
    // files), wherever the journals in the backup folder say they acted. The journals
    // stay, to be reverted.
    void remove_leftover_temp_files() const;

    // The backup file of the latest normal run, relative to the project root; empty when unset.
    const QString& last_backup_file() const { return _last_backup_file; }
    void reset_state() { _last_backup_file.clear(); }

    const QString& project_root() const { return _project_root; }

private:
    struct Log
    {
        QStringList lines;
        ActionList reverse_actions;
        std::vector<std::size_t> reverse_ends; // where each completed action's reverse actions end
        std::optional<int> failed_at; // position counted from 0
        QString failure;              // its message
    };
    struct Undone
    {
        QStringList done; // messages of the reverse actions run
        QString failure;
    };
    Log _execute(const ActionList& actions, const Hooks& hooks, RunJournal* journal) const;
    static RunJournal::Record _start_record(const ActionList& actions);
    QString _reverting_journal(const QString& source) const;
    std::unique_ptr<RunJournal> _start_revert(const QString& source, RunJournal::Record start, QStringList& log) const;
    void _finish_cut_short_revert(const QString& source, QStringList& log) const;
    ActionList _checked_reverse_actions(const ActionList& actions, const QString& backup_file, QStringList& notes,
                                        std::optional<RunOutcome>& refused) const;
    void _keep_result(const ActionList& actions, int completed, const QString& backup_file, RunOutcome& outcome) const;
    bool _reverted_already(const ActionList& actions, const std::map<QString, std::optional<QByteArray>>& files) const;
    Undone _undo_records(const std::vector<RunJournal::Record>& records, RunJournal* journal) const;
    RunOutcome _revert_outcome(const QStringList& lines, bool success, const Hooks& hooks) const;
    QString _backup_folder() const;
    static QString _journal_copy(const RunJournal::Record& record, const class ProjectPath& place,
                                 const QString& canonical_root);
    static bool _journal_change_took_place(const RunJournal::Record& record, const class ProjectPath& place,
                                           const QString& canonical_root);
    // Removes unlocked temporary files beside the entries `record` names.
    static void _clean_around(const RunJournal::Record& record, const QString& canonical_root, std::set<QString>& cleaned);
    QString _live_suffix(const Hooks& hooks) const;

    QString _project_root;
    QString _last_backup_file;
};
