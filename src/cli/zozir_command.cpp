#include "cli/zozir_command.h"

#include "build_settings.h"
#include "engine/apply_session.h"
#include "engine/backup_file.h"
#include "engine/snapshot_store.h"
#include "engine/change_runner.h"
#include "engine/engine_error.h"
#include "engine/instruction_file.h"
#include "engine/run_journal.h"
#include "cli/termination_signals.h"
#include "service/api_manager.h"
#include "service/key_file.h"
#include "service/service_address.h"
#include "sharing/byte_size.h"
#include "sharing/combined_code_text.h"
#include "sharing/live_sharing.h"
#include "sharing/path_visibility.h"
#include "sharing/run_report.h"
#include "engine/instruction_answer.h"
#include "engine/text_file.h"
#include "engine/text_id.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <utility>

namespace {

const QString DESCRIPTION = QStringLiteral(
    "Applies the JSON instruction files of an AI assistant to the project in the current folder.\n"
    "\n"
    "Commands:\n"
    "  preview FILE    print the actions apply would run, one JSON object per line, and on\n"
    "                  standard error a line for each file that changed since the AI\n"
    "                  read it; change nothing (exit status 4 where apply would refuse)\n"
    "  apply FILE [--as-written] [--report REPORT]\n"
    "                  run FILE and keep a backup of its reverse actions in .backup/;\n"
    "                  a run that fails or is refused prints a report for the AI on\n"
    "                  standard error, and --report writes it to REPORT too\n"
    "  FILE may be the AI's whole answer, with prose around its instruction file, and\n"
    "  \"-\" reads that answer from standard input (xclip -o | zozir apply -). A pasted\n"
    "  answer that runs is kept as .backup/answer-YYYYMMDD-HHMMSS.json.\n"
    "  revert BACKUP [--as-written]\n"
    "                  undo a run from its backup file, or an interrupted run from the\n"
    "                  journal it left in .backup/; edits made since the run are kept,\n"
    "                  and where they meet the run's lines the revert is refused (exit\n"
    "                  status 4, nothing changed); --as-written reverts the lines as\n"
    "                  the backup numbers them\n"
    "  pack [--stats] [PATH...]\n"
    "                  print the line-numbered text of the shared files that live sharing\n"
    "                  sends to the AI: PATHs shared as their share icons would, or the\n"
    "                  whole project; --stats prints its size per file instead\n"
    "  share --key-file FILE [--service URL] [--allow-secrets] [--budget N] [PATH...]\n"
    "                  log in with the key file and share PATHs (or the whole project)\n"
    "                  live: print the live page's link, then keep the page following\n"
    "                  every change on disk until interrupted (Ctrl+C)\n"
    "\n"
    "Sizes are characters, tokens (estimated: an ASCII character is 1/3.5 of a token, any\n"
    "other character one) and the parts the page is served in (of 50,000 characters).\n"
    "share says when the text is over --budget characters (400,000 unless given), which\n"
    "most assistants will not read whole in one conversation.\n"
    "\n"
    "Files larger than --max-file-size (8M unless given) appear with their size only. The\n"
    "backup folder .backup is never shared.\n"
    "\n"
    "Line numbers are checked against the text the AI read (what pack printed, or what\n"
    "share sent and the page reported read): where a file changed since, apply runs the\n"
    "lines carried over to where the AI meant them, and refuses (exit status 4, nothing\n"
    "changed) where the AI's lines meet the changes or a line is not as the instruction\n"
    "expects; --as-written runs the numbers as the AI wrote them.\n"
    "\n"
    "Likely secrets (private keys, tokens, passwords, .env files) in the shared files are\n"
    "listed on standard error: pack prints the text all the same; share refuses to start\n"
    "(exit status 3) unless given --allow-secrets, and leaves out of the page any file in\n"
    "which a secret appears later.\n"
    "\n"
    "The service is --service URL, else the value of ZOZIR_SERVICE_URL, else the built-in one.");

// A filter for the combined code text that adds each file's findings to `findings`
// and keeps the file in the text when `include`.
CombinedCodeText::FileFilter collecting(std::vector<SecretFinding>& findings, bool include)
{
    return [&findings, include](const SharedFile& file) {
        const std::vector<SecretFinding> found = SecretScanner::scan(file);
        findings.insert(findings.end(), found.begin(), found.end());
        return include;
    };
}

void print_outcome(std::ostream& out, const RunOutcome& outcome)
{
    QString text;
    if (!outcome.details.isEmpty())
        text += outcome.details + QLatin1Char('\n');
    text += outcome.title + QLatin1Char('\n') + outcome.summary + QLatin1Char('\n');
    out << text.toStdString();
}

} // namespace

ZozirCommand::ZozirCommand(QString project_root, std::ostream& out, std::ostream& err, QString service_environment,
                           std::istream* in)
    : _project_root(std::move(project_root)), _out(out), _err(err), _in(in),
      _service_environment(std::move(service_environment))
{
}

void ZozirCommand::_print(std::ostream& stream, const QString& text)
{
    const QMutexLocker lock(&_print_mutex);
    stream << text.toStdString() << '\n';
    stream.flush();
}

int ZozirCommand::_usage_error(const QString& problem)
{
    _print(_err, QStringLiteral("zozir: %1\nTry 'zozir --help' for more information.").arg(problem));
    return 2;
}

int ZozirCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption key_file(QStringLiteral("key-file"), QStringLiteral("share: the key file to log in with"),
                                      QStringLiteral("FILE"));
    const QCommandLineOption service(QStringLiteral("service"),
                                     QStringLiteral("share: the service's base URL (http or https)"), QStringLiteral("URL"));
    const QCommandLineOption allow_secrets(QStringLiteral("allow-secrets"),
                                           QStringLiteral("share: share the likely secrets the shared files hold now"));
    const QCommandLineOption max_file_size(QStringLiteral("max-file-size"),
                                           QStringLiteral("pack, share: the largest file whose text is shared, as 8M "
                                                          "(the default) or 512K"),
                                           QStringLiteral("SIZE"));
    const QCommandLineOption as_written(QStringLiteral("as-written"),
                                        QStringLiteral("apply: run the line numbers as written, even where the file "
                                                       "changed since the AI read it"));
    const QCommandLineOption stats(QStringLiteral("stats"),
                                   QStringLiteral("pack: print the text's size per file (characters, lines, tokens) "
                                                  "instead of the text"));
    const QCommandLineOption budget(QStringLiteral("budget"),
                                    QStringLiteral("share: the characters the AI may read in one conversation (400000)"),
                                    QStringLiteral("N"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("apply: also write the report for the AI to FILE"), QStringLiteral("FILE"));
    parser.addOptions({key_file, service, allow_secrets, max_file_size, as_written, stats, budget, report});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("preview, apply, revert, pack or share"));
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("the instruction file, the backup file to revert, or the paths to share"),
                                 QStringLiteral("FILE | [PATH...]"));

    if (!parser.parse(arguments))
        return _usage_error(parser.errorText());
    if (parser.isSet(help)) {
        _print(_out, parser.helpText().trimmed());
        return 0;
    }
    if (parser.isSet(version)) {
        _print(_out, QStringLiteral("zozir %1").arg(QLatin1String(CURRENT_APP_VERSION)));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return _usage_error(QStringLiteral("A command is missing."));
    const QString command = positional.first();
    const QStringList commands = {QStringLiteral("preview"), QStringLiteral("apply"), QStringLiteral("revert"),
                                  QStringLiteral("pack"), QStringLiteral("share")};
    if (!commands.contains(command))
        return _usage_error(QStringLiteral("Unknown command '%1'.").arg(command));
    ChangeRunner(_project_root).remove_leftover_temp_files();
    const bool share = command == QLatin1String("share");
    for (const QCommandLineOption& option : {key_file, service, allow_secrets, budget}) {
        if (!share && parser.isSet(option))
            return _usage_error(QStringLiteral("--%1 is only for 'share'.").arg(option.names().first()));
    }
    if (parser.isSet(as_written) && command != QLatin1String("apply") && command != QLatin1String("revert"))
        return _usage_error(QStringLiteral("--as-written is only for 'apply' and 'revert'."));
    if (parser.isSet(stats) && command != QLatin1String("pack"))
        return _usage_error(QStringLiteral("--stats is only for 'pack'."));
    if (parser.isSet(report) && command != QLatin1String("apply"))
        return _usage_error(QStringLiteral("--report is only for 'apply'."));
    qint64 budget_chars = TextSize::DEFAULT_BUDGET;
    if (parser.isSet(budget)) {
        bool ok = false;
        budget_chars = parser.value(budget).toLongLong(&ok);
        if (!ok || budget_chars <= 0)
            return _usage_error(QStringLiteral("--budget wants a positive number of characters; got '%1'.").arg(parser.value(budget)));
    }
    _max_file_bytes = CombinedCodeText::DEFAULT_MAX_FILE_BYTES;
    if (parser.isSet(max_file_size)) {
        if (!share && command != QLatin1String("pack"))
            return _usage_error(QStringLiteral("--max-file-size is only for 'pack' and 'share'."));
        const std::optional<qint64> bytes = ByteSize::parse(parser.value(max_file_size));
        if (!bytes)
            return _usage_error(QStringLiteral("'%1' is not a size such as 8M or 512K.").arg(parser.value(max_file_size)));
        _max_file_bytes = *bytes;
    }
    if (share) {
        if (!parser.isSet(key_file))
            return _usage_error(QStringLiteral("'share' needs --key-file FILE."));
        return _share(positional.mid(1), {parser.value(key_file), parser.isSet(service) ? parser.value(service) : QString(),
                                          parser.isSet(allow_secrets), budget_chars});
    }
    if (command == QLatin1String("pack"))
        return _pack(positional.mid(1), parser.isSet(stats));
    if (positional.size() != 2)
        return _usage_error(QStringLiteral("'%1' takes exactly one file.").arg(command));

    const QString file = positional.at(1);
    if (file == QLatin1String("-") && command == QLatin1String("revert"))
        return _usage_error(QStringLiteral("'revert' takes a backup file, not standard input."));
    _note_interrupted_runs(command == QLatin1String("revert") ? QFileInfo(file).absoluteFilePath() : QString());
    if (command == QLatin1String("preview"))
        return _preview(file);
    if (command == QLatin1String("apply"))
        return _apply(file, parser.isSet(as_written), parser.value(report));
    return _revert(file, parser.isSet(as_written));
}

// What apply would run: the lines carried over where the files changed since the AI
// read them, with a line on standard error for each such file.
// "-" reads the AI's answer from standard input; an answer is looked at for its
// instruction file as a file is. A pasted answer that is run is kept in the backup
// folder, named by the time, so that its run can be reverted as any file's.
std::optional<int> ZozirCommand::_load(ApplySession& session, const QString& file, bool keep_answer, QString& report)
{
    QString name = QFileInfo(file).fileName();
    try {
        if (file != QLatin1String("-")) {
            session.load(file);
        } else {
            name = QStringLiteral("the answer on standard input");
            std::string answer;
            if (_in) {
                // Grown as it comes; one byte over the limit is enough to refuse it.
                char chunk[64 * 1024];
                while (answer.size() <= std::size_t(MAX_INSTRUCTION_FILE_BYTES) && _in->read(chunk, sizeof chunk).gcount() > 0)
                    answer.append(chunk, std::size_t(_in->gcount()));
            }
            if (answer.size() > std::size_t(MAX_INSTRUCTION_FILE_BYTES)) {
                // A part of it is not the answer: nothing in it runs.
                throw EngineError(QStringLiteral("The answer is larger than %1 MiB; nothing of it was run.")
                                      .arg(MAX_INSTRUCTION_FILE_BYTES >> 20));
            }
            const InstructionAnswer found = InstructionAnswer::find(answer);
            if (found.kind == InstructionAnswer::Kind::Several) {
                _print(_err, QStringLiteral("zozir: ") + found.message());
                return 2;
            }
            if (keep_answer && (found.kind == InstructionAnswer::Kind::AsIs || found.kind == InstructionAnswer::Kind::Found)) {
                const QString kept = BackupFile::keep_answer(_project_root, found.json(), QDateTime::currentDateTime());
                try {
                    session.load(kept);
                } catch (const EngineError&) {
                    // Nothing is kept that would not load; a backup folder made for it goes too.
                    QFile::remove(kept);
                    QDir().rmdir(QFileInfo(kept).absolutePath()); // only when empty
                    throw;
                }
                _kept_answer = kept;
                _print(_err, QStringLiteral("The answer's instruction file is kept as %1.")
                                 .arg(BackupFile::BACKUP_DIR + QLatin1Char('/') + QFileInfo(kept).fileName()));
            } else {
                session.load_text(answer, QStringLiteral("answer.json"));
            }
        }
    } catch (const SeveralInstructionFiles& error) {
        _print(_err, QStringLiteral("zozir: ") + error.message());
        return 2;
    } catch (const EngineError& error) {
        _print(_err, error.message());
        report = RunReport::of_load(name, error.message());
        return 1;
    }
    if (!session.ignored().isEmpty())
        _print(_err, session.ignored());
    return std::nullopt;
}

void ZozirCommand::_report(const QString& report, const QString& report_file, bool print)
{
    if (print)
        _print(_err, QStringLiteral("\n") + report);
    if (report_file.isEmpty())
        return;
    try {
        text_file::write_bytes_atomic(QFileInfo(report_file).absoluteFilePath(), (report + QLatin1Char('\n')).toStdString(),
                                      report_file);
    } catch (const EngineError& error) {
        _print(_err, QStringLiteral("zozir: the report could not be written: %1").arg(error.message()));
    }
}

// What apply would run: the lines carried over where the files changed since the AI
// read them, with a line on standard error for each such file.
int ZozirCommand::_preview(const QString& file)
{
    const SnapshotStore store = _snapshots();
    ApplySession session(_project_root, &store);
    QString report;
    if (const std::optional<int> failed = _load(session, file, false, report))
        return *failed;
    // Printed a megabyte at a time through one buffer: new pages for a whole list of
    // many actions would cost more than making it.
    constexpr std::size_t PIECE = std::size_t(1) << 20;
    std::string lines;
    lines.reserve(PIECE + PIECE / 4);
    for (const Action& action : session.actions_to_run(ApplySession::Numbers::Moved)) {
        action.dump_to(lines, -1, 0, false);
        lines += '\n';
        if (lines.size() >= PIECE) {
            _out.write(lines.data(), std::streamsize(lines.size()));
            lines.clear();
        }
    }
    _out.write(lines.data(), std::streamsize(lines.size()));
    _out.flush();
    for (const QString& line : session.drift_lines(ApplySession::Numbers::Moved) +
                                   ApplySession::mismatch_lines(session.mismatches(ApplySession::Numbers::Moved)))
        _print(_err, line);
    // As apply would: a conflict or an unmet expectation is a refusal.
    return session.drift().has_conflicts() || !session.mismatches(ApplySession::Numbers::Moved).empty() ? 4 : 0;
}

// Runs the lines carried over (or as written); refuses, changing nothing, where the
// AI's lines meet the user's changes or a line is not as expected. A run that fails or
// is refused prints the report for the AI on standard error.
int ZozirCommand::_apply(const QString& file, bool as_written, const QString& report_file)
{
    const SnapshotStore store = _snapshots();
    ApplySession session(_project_root, &store);
    QString report;
    if (const std::optional<int> failed = _load(session, file, true, report)) {
        if (!report.isEmpty())
            _report(report, report_file, true);
        return *failed;
    }
    const ApplySession::Numbers numbers = as_written ? ApplySession::Numbers::AsWritten : ApplySession::Numbers::Moved;
    const auto& mismatches = session.mismatches(numbers);
    if ((session.drift().has_conflicts() && !as_written) || !mismatches.empty()) {
        QStringList lines = ApplySession::mismatch_lines(mismatches);
        if (!as_written)
            lines = session.drift_lines(numbers).filter(QStringLiteral(": conflict: ")) + lines;
        for (const QString& line : lines)
            _print(_err, line);
        const QString why = mismatches.empty()
                                ? QStringLiteral("the AI's lines meet changes made since it read the files. Ask it to "
                                                 "read the page again, or run with --as-written.")
                                : QStringLiteral("lines are not as the AI expected.");
        _print(_err, QStringLiteral("zozir: nothing was run: ") + why);
        _forget_kept_answer();
        const RunOutcome refused(false, QStringLiteral("Execution Refused"), QStringLiteral("Nothing was changed."),
                                 lines.join(QLatin1Char('\n')), false);
        _report(RunReport::of_run(session.name(), refused, _project_root, session.ignored()), report_file, true);
        return 4;
    }
    for (const QString& line : session.drift_lines(numbers, true).filter(QStringLiteral(": not checked: ")))
        _print(_err, line);
    const RunOutcome outcome = session.run(numbers);
    print_outcome(_out, outcome);
    _out.flush();
    _report(RunReport::of_run(session.name(), outcome, _project_root, session.ignored()), report_file, !outcome.success);
    // Refused when it ran (the files changed under it): nothing was changed.
    if (outcome.title == QLatin1String("Execution Refused")) {
        _forget_kept_answer();
        return 4;
    }
    return outcome.success ? 0 : 1;
}

// A pasted answer kept for a run that was refused: nothing ran, so nothing is kept
// (nor a backup folder made for it).
void ZozirCommand::_forget_kept_answer()
{
    if (_kept_answer.isEmpty())
        return;
    QFile::remove(_kept_answer);
    QDir().rmdir(QFileInfo(_kept_answer).absolutePath()); // only when empty
    _print(_err, QStringLiteral("The answer's instruction file is not kept: nothing ran."));
    _kept_answer.clear();
}

SnapshotStore ZozirCommand::_snapshots()
{
    SnapshotStore store(_project_root, _snapshot_folder);
    store.console = [this](const QString& line) { _print(_err, line); };
    return store;
}

int ZozirCommand::_revert(const QString& file, bool as_written)
{
    ChangeRunner runner(_project_root);
    const RunOutcome outcome =
        runner.revert_file(file, {}, as_written ? ChangeRunner::RevertLines::AsWritten : ChangeRunner::RevertLines::Checked);
    print_outcome(_out, outcome);
    _out.flush();
    if (outcome.revert_refused)
        return 4;
    return outcome.success ? 0 : 1;
}

// A run that was killed leaves its journal in the backup folder; say how to undo it.
void ZozirCommand::_note_interrupted_runs(const QString& being_reverted)
{
    const QDir folder(QDir(_project_root).filePath(BackupFile::BACKUP_DIR));
    const QStringList journals = folder.entryList({QLatin1Char('*') + RunJournal::SUFFIX}, QDir::Files | QDir::Hidden);
    for (const QString& name : journals) {
        if (folder.absoluteFilePath(name) == being_reverted)
            continue;
        const QString shown = BackupFile::BACKUP_DIR + QLatin1Char('/') + name;
        _print(_err, QStringLiteral("Note: an interrupted run left %1. To undo what it changed, run: zozir revert %1")
                         .arg(shown));
    }
    // A revert cut short: the next revert of the same file undoes its part and starts over.
    for (const QString& name : folder.entryList({QLatin1Char('*') + ChangeRunner::REVERTING_SUFFIX}, QDir::Files | QDir::Hidden)) {
        const QString source = name.chopped(ChangeRunner::REVERTING_SUFFIX.size());
        if (folder.absoluteFilePath(source) == being_reverted)
            continue;
        _print(_err, QStringLiteral("Note: a revert of %1 was cut short. To finish it, run: zozir revert %2")
                         .arg(source, BackupFile::BACKUP_DIR + QLatin1Char('/') + source));
    }
}

// Shares each path as a click on its share icon would, except that an entry already
// shared stays shared.
std::optional<PathVisibility> ZozirCommand::_shared(const QStringList& paths)
{
    PathVisibility visibility;
    visibility.keep_out(_project_root, _snapshot_folder); // a cache inside the project is never shared
    if (paths.isEmpty())
        visibility.share(QStringLiteral("."));
    for (const QString& path : paths) {
        const QString absolute = QDir::cleanPath(QDir(_project_root).absoluteFilePath(path));
        const std::optional<QString> relative = PathVisibility::relative_path(_project_root, absolute);
        QString problem;
        if (!relative)
            problem = QStringLiteral("'%1' is not inside the project.").arg(path);
        else if (PathVisibility::is_program_store(*relative))
            problem = QStringLiteral("'%1' holds the backups of runs, which are never shared.").arg(path);
        else if (visibility.is_kept_out(*relative))
            problem = QStringLiteral("'%1' holds Vantor Zozir's cache, which is never shared.").arg(path);
        else if (!QFileInfo::exists(absolute) && !QFileInfo(absolute).isSymLink())
            problem = QStringLiteral("'%1' does not exist.").arg(path);
        if (!problem.isEmpty()) {
            _usage_error(problem);
            return std::nullopt;
        }
        visibility.share(*relative);
    }
    return visibility;
}

// Prints the text byte for byte, or its size: a text not printed is not read, so no
// snapshot is kept then.
int ZozirCommand::_pack(const QStringList& paths, bool stats)
{
    const std::optional<PathVisibility> visibility = _shared(paths);
    if (!visibility)
        return 2;
    std::vector<SecretFinding> findings;
    if (stats) {
        const QByteArray text = CombinedCodeText::build(_project_root, *visibility, collecting(findings, true), _max_file_bytes);
        const QByteArray table = TextSize::of(text).table().toUtf8();
        _out.write(table.constData(), table.size());
        _out.flush();
        _print_findings(findings);
        return 0;
    }
    SnapshotStore store = _snapshots();
    store.begin();
    const CombinedCodeText::FileFilter collect = collecting(findings, true);
    // Printed as it is made, never held whole: a large project's text would cost as
    // much memory, and its pages more time than reading the files.
    TextId::Stream text_id;
    CombinedCodeText::write(
        _project_root, *visibility,
        [&](const SharedFile& file) {
            if (file.content_shown)
                store.add_file(QString::fromUtf8(file.path), file.content);
            return collect(file);
        },
        _max_file_bytes,
        [&](QByteArrayView piece) {
            text_id.add(piece);
            _out.write(piece.data(), piece.size());
        });
    _out.flush();
    const QString id = store.commit_id(text_id.id());
    // Printed is read: the AI's numbers refer to this text from now on.
    store.mark_read(id, QDateTime::currentDateTimeUtc());
    _print_findings(findings);
    return 0;
}

std::vector<SecretFinding> ZozirCommand::_findings(const PathVisibility& visibility) const
{
    std::vector<SecretFinding> findings;
    // Only the findings are wanted.
    CombinedCodeText::build(_project_root, visibility, collecting(findings, false), _max_file_bytes);
    return findings;
}

// Where and which rule, never the secret.
void ZozirCommand::_print_findings(const std::vector<SecretFinding>& findings)
{
    for (const SecretFinding& finding : findings)
        _print(_err, QStringLiteral("Likely secret: %1, %2: %3").arg(finding.path, finding.place(), finding.rule));
}

// Logs in as the login window does, then shares until SIGINT or SIGTERM, after which
// the connection is closed normally.
int ZozirCommand::_share(const QStringList& paths, const ShareOptions& options)
{
    QString problem;
    const std::optional<ServiceAddress> address = ServiceAddress::choose(options.service, _service_environment, &problem);
    if (!address)
        return _usage_error(problem);
    const std::optional<PathVisibility> visibility = _shared(paths);
    if (!visibility)
        return 2;
    const std::vector<SecretFinding> findings = _findings(*visibility);
    if (!findings.empty() && !options.allow_secrets) {
        _print_findings(findings);
        _print(_err, QStringLiteral("zozir: the shared files seem to hold secrets, so nothing was shared. Unshare or "
                                    "clean them, or run again with --allow-secrets to share them."));
        return 3;
    }
    APIManager api(*address);
    const auto [response, error] = KeyFile::login(api, options.key_file);
    if (!response) {
        _print(_err, error);
        return 1;
    }
    // From here on a signal ends the sharing normally; before, it ends the command.
    QEventLoop loop;
    const TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &loop, &QEventLoop::quit);
    _print(_out, QStringLiteral("Live page: %1")
                     .arg(LiveSharing::page_url(api.PUBLIC_URL, response->value(QStringLiteral("user")).toObject())));

    LiveSharing sharing(_project_root, *visibility);
    sharing.console = [this](const QString& line) { _print(_out, line); };
    sharing.max_file_bytes = _max_file_bytes;
    sharing.snapshot_folder = _snapshot_folder;
    // What was there at the start is allowed; a secret that turns up later keeps its
    // file off the page, said once for each new set of such files.
    sharing.guard().allow(findings);
    sharing.leave_out_secrets = true;
    QSet<QString> left_out;
    bool left_out_now = false;
    // A text sent with nothing left out ends the last set: the same secret coming
    // back later is said again.
    // The size when it first goes out, and again when its parts or its standing against
    // the budget change: not at every save.
    QString size_said;
    QObject::connect(&sharing, &LiveSharing::handed_over, [&](const QByteArray& text) {
        if (!std::exchange(left_out_now, false))
            left_out.clear();
        const TextSize size = TextSize::of(text);
        const QString warning = size.over_budget(options.budget);
        const QString said = QString::number(size.parts) + QLatin1Char('/') + QString::number(!warning.isEmpty());
        if (said == std::exchange(size_said, said))
            return;
        _print(_out, QStringLiteral("The page holds %1.").arg(size.summary()));
        if (!warning.isEmpty())
            _print(_out, warning);
    });
    QObject::connect(&sharing, &LiveSharing::secrets_left_out, [&](const std::vector<SecretFinding>& held) {
        left_out_now = true;
        QSet<QString> now;
        for (const SecretFinding& finding : held)
            now.insert(QStringLiteral("%1 (%2: %3)").arg(finding.path, finding.place(), finding.rule));
        if (now == left_out)
            return;
        left_out = now;
        QStringList lines = now.values();
        lines.sort();
        for (const QString& line : lines)
            _print(_out, QStringLiteral("Left out of the live page, as it seems to hold a secret: %1. Remove the "
                                        "secret, or restart with --allow-secrets to share it.").arg(line));
    });
    sharing.start(api.session_token, api.WEBSOCKET_URL);
    sharing.refresh();
    loop.exec();
    // The client's thread prints and uses Qt until its last moment: the process ends
    // only after it. It ends within its closing time; should it hang even so, the
    // process ends without running the destructors the thread may still be using.
    if (!sharing.stop_and_wait(QDeadlineTimer(std::chrono::seconds(10)))) {
        _print(_err, QStringLiteral("zozir: the live connection did not end in time; exiting anyway."));
        _out.flush();
        _err.flush();
        std::_Exit(0);
    }
    return 0;
}
