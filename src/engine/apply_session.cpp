/*
 * Takes one instruction file through loading, checking, running and reverting in a project root.
 * Loading fills _actions and checks them against the files; the report in _drift then settles
 * which list runs, what is told to the user and whether a run is refused. A run repeats that check
 * first and reaches the runner only when the plan is unchanged and nothing stands against it.
 * _moved and _mismatches_as_written are derived from the actions and the check, so they must be
 * renewed or dropped whenever _drift is replaced.
 */
#include "engine/apply_session.h"

#include "engine/backup_file.h"
#include "engine/engine_error.h"
#include "engine/instruction_file.h"

#include <QDir>
#include <QFileInfo>

namespace {

// "the AI read it at 14:01", or on another day with the date.
QString when_read(const DriftCheck::File& file)
{
    // Without a time of reading, the text is named by its id instead.
    if (file.read_at.isNull())
        return QStringLiteral("the text %1 the instruction names").arg(file.base_id);
    // Converted before the dates are compared, since currentDate() is local too; a UTC time near
    // midnight could otherwise count as another day.
    const QDateTime local = file.read_at.toLocalTime();
    const QString time = local.date() == QDate::currentDate() ? local.toString(QStringLiteral("HH:mm"))
                                                              : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return QStringLiteral("the AI read it at %1").arg(time);
}

// A line's text in quotes. Characters that do not show (a CR, a tab, any control
// character) are written as their code points, and so is every character beyond ASCII
// when `spelled` (two texts that look the same but differ, as a composed "é" and an
// "e" with a combining accent).
QString quoted(const std::string& text, bool spelled = false)
{
    QString shown;
    // Goes by code points, not UTF-16 units, so that a character beyond U+FFFF is judged and shown
    // whole rather than as two surrogates.
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        // A tab becomes <U+0009>. U+200B to U+200F are zero-width characters and direction marks,
        // and U+FEFF is the byte order mark.
        if (c < 0x20 || c == 0x7f || (spelled && c > 0x7e) || (c >= 0x200b && c <= 0x200f) || c == 0xfeff)
            shown += QStringLiteral("<U+%1>").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// Whether two different texts show alike: the same once invisible characters are
// dropped and both are in one Unicode form.
bool look_alike(const std::string& a, const std::string& b)
{
    // Form C makes "e" with U+0301 equal to U+00E9. The removal takes out a CR or a zero-width
    // space, but also a tab, so "a", tab, "b" looks like "ab" here.
    const auto visible = [](const std::string& text) {
        QString form = QString::fromStdString(text).normalized(QString::NormalizationForm_C);
        form.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
        return form;
    };
    return a != b && visible(a) == visible(b);
}

} // namespace

// _runner is built from _root because the parameter has been moved from by then. This relies on
// _root being declared before _runner.
ApplySession::ApplySession(QString project_root, const SnapshotStore* store)
    : _root(std::move(project_root)), _store(store), _runner(_root)
{
}

void ApplySession::reset()
{
    _file.clear();
    _actions.clear();
    _drift = DriftCheck::Report();
    _moved.clear();
    _mismatches_as_written.reset();
    _ignored.clear();
    _runner.reset_state();
}

// The reset comes first and the results of reading and checking go into members only afterwards,
// so an EngineError from either leaves the session empty.
void ApplySession::load(const QString& file)
{
    reset();
    QStringList ignored;
    ActionList actions = load_instruction_file(file, &ignored);
    _drift = DriftCheck::check(actions, _root, _store);
    _actions = std::move(actions);
    _keep_moved();
    _ignored = ignored_instructions_message(ignored);
    _file = file;
}

// Follows the same order as load(). `name` is not opened as a file: it only becomes _file, which
// name() shortens and run() hands to the runner.
void ApplySession::load_text(std::string_view text, const QString& name, std::size_t chosen)
{
    reset();
    QStringList ignored;
    ActionList actions = load_instruction_text(text, &ignored, chosen);
    _drift = DriftCheck::check(actions, _root, _store);
    _actions = std::move(actions);
    _keep_moved();
    _ignored = ignored_instructions_message(ignored);
    _file = name;
}

// The actions with moved lines, kept only when a line moved: most checks move none, and
// a copy of every action would cost as much as reading them.
void ApplySession::_keep_moved()
{
    // Has to follow every change of _drift or _actions, since actions_to_run() hands out _moved
    // without looking at the check.
    _moved = _drift.moves_lines(_actions) ? _drift.moved(_actions) : ActionList();
}

QString ApplySession::name() const
{
    return QFileInfo(_file).fileName();
}

// An empty _moved means that no line moved, and then both settings run _actions. The reference is
// to a member, whose contents change with the next load, reset or recheck.
const ActionList& ApplySession::actions_to_run(Numbers numbers) const
{
    return numbers == Numbers::Moved && !_moved.empty() ? _moved : _actions;
}

const std::vector<DriftCheck::Mismatch>& ApplySession::mismatches(Numbers numbers) const
{
    if (numbers == Numbers::Moved)
        return _drift.mismatches_moved;
    // An unset optional means not worked out yet; an empty list is a result and is not worked out
    // again. The answer depends on the files, so recheck() drops it.
    if (!_mismatches_as_written)
        _mismatches_as_written = DriftCheck::expectations(_actions, _root);
    return *_mismatches_as_written;
}

QStringList ApplySession::drift_lines(Numbers numbers, bool unchecked) const
{
    QStringList lines;
    for (const DriftCheck::File& file : _drift.files) {
        switch (file.state) {
        case DriftCheck::State::Moved:
            // The state is the same either way; the wording follows what a run with `numbers` does
            // with the lines.
            lines.append(numbers == Numbers::Moved
                             ? QStringLiteral("%1: lines moved by %2 (the file changed since %3)")
                                   .arg(file.path, DriftCheck::describe_shift(file), when_read(file))
                             : QStringLiteral("%1: run as written, though its lines moved by %2 since %3")
                                   .arg(file.path, DriftCheck::describe_shift(file), when_read(file)));
            break;
        case DriftCheck::State::Kept:
            lines.append(QStringLiteral("%1: lines kept (the file changed since %2, apart from the AI's lines)")
                             .arg(file.path, when_read(file)));
            break;
        case DriftCheck::State::Conflict:
            // run() picks out these lines by the text ": conflict: ", so the wording here and the
            // filter there must change together.
            lines.append(QStringLiteral("%1: conflict: %2 (%3; the AI's %4; changed since: %5)")
                             .arg(file.path, file.reason, when_read(file), DriftCheck::describe(file.ai_lines),
                                  file.user_lines.empty() ? QStringLiteral("the whole file")
                                                          : DriftCheck::describe(file.user_lines)));
            break;
        case DriftCheck::State::NotChecked:
            if (unchecked)
                lines.append(QStringLiteral("%1: not checked: %2").arg(file.path, file.reason));
            break;
        case DriftCheck::State::AsRead:
        case DriftCheck::State::Made:
            break;
        }
    }
    return lines;
}

QStringList ApplySession::mismatch_lines(const std::vector<DriftCheck::Mismatch>& mismatches)
{
    QStringList lines;
    for (const DriftCheck::Mismatch& mismatch : mismatches) {
        const QString where = mismatch.line == mismatch.written
                                  ? QStringLiteral("%1, line %2").arg(mismatch.path).arg(mismatch.line)
                                  : QStringLiteral("%1, line %2 (the AI's line %3)")
                                        .arg(mismatch.path)
                                        .arg(mismatch.line)
                                        .arg(mismatch.written);
        const bool alike = mismatch.found && look_alike(mismatch.expected, *mismatch.found);
        // One arg() call with all four texts fills the places in a single pass, so a "%1" inside a
        // file's line stays as it is. Chained calls would replace it.
        lines.append(QStringLiteral("%1: expected %2, found %3%4")
                         .arg(where, quoted(mismatch.expected, alike),
                              mismatch.found ? quoted(*mismatch.found, alike) : QStringLiteral("no such line"),
                              alike ? QStringLiteral(" (they differ in characters that do not show)") : QString()));
    }
    return lines;
}

namespace {

// Whether two checks of the same actions would run the same: every file in the same
// state, every action at the same line, the same expectations unmet.
bool same_plan(const DriftCheck::Report& a, const DriftCheck::Report& b)
{
    // Comparing the sizes first lets the loop use one index for both lists. Files are matched by
    // position, so another order counts as a change.
    if (a.files.size() != b.files.size() || a.lines != b.lines || a.mismatches_moved.size() != b.mismatches_moved.size())
        return false;
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        if (a.files[i].path != b.files[i].path || a.files[i].state != b.files[i].state ||
            a.files[i].base_id != b.files[i].base_id)
            return false;
    }
    return true;
}

} // namespace

bool ApplySession::recheck()
{
    if (_actions.empty())
        return false;
    DriftCheck::Report now = DriftCheck::check(_actions, _root, _store);
    // Has to come before the move below, while _drift still holds the earlier check.
    const bool changed = !same_plan(now, _drift);
    _drift = std::move(now);
    _keep_moved();
    // Dropped even when the plan is the same, so that the next question is answered from the files
    // as they are now.
    _mismatches_as_written.reset();
    return changed;
}

// The refusals are tried in order and the first that applies is returned, each before the runner
// is called.
RunOutcome ApplySession::run(Numbers numbers, const ChangeRunner::Hooks& hooks)
{
    // recheck() has already stored the new check, so running again at once is not refused here
    // unless the files change once more.
    if (recheck()) {
        QStringList lines = drift_lines(numbers);
        lines.prepend(QStringLiteral("The files changed since their lines were checked; they were checked again:"));
        return {false, QStringLiteral("Execution Refused"),
                QStringLiteral("The files changed since the preview; nothing was changed. Look at it again, then run."),
                lines.join(QLatin1Char('\n')), false};
    }
    // A run as written goes past conflicts; the expectations below can still refuse it.
    if (numbers == Numbers::Moved && _drift.has_conflicts()) {
        return {false, QStringLiteral("Execution Refused"),
                QStringLiteral("The AI's lines meet changes made since it read the files; nothing was changed."),
                drift_lines(numbers).filter(QStringLiteral(": conflict: ")).join(QLatin1Char('\n')), false};
    }
    const std::vector<DriftCheck::Mismatch>& missed = mismatches(numbers);
    if (!missed.empty()) {
        return {false, QStringLiteral("Execution Refused"),
                QStringLiteral("Lines are not as the AI expected; nothing was changed."),
                mismatch_lines(missed).join(QLatin1Char('\n')), false};
    }
    RunOutcome outcome = _runner.run_instructions(actions_to_run(numbers), _file, hooks);
    QStringList drift = drift_lines(numbers);
    // Put in front last, so the details read: ignored instructions, then the changed files, then
    // what the runner reported.
    if (!_ignored.isEmpty())
        drift.prepend(_ignored);
    if (!drift.isEmpty())
        outcome.details = drift.join(QLatin1Char('\n')) + (outcome.details.isEmpty() ? QString() : QStringLiteral("\n")) +
                          outcome.details;
    return outcome;
}

std::optional<ActionList> ApplySession::last_backup() const
{
    const QString backup = _runner.last_backup_file();
    if (backup.isEmpty())
        return std::nullopt;
    // A relative name is taken from the project root, not from the current folder; filePath()
    // leaves an absolute one alone.
    const QString file = QDir(_root).filePath(backup);
    // A backup file deleted since the run counts as nothing to revert, not as an error.
    if (!QFileInfo::exists(file))
        return std::nullopt;
    return BackupFile::read(file);
}

// Reads the backup first to tell the cases apart: none gives no outcome, and an unreadable one
// gives an error outcome instead of an exception. The actions read serve only as that test; the
// runner is given the file's path.
std::optional<RunOutcome> ApplySession::revert(const ChangeRunner::Hooks& hooks)
{
    std::optional<ActionList> actions;
    try {
        actions = last_backup();
    } catch (const EngineError& error) {
        return ChangeRunner::revert_error(error.message());
    }
    if (!actions)
        return std::nullopt;
    return _runner.revert_file(QDir(_root).filePath(_runner.last_backup_file()), hooks);
}
