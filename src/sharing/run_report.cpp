/*
 * Builds the report line by line: a header, what happened, and the fixed closing request. A run
 * takes one of three branches: refused before it began, complete, or failed at one action. Only a
 * failed line action with a path goes on to _lines_around, which reads the file as it is now. When
 * the lines cannot be quoted, that method returns one sentence with the reason, so the rest of the
 * report still goes out.
 */
#include "sharing/run_report.h"

#include "engine/engine_error.h"
#include "engine/project_path.h"
#include "engine/text_file.h"
#include "sharing/path_visibility.h"
#include "sharing/secret_scanner.h"
#include "sharing/utf8_lines.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// A file larger than this is not read for a report: its lines around one would be
// worth little against the time.
constexpr qint64 MAX_READ = qint64(64) << 20;

QString header(const QString& file_name)
{
    return QStringLiteral("Report from Vantor Zozir on %1:").arg(file_name);
}

} // namespace

QString RunReport::of_load(const QString& file_name, const QString& message)
{
    return QStringList{header(file_name), QStringLiteral("It could not be loaded, so nothing ran."),
                       QStringLiteral("Error: %1").arg(message), CLOSING}
        .join(QLatin1Char('\n'));
}

QString RunReport::of_run(const QString& file_name, const RunOutcome& outcome, const QString& project_root,
                          const QString& ignored)
{
    QStringList lines{header(file_name)};
    // The text in ignored comes without a full stop, so one is added here.
    if (!ignored.isEmpty())
        lines.append(ignored + QLatin1Char('.'));
    if (outcome.total == 0) {
        // Refused before anything ran: the outcome's details say where and why.
        lines.append(QStringLiteral("%1: %2 Nothing ran.").arg(outcome.title, outcome.summary));
        if (!outcome.details.isEmpty())
            lines.append(outcome.details);
    } else if (!outcome.failure) {
        lines.append(outcome.total == 1 ? QStringLiteral("Its one action ran.")
                                        : QStringLiteral("All %1 actions ran.").arg(outcome.total));
    } else {
        const RunOutcome::Failure& failure = *outcome.failure;
        std::string action;
        failure.action.dump_to(action, -1, 0, false);
        lines.append(QStringLiteral("%1 of %2 actions ran; action %3 failed and the later ones did not run.")
                         .arg(outcome.completed)
                         .arg(outcome.total)
                         .arg(failure.position));
        lines.append(QStringLiteral("Failed action: %1").arg(QString::fromStdString(action)));
        lines.append(QStringLiteral("Error: %1").arg(failure.message));
        const Action& failed = failure.action;
        // Presence is tested before each value is used, and other modes are left out because only
        // a line action names a line to quote around.
        if (failed.mode.present() && failed.mode.value == "line" && failed.path.present() && failed.line.present())
            lines += _lines_around(project_root, QString::fromStdString(failed.path.value), failed.line.value);
    }
    lines.append(CLOSING);
    return lines.join(QLatin1Char('\n'));
}

QStringList RunReport::_lines_around(const QString& project_root, const QString& path, qint64 line)
{
    // The given path stands in until the resolved one is known, so the error message below can
    // name the file even when resolving it fails.
    QString shown = path;
    try {
        const ProjectPath place(QFileInfo(project_root).canonicalFilePath(), path);
        shown = place.shown();
        if (!place.target_exists())
            return {QStringLiteral("%1 does not exist now.").arg(shown)};
        // The size is checked before reading, because the next step loads the whole file into
        // memory. The limit is 64 times 2^20, or 67108864 bytes, and a file of exactly that size
        // is still read.
        if (QFileInfo(place.target()).size() > MAX_READ)
            return {QStringLiteral("%1 is too large to quote here.").arg(shown)};
        // The whole text is needed, not just the lines to quote: the secret scan judges all of it,
        // and lines can only be numbered from the start.
        const QByteArray text = QByteArray::fromStdString(text_file::read_bytes(place.target(), shown));
        // The report goes to the AI: a file that is never shared, or that seems to hold
        // a password, key or token, is not quoted.
        if (PathVisibility::is_program_store(shown) || !SecretScanner::scan(shown.toUtf8(), text).empty())
            return {QStringLiteral("%1 seems to hold a password, key or token, or is never shared: its lines are not "
                                   "quoted here.")
                        .arg(shown)};
        std::vector<Utf8Lines::Span> spans;
        QString error;
        if (!Utf8Lines::split(text, spans, error))
            return {QStringLiteral("%1 is not UTF-8 text now.").arg(shown)};
        // This return also guards the clamp below, whose upper bound must not be less than 1.
        if (spans.empty())
            return {QStringLiteral("%1 is empty now.").arg(shown)};
        const qint64 count = qint64(spans.size());
        const qint64 around = std::clamp<qint64>(line, 1, count);
        const qint64 first = std::max<qint64>(1, around - CONTEXT);
        const qint64 last = std::min<qint64>(count, around + CONTEXT);
        QStringList lines{QStringLiteral("%1 now has %2 lines; lines %3 to %4:").arg(shown).arg(count).arg(first).arg(last)};
        // Numbers are padded to the width of the line count, so the bars stay aligned: in a file
        // of 120 lines, 7 is followed by two extra spaces.
        const int width = int(QString::number(count).size());
        for (qint64 number = first; number <= last; ++number) {
            // Line numbers start at 1 and the spans at 0.
            const Utf8Lines::Span& span = spans[std::size_t(number - 1)];
            // The file's text is filled in last, so a "%1" that occurs in it is quoted as it
            // stands and not taken for a placeholder.
            lines.append(QStringLiteral("%1 | %2")
                             .arg(QString::number(number).leftJustified(width))
                             .arg(QString::fromUtf8(text.mid(span.begin, span.end - span.begin))));
        }
        return lines;
    } catch (const EngineError& error) {
        // An engine error while resolving or reading becomes a line of the report, so the run's
        // own failure is still told.
        return {QStringLiteral("%1 could not be read: %2").arg(shown, error.message())};
    }
}
