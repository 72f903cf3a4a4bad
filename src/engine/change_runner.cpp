#include "engine/change_runner.h"

#include "engine/backup_file.h"
#include "engine/drift_check.h"
#include "engine/run_result.h"
#include "engine/engine_error.h"
#include "engine/file_operator.h"
#include "engine/line_simulation.h"
#include "engine/line_file_cache.h"
#include "engine/project_path.h"
#include "engine/run_journal.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringBuilder>

#include <set>

namespace {

QString message_of(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("There is not enough memory for this action.");
    const auto* engine_error = dynamic_cast<const EngineError*>(&error);
    return engine_error ? engine_error->message() : QString::fromUtf8(error.what());
}

// Put together at once, in a string of the right size: a run writes one per action.
QString log_line(bool done, int position, int count, const QString& text)
{
    return (done ? QStringLiteral("\u2713 [") : QStringLiteral("\u2717 [")) % QString::number(position) % QLatin1Char('/') %
           QString::number(count) % (done ? QLatin1String("] ") : QLatin1String("] FAILED: ")) % text;
}

} // namespace

ChangeRunner::ChangeRunner(QString project_root) : _project_root(std::move(project_root)) {}

ChangeRunner::Log ChangeRunner::_execute(const ActionList& actions, const Hooks& hooks, RunJournal* journal) const
{
    if (hooks.running)
        hooks.running();
    Log log;
    const int count = static_cast<int>(actions.size());
    log.lines.reserve(count);
    log.reverse_actions.reserve(actions.size());
    log.reverse_ends.reserve(actions.size());
    const auto keep_first = [&log](int position) {
        log.lines.resize(position);
        log.reverse_ends.resize(static_cast<std::size_t>(position));
        log.reverse_actions.resize(log.reverse_ends.empty() ? 0 : log.reverse_ends.back());
        log.failed_at.reset();
        log.failure.clear();
    };

    // Line edits are kept in memory and written back in one go. If such a write-back
    // fails, nothing of it reached the disk: the run goes back to the first action it
    // held and repeats from there writing every change at once, so the failure lands
    // on exactly the action whose own write fails, as if nothing had been deferred.
    LineFileCache cache(journal);
    bool write_through = false;
    int position = 0;
    for (;;) {
        for (; position < count; ++position) {
            cache.set_position(position);
            try {
                FileOperator operation(actions[static_cast<std::size_t>(position)], _project_root,
                                       write_through ? nullptr : &cache, journal);
                FileOperator::Result result = operation.run();
                log.lines.append(log_line(true, position + 1, count, result.message));
                // Kept in the order of execution, each action's own undo order reversed:
                // the backup reverses the whole list.
                std::move(result.reverse.rbegin(), result.reverse.rend(), std::back_inserter(log.reverse_actions));
                log.reverse_ends.push_back(log.reverse_actions.size());
            } catch (const std::exception& error) {
                if (cache.failed_position())
                    break;
                log.failure = message_of(error);
                log.lines.append(log_line(false, position + 1, count, log.failure));
                log.failed_at = position;
                break;
            }
        }
        if (!cache.failed_position()) {
            try {
                cache.flush();
            } catch (const std::exception&) {
                // failed_position() now tells which action's change was lost.
            }
        }
        const std::optional<int> lost = cache.take_failed_position();
        if (!lost)
            return log;
        keep_first(*lost);
        position = *lost;
        write_through = true;
    }
}

QString ChangeRunner::_live_suffix(const Hooks& hooks) const
{
    const bool live = hooks.completed ? hooks.completed() : false;
    return live ? QStringLiteral("Live code updated.") : QStringLiteral("Live sync is off.");
}

// The backup folder is taken against the project root like an action's path, so a
// link cannot carry the backup, or the journal, out of the project.
QString ChangeRunner::_backup_folder() const
{
    const QString canonical_root = QFileInfo(_project_root).canonicalFilePath();
    if (canonical_root.isEmpty())
        throw EngineError(text_file::system_error(ENOENT, _project_root));
    const ProjectPath place(canonical_root, BackupFile::BACKUP_DIR + QStringLiteral("/x"));
    return QFileInfo(place.entry()).absolutePath();
}

RunOutcome ChangeRunner::run_instructions(const ActionList& instructions, const QString& json_file_path,
                                          const Hooks& hooks)
{
    if (instructions.empty())
        return {true, QStringLiteral("Nothing to Do"), QStringLiteral("The instruction file was empty."), {}, false};

    const QString backup_name = BackupFile::file_name_for(json_file_path);
    QString folder;
    try {
        folder = _backup_folder();
    } catch (const EngineError& error) {
        // Nothing may change while no backup can be kept.
        _last_backup_file.clear();
        return {false, QStringLiteral("Execution Failed"), QStringLiteral("Error at operation 1."),
                log_line(false, 1, int(instructions.size()), error.message()), false};
    }
    const QString journal_name = RunJournal::file_name_for(
        backup_name, [&folder](const QString& name) { return QFileInfo::exists(folder + QLatin1Char('/') + name); });
    RunJournal journal(_project_root, folder + QLatin1Char('/') + journal_name,
                       BackupFile::BACKUP_DIR + QLatin1Char('/') + journal_name);
    // The run is on record before it writes anything: a kill at any moment, even in
    // its first write, leaves a journal that says where to clean up.
    try {
        journal.record(_start_record(instructions));
    } catch (const EngineError& error) {
        _last_backup_file.clear();
        return {false, QStringLiteral("Execution Failed"), QStringLiteral("Error at operation 1."),
                log_line(false, 1, int(instructions.size()), error.message()), false};
    }

    Log log = _execute(instructions, hooks, &journal);
    RunOutcome outcome;
    if (!log.failed_at) {
        outcome = {true, QStringLiteral("Execution Complete"), {}, {}, false};
    } else {
        outcome = {false, QStringLiteral("Execution Failed"),
                   QStringLiteral("Error at operation %1.").arg(*log.failed_at + 1), {}, false};
    }
    outcome.details = log.lines.join(QLatin1Char('\n'));
    outcome.total = int(instructions.size());
    outcome.completed = int(log.reverse_ends.size());
    if (log.failed_at)
        outcome.failure = RunOutcome::Failure{*log.failed_at + 1, instructions[std::size_t(*log.failed_at)], log.failure};

    _last_backup_file.clear();
    if (log.reverse_actions.empty()) {
        journal.remove();
    } else {
        const QString backup = BackupFile::BACKUP_DIR + QLatin1Char('/') + backup_name;
        try {
            // The older backup of the name goes aside first; what the run left is kept
            // before the backup that refers to it, so that a kill in between leaves no
            // backup without it (the journal still undoes the run then).
            BackupFile::move_aside(folder + QLatin1Char('/') + backup_name);
            _keep_result(instructions, int(log.reverse_ends.size()), folder + QLatin1Char('/') + backup_name, outcome);
            BackupFile::save_backup(folder + QLatin1Char('/') + backup_name, log.reverse_actions);
            _last_backup_file = backup;
            journal.remove();
        } catch (const EngineError& error) {
            // The changes are made; the journal still knows how to undo them.
            outcome.details += QStringLiteral("\nRoll-back unavailable here: the backup file could not be written (%1).")
                                   .arg(error.message());
            if (journal.written()) {
                outcome.details += QStringLiteral(" To undo the run, use: zozir revert %1").arg(journal.shown_file());
            }
        }
    }
    // Live sharing reads the project after the journal is gone, so it never shares it.
    if (!log.failed_at) {
        outcome.summary = QStringLiteral("%1 operations finished. %2")
                              .arg(QString::number(instructions.size()), _live_suffix(hooks));
    }
    outcome.revert_offered = !_last_backup_file.isEmpty();
    return outcome;
}

// What the run left in the files its line actions changed, for a revert to tell the
// user's later edits from the run's changes. Without it a revert of this run asks to
// be run as written.
void ChangeRunner::_keep_result(const ActionList& actions, int completed, const QString& backup_file,
                                RunOutcome& outcome) const
{
    QStringList paths;
    for (int i = 0; i < completed && i < int(actions.size()); ++i) {
        const Action& action = actions[std::size_t(i)];
        if (action.mode.present() && action.mode.value == "line" && action.path.present()) {
            const QString path = ProjectPath::normalize(QString::fromStdString(action.path.value));
            if (!paths.contains(path))
                paths.append(path);
        }
    }
    if (paths.isEmpty())
        return;
    try {
        RunResult::save(_project_root, backup_file, paths);
    } catch (const EngineError& error) {
        outcome.details += QStringLiteral("\nThe files as the run left them could not be kept (%1): a revert will ask to "
                                          "run as written.")
                               .arg(error.message());
    }
}

// Whether the files the run's lines changed are already as its revert makes them (a
// revert that finished its work and was killed before it said so): each file that the
// run changed is as its reverse actions make the bytes it left.
bool ChangeRunner::_reverted_already(const ActionList& actions, const RunResult::Files& files) const
{
    std::map<QString, ActionList> by_file;
    for (const Action& action : actions) {
        if (action.mode.present() && action.mode.value == "line" && action.path.present())
            by_file[ProjectPath::normalize(QString::fromStdString(action.path.value))].push_back(action);
    }
    const QString canonical_root = QFileInfo(_project_root).canonicalFilePath();
    bool changed_any = false;
    try {
        for (const auto& [path, reverse] : by_file) {
            const auto left = files.find(path);
            if (left == files.end() || !left->second)
                return false;
            LineSimulation before(*left->second);
            for (const Action& action : reverse)
                before.run(action);
            const QByteArray undone = before.bytes();
            if (undone == *left->second)
                continue; // the run left this file as it was: it tells nothing
            const ProjectPath place(canonical_root, path);
            if (!place.target_exists() ||
                QByteArray::fromStdString(text_file::read_bytes(place.target(), place.shown())) != undone)
                return false;
            changed_any = true;
        }
    } catch (const EngineError&) {
        return false;
    }
    return changed_any;
}

// The paths a run will act on, for the record that opens its journal.
RunJournal::Record ChangeRunner::_start_record(const ActionList& actions)
{
    RunJournal::Record start{"run", {}, {}, {}, {}, {}, {}, {}};
    std::set<std::string> paths;
    for (const Action& action : actions) {
        if (action.path.present() && paths.insert(action.path.value).second)
            start.paths.push_back(action.path.value);
    }
    return start;
}

QString ChangeRunner::_reverting_journal(const QString& source) const
{
    return _backup_folder() + QLatin1Char('/') + QFileInfo(source).fileName() + REVERTING_SUFFIX;
}

// A revert writes a journal of its own, like a normal run. One cut short (killed, or
// stopped by a failure) leaves it behind; the next revert of the same file undoes that
// part first, so it always starts from the tree the run left and ends where the project
// was before the run. Returns the open journal, or throws EngineError.
std::unique_ptr<RunJournal> ChangeRunner::_start_revert(const QString& source, RunJournal::Record start,
                                                        QStringList& log) const
{
    _finish_cut_short_revert(source, log);
    const QString file = _reverting_journal(source);
    const QString shown = BackupFile::BACKUP_DIR + QLatin1Char('/') + QFileInfo(file).fileName();
    auto journal = std::make_unique<RunJournal>(_project_root, file, shown);
    journal->record(start);
    return journal;
}

// An earlier revert of `source` cut short is undone, so that what follows starts from
// the tree the run left. Throws EngineError.
void ChangeRunner::_finish_cut_short_revert(const QString& source, QStringList& log) const
{
    const QString file = _reverting_journal(source);
    const QString shown = BackupFile::BACKUP_DIR + QLatin1Char('/') + QFileInfo(file).fileName();
    if (QFileInfo::exists(file)) {
        const Undone undone = _undo_records(RunJournal::read(file), nullptr);
        if (!undone.failure.isEmpty()) {
            throw EngineError(QStringLiteral("An earlier revert of %1 was cut short, and what it did could not be "
                                             "undone: %2")
                                  .arg(QFileInfo(source).fileName(), undone.failure));
        }
        if (!QFile::remove(file))
            throw EngineError(QStringLiteral("Cannot remove %1.").arg(shown));
        log.append(QStringLiteral("An earlier revert of %1 was cut short; what it did was undone first.")
                       .arg(QFileInfo(source).fileName()));
    }
}

RunOutcome ChangeRunner::_revert_outcome(const QStringList& lines, bool success, const Hooks& hooks) const
{
    if (success) {
        return {true, QStringLiteral("Revert Complete"), QStringLiteral("Operations undone. %1").arg(_live_suffix(hooks)),
                lines.join(QLatin1Char('\n')), false};
    }
    return {false, QStringLiteral("Revert Failed"), QStringLiteral("Could not fully revert."),
            lines.join(QLatin1Char('\n')), false};
}

RunOutcome ChangeRunner::run_revert(const ActionList& instructions, const QString& source, const Hooks& hooks)
{
    QStringList notes;
    std::unique_ptr<RunJournal> journal;
    try {
        journal = _start_revert(source, _start_record(instructions), notes);
    } catch (const EngineError& error) {
        return _revert_outcome({log_line(false, 1, std::max(1, int(instructions.size())), error.message())}, false, hooks);
    }
    const Log log = _execute(instructions, hooks, journal.get());
    // Kept only while it has something to undo: a revert that failed at its first
    // action changed nothing.
    if (!log.failed_at || *log.failed_at == 0)
        journal->remove();
    return _revert_outcome(notes + log.lines, !log.failed_at, hooks);
}

RunOutcome ChangeRunner::revert_file(const QString& backup_file, const Hooks& hooks, RevertLines lines)
{
    if (backup_file.endsWith(RunJournal::SUFFIX))
        return revert_journal(backup_file, hooks);
    ActionList actions;
    try {
        actions = BackupFile::read(backup_file);
    } catch (const EngineError& error) {
        return revert_error(error.message());
    }
    if (RunResult::reverted(backup_file)) {
        return {true, QStringLiteral("Nothing to Revert"),
                QStringLiteral("This run was reverted already; nothing was changed."), {}, false};
    }
    QStringList notes;
    try {
        _finish_cut_short_revert(backup_file, notes);
    } catch (const EngineError& error) {
        return _revert_outcome({log_line(false, 1, std::max(1, int(actions.size())), error.message())}, false, hooks);
    }
    ActionList to_run = actions;
    if (lines == RevertLines::Checked) {
        std::optional<RunOutcome> refused;
        to_run = _checked_reverse_actions(actions, backup_file, notes, refused);
        if (refused)
            return *refused;
    }
    RunOutcome outcome = run_revert(to_run, backup_file, hooks);
    if (!notes.isEmpty())
        outcome.details = notes.join(QLatin1Char('\n')) + (outcome.details.isEmpty() ? QString() : QStringLiteral("\n")) +
                          outcome.details;
    if (outcome.success)
        RunResult::mark_reverted(backup_file);
    return outcome;
}

// The reverse actions of a backup with their lines carried over where the user changed
// the files since the run, by the same check as a run's against what the AI read: the
// base is the file as the run left it. Where the user's changes meet the run's lines
// (or the base is gone), `refused` says why and nothing is to run.
ActionList ChangeRunner::_checked_reverse_actions(const ActionList& actions, const QString& backup_file,
                                                  QStringList& notes, std::optional<RunOutcome>& refused) const
{
    const bool has_lines = std::any_of(actions.begin(), actions.end(), [](const Action& action) {
        return action.mode.present() && action.mode.value == "line";
    });
    if (!has_lines)
        return actions;
    const auto refuse = [&refused](const QString& summary, const QStringList& details) {
        // The roll-back stays offered: the user may undo their edit and try again.
        refused = RunOutcome(false, QStringLiteral("Revert Refused"), summary, details.join(QLatin1Char('\n')), true);
        refused->revert_refused = true;
        return ActionList();
    };
    std::optional<RunResult::Files> files;
    try {
        files = RunResult::load(backup_file);
    } catch (const EngineError& error) {
        return refuse(QStringLiteral("What the run left cannot be read; nothing was changed."), {error.message()});
    }
    if (!files) {
        return refuse(QStringLiteral("This backup was made before runs kept what they left, so changes made since "
                                     "cannot be told apart; nothing was changed."),
                      {QStringLiteral("To revert it as it stands, run: zozir revert --as-written %1")
                           .arg(BackupFile::BACKUP_DIR + QLatin1Char('/') + QFileInfo(backup_file).fileName())});
    }
    if (_reverted_already(actions, *files)) {
        RunResult::mark_reverted(backup_file);
        refused = RunOutcome(true, QStringLiteral("Nothing to Revert"),
                             QStringLiteral("This run was reverted already; nothing was changed."), {}, false);
        return {};
    }
    DriftCheck::Bases bases;
    bases.enabled = true;
    bases.find = [&files](const QString& path, const QString&) -> std::optional<SnapshotStore::Base> {
        const auto found = files->find(path);
        if (found == files->end())
            return std::nullopt;
        SnapshotStore::Base base{QStringLiteral("the run"), {}, {}, found->second.value_or(QByteArray()), false,
                                 !found->second};
        return base;
    };
    const DriftCheck::Report report = DriftCheck::check(actions, _project_root, bases);
    QStringList conflicts;
    for (const DriftCheck::File& file : report.files) {
        if (file.state == DriftCheck::State::Conflict) {
            conflicts.append(QStringLiteral("%1: you changed it since the run where the revert would change it (%2)")
                                 .arg(file.path, file.user_lines.empty() ? QStringLiteral("the whole file")
                                                                         : DriftCheck::describe(file.user_lines)));
        } else if (file.state == DriftCheck::State::Moved) {
            notes.append(QStringLiteral("%1: lines moved by %2 since the run").arg(file.path, DriftCheck::describe_shift(file)));
        } else if (file.state == DriftCheck::State::Kept) {
            notes.append(QStringLiteral("%1: lines kept (changed since the run, apart from its lines)").arg(file.path));
        }
    }
    if (!conflicts.isEmpty()) {
        return refuse(QStringLiteral("The files changed since the run where the revert would change them; nothing was "
                                     "changed."),
                      conflicts);
    }
    return report.moved(actions);
}

RunOutcome ChangeRunner::revert_error(const QString& message)
{
    return {false, QStringLiteral("Revert Error"), QStringLiteral("Could not read the backup file to undo changes."),
            QStringLiteral("Details: %1").arg(message), false};
}

// Undoes a journal's changes, newest record first. Each record's check tells whether its
// change took place; only changes that did are undone, so running this again after it
// was cut short carries on where it stopped.
ChangeRunner::Undone ChangeRunner::_undo_records(const std::vector<RunJournal::Record>& records,
                                                 RunJournal* journal) const
{
    Undone undone;
    const QString canonical_root = QFileInfo(_project_root).canonicalFilePath();
    if (canonical_root.isEmpty()) {
        undone.failure = text_file::system_error(ENOENT, _project_root);
        return undone;
    }
    std::set<QString> cleaned;
    for (auto record = records.rbegin(); record != records.rend() && undone.failure.isEmpty(); ++record) {
        try {
            _clean_around(*record, canonical_root, cleaned);
            if (record->check == "run")
                continue;
            const ProjectPath place(canonical_root, QString::fromStdString(record->path));
            if (!_journal_change_took_place(*record, place, canonical_root))
                continue;
            LineFileCache cache(journal);
            for (const Action& action : record->undo)
                undone.done.append(FileOperator(action, _project_root, &cache, journal).run().message);
            cache.flush();
        } catch (const std::exception& error) {
            undone.failure = message_of(error);
        }
    }
    return undone;
}

// Undoes an interrupted run from its journal, as far as the run got.
RunOutcome ChangeRunner::revert_journal(const QString& journal_file, const Hooks& hooks)
{
    std::vector<RunJournal::Record> records;
    try {
        records = RunJournal::read(journal_file);
    } catch (const EngineError& error) {
        return revert_error(error.message());
    }
    RunJournal::Record start{"run", {}, {}, {}, {}, {}, {}, {}};
    std::set<std::string> paths;
    for (const RunJournal::Record& record : records) {
        for (const std::string& path : record.paths)
            if (paths.insert(path).second)
                start.paths.push_back(path);
        if (!record.path.empty() && paths.insert(record.path).second)
            start.paths.push_back(record.path);
    }
    QStringList notes;
    std::unique_ptr<RunJournal> journal;
    try {
        journal = _start_revert(journal_file, start, notes);
    } catch (const EngineError& error) {
        return _revert_outcome({log_line(false, 1, 1, error.message())}, false, hooks);
    }
    if (hooks.running)
        hooks.running();

    const Undone undone = _undo_records(records, journal.get());
    const int count = int(undone.done.size()) + (undone.failure.isEmpty() ? 0 : 1);
    QStringList lines = notes;
    for (int i = 0; i < undone.done.size(); ++i)
        lines.append(log_line(true, i + 1, count, undone.done[i]));
    if (!undone.failure.isEmpty()) {
        if (undone.done.isEmpty())
            journal->remove();
        lines.append(log_line(false, count, count, undone.failure));
        return _revert_outcome(lines, false, hooks);
    }
    // The revert's own journal goes first: without it, a journal left by a kill in
    // between only finds every change undone already.
    journal->remove();
    QFile::remove(journal_file);
    return _revert_outcome(lines, true, hooks);
}

// What an interrupted write left beside an entry, or in it when it is a folder to be
// removed again. A path that leads nowhere usable has nothing to clean.
void ChangeRunner::_clean_around(const RunJournal::Record& record, const QString& canonical_root,
                                 std::set<QString>& cleaned)
{
    std::vector<std::string> paths = record.paths;
    if (record.check != "run")
        paths.push_back(record.path);
    for (const std::string& path : paths) {
        try {
            const ProjectPath place(canonical_root, QString::fromStdString(path));
            for (const QString& folder : {QFileInfo(place.entry()).absolutePath(), place.entry()}) {
                if (QFileInfo(folder).isDir() && cleaned.insert(folder).second)
                    text_file::remove_stale_temp_files(folder);
            }
        } catch (const EngineError&) {
        }
    }
}

void ChangeRunner::remove_leftover_temp_files() const
{
    const QString canonical_root = QFileInfo(_project_root).canonicalFilePath();
    const QDir folder(QDir(_project_root).filePath(BackupFile::BACKUP_DIR));
    if (canonical_root.isEmpty() || !folder.exists())
        return;
    std::set<QString> cleaned;
    const QStringList journals = {QLatin1Char('*') + RunJournal::SUFFIX, QLatin1Char('*') + REVERTING_SUFFIX};
    for (const QString& name : folder.entryList(journals, QDir::Files | QDir::Hidden)) {
        try {
            for (const RunJournal::Record& record : RunJournal::read(folder.filePath(name)))
                _clean_around(record, canonical_root, cleaned);
        } catch (const EngineError&) {
            // A journal that cannot be read names nothing to clean.
        }
    }
}

// The copy of a file's old bytes that a record names, as an in-place write makes it:
// beside the file, under the copy prefix. A journal is read from the disk like any
// other input: a copy named anywhere else is refused, never read or removed.
QString ChangeRunner::_journal_copy(const RunJournal::Record& record, const ProjectPath& place, const QString& canonical_root)
{
    const QString named = QString::fromStdString(record.copy);
    const auto refuse = [&named]() -> QString {
        throw EngineError(QStringLiteral("The journal names '%1' as a copy of a file's old bytes, which no run makes; "
                                         "nothing was changed.")
                              .arg(named));
    };
    if (named.contains(QChar(0)))
        return refuse();
    QString shown;
    try {
        shown = ProjectPath(canonical_root, named).shown();
    } catch (const EngineError&) {
        return refuse();
    }
    const QFileInfo copy(shown);
    const QFileInfo file(place.shown());
    if (!copy.fileName().startsWith(text_file::COPY_PREFIX_TEXT) || copy.path() != file.path())
        return refuse();
    return QDir(canonical_root).filePath(shown);
}

// Whether the change a record announced reached the disk. A file that an in-place
// write left half-written is first given back its old bytes from the copy.
bool ChangeRunner::_journal_change_took_place(const RunJournal::Record& record, const ProjectPath& place,
                                              const QString& canonical_root)
{
    if (record.check == "exists")
        return place.entry_exists();
    if (record.check == "missing")
        return !place.entry_exists();
    if (record.check != "content")
        throw EngineError(QStringLiteral("The journal holds a record that is not one of a run."));
    const QString copy = record.copy.empty() ? QString() : _journal_copy(record, place, canonical_root);
    const std::string hash = place.target_exists() ? RunJournal::content_hash(text_file::read_bytes(place.target(), place.shown()))
                                                   : std::string();
    if (hash == record.new_hash) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        return true;
    }
    if (hash == record.old_hash) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        return false;
    }
    if (!copy.isEmpty() && QFileInfo::exists(copy)) {
        const std::string old = text_file::read_bytes(copy, QFileInfo(copy).fileName());
        if (RunJournal::content_hash(old) == record.old_hash) {
            text_file::write_bytes_atomic(place.target(), old, place.shown());
            QFile::remove(copy);
            return false;
        }
    }
    throw EngineError(QStringLiteral("'%1' changed after the interrupted run; it was left as it is.").arg(place.shown()));
}
