#include "engine/change_runner.h"

#include "engine/backup_file.h"
#include "engine/engine_error.h"
#include "engine/file_operator.h"
#include "engine/line_file_cache.h"

ChangeRunner::ChangeRunner(QString project_root) : _project_root(std::move(project_root)) {}

ChangeRunner::Log ChangeRunner::_execute(const ActionList& actions, const Hooks& hooks) const
{
    if (hooks.running)
        hooks.running();
    Log log;
    const int count = static_cast<int>(actions.size());
    const auto message_of = [](const std::exception& error) {
        if (dynamic_cast<const std::bad_alloc*>(&error))
            return QStringLiteral("There is not enough memory for this action.");
        const auto* engine_error = dynamic_cast<const EngineError*>(&error);
        return engine_error ? engine_error->message() : QString::fromUtf8(error.what());
    };
    const auto keep_first = [&log](int position) {
        log.lines.resize(position);
        log.reverse_ends.resize(static_cast<std::size_t>(position));
        log.reverse_actions.resize(log.reverse_ends.empty() ? 0 : log.reverse_ends.back());
        log.failed_at.reset();
    };

    // Line edits are kept in memory and written back in one go. If such a write-back
    // fails, nothing of it reached the disk: the run goes back to the first action it
    // held and repeats from there writing every change at once, so the failure lands
    // on exactly the action whose own write fails, as if nothing had been deferred.
    LineFileCache cache;
    bool write_through = false;
    int position = 0;
    for (;;) {
        for (; position < count; ++position) {
            cache.set_position(position);
            try {
                FileOperator operation(actions[static_cast<std::size_t>(position)], _project_root,
                                       write_through ? nullptr : &cache);
                FileOperator::Result result = operation.run();
                log.lines.append(QStringLiteral("\u2713 [%1/%2] %3")
                                     .arg(QString::number(position + 1), QString::number(count), result.message));
                // Kept in the order of execution, each action's own undo order reversed:
                // the backup reverses the whole list.
                std::move(result.reverse.rbegin(), result.reverse.rend(), std::back_inserter(log.reverse_actions));
                log.reverse_ends.push_back(log.reverse_actions.size());
            } catch (const std::exception& error) {
                if (cache.failed_position())
                    break;
                log.lines.append(QStringLiteral("\u2717 [%1/%2] FAILED: %3")
                                     .arg(QString::number(position + 1), QString::number(count), message_of(error)));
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

RunOutcome ChangeRunner::run_instructions(const ActionList& instructions, const QString& json_file_path,
                                          const Hooks& hooks)
{
    if (instructions.empty())
        return {true, QStringLiteral("Nothing to Do"), QStringLiteral("The instruction file was empty."), {}, false};

    Log log = _execute(instructions, hooks);
    RunOutcome outcome;
    if (!log.failed_at) {
        const QString suffix = _live_suffix(hooks);
        outcome = {true, QStringLiteral("Execution Complete"),
                   QStringLiteral("%1 operations finished. %2").arg(QString::number(instructions.size()), suffix), {}, false};
    } else {
        outcome = {false, QStringLiteral("Execution Failed"),
                   QStringLiteral("Error at operation %1.").arg(*log.failed_at + 1), {}, false};
    }
    outcome.details = log.lines.join(QLatin1Char('\n'));

    _last_backup_file.clear();
    if (!log.reverse_actions.empty()) {
        const QString backup = BackupFile::BACKUP_DIR + QLatin1Char('/') + BackupFile::file_name_for(json_file_path);
        try {
            BackupFile::save_backup(_project_root + QLatin1Char('/') + backup, log.reverse_actions);
            _last_backup_file = backup;
        } catch (const EngineError& error) {
            // The changes are made; say plainly that they can't be rolled back from here.
            outcome.details += QStringLiteral("\nRoll-back unavailable: the backup file could not be written (%1).")
                                   .arg(error.message());
        }
    }
    outcome.revert_offered = !_last_backup_file.isEmpty();
    return outcome;
}

RunOutcome ChangeRunner::run_revert(const ActionList& instructions, const Hooks& hooks)
{
    const Log log = _execute(instructions, hooks);
    RunOutcome outcome;
    if (!log.failed_at) {
        outcome = {true, QStringLiteral("Revert Complete"), QStringLiteral("Operations undone. %1").arg(_live_suffix(hooks)), {}, false};
    } else {
        outcome = {false, QStringLiteral("Revert Failed"), QStringLiteral("Could not fully revert."), {}, false};
    }
    outcome.details = log.lines.join(QLatin1Char('\n'));
    return outcome;
}

RunOutcome ChangeRunner::revert_file(const QString& backup_file, const Hooks& hooks)
{
    ActionList actions;
    try {
        actions = BackupFile::read(backup_file);
    } catch (const EngineError& error) {
        return revert_error(error.message());
    }
    return run_revert(actions, hooks);
}

RunOutcome ChangeRunner::revert_error(const QString& message)
{
    return {false, QStringLiteral("Revert Error"), QStringLiteral("Could not read the backup file to undo changes."),
            QStringLiteral("Details: %1").arg(message), false};
}
