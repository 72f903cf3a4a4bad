#include "cli/zozir_command.h"

#include "build_settings.h"
#include "engine/backup_file.h"
#include "engine/change_runner.h"
#include "engine/engine_error.h"
#include "engine/instruction_file.h"
#include "engine/run_journal.h"
#include "sharing/combined_code_text.h"
#include "sharing/path_visibility.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

const QString DESCRIPTION = QStringLiteral(
    "Applies the JSON instruction files of an AI assistant to the project in the current folder.\n"
    "\n"
    "Commands:\n"
    "  preview FILE    print the actions of FILE, one JSON object per line; change nothing\n"
    "  apply FILE      run FILE and keep a backup of its reverse actions in .backup/\n"
    "  revert BACKUP   undo a run from its backup file, or an interrupted run from the\n"
    "                  journal it left in .backup/\n"
    "  pack [PATH...]  print the line-numbered text of the shared files that live sharing\n"
    "                  sends to the AI: PATHs shared as their share icons would, or the\n"
    "                  whole project");

void print_outcome(std::ostream& out, const RunOutcome& outcome)
{
    QString text;
    if (!outcome.details.isEmpty())
        text += outcome.details + QLatin1Char('\n');
    text += outcome.title + QLatin1Char('\n') + outcome.summary + QLatin1Char('\n');
    out << text.toStdString();
}

} // namespace

ZozirCommand::ZozirCommand(QString project_root, std::ostream& out, std::ostream& err)
    : _project_root(std::move(project_root)), _out(out), _err(err)
{
}

void ZozirCommand::_print(std::ostream& stream, const QString& text)
{
    stream << text.toStdString() << '\n';
    stream.flush();
}

int ZozirCommand::run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(DESCRIPTION);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("preview, apply, revert or pack"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the instruction file, the backup file to revert, or the paths to pack"),
                                 QStringLiteral("FILE | [PATH...]"));

    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(help)) {
        _print(_out, parser.helpText().trimmed());
        return 0;
    }
    if (parsed && parser.isSet(version)) {
        _print(_out, QStringLiteral("zozir %1").arg(QLatin1String(CURRENT_APP_VERSION)));
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    QString problem = parsed ? QString() : parser.errorText();
    if (problem.isEmpty() && command == QLatin1String("pack"))
        return _pack(positional.mid(1), parser.helpText().trimmed());
    if (problem.isEmpty() && positional.size() != 2) {
        problem = positional.isEmpty() ? QStringLiteral("A command is missing.")
                                       : QStringLiteral("'%1' takes exactly one file.").arg(command);
    }
    if (problem.isEmpty() && command != QLatin1String("preview") && command != QLatin1String("apply") &&
        command != QLatin1String("revert")) {
        problem = QStringLiteral("Unknown command '%1'.").arg(command);
    }
    if (!problem.isEmpty()) {
        _print(_err, problem + QStringLiteral("\n\n") + parser.helpText().trimmed());
        return 2;
    }

    const QString file = positional.at(1);
    _note_interrupted_runs(command == QLatin1String("revert") ? QFileInfo(file).absoluteFilePath() : QString());
    if (command == QLatin1String("preview"))
        return _preview(file);
    if (command == QLatin1String("apply"))
        return _apply(file);
    return _revert(file);
}

int ZozirCommand::_preview(const QString& file)
{
    try {
        std::string lines;
        for (const Action& action : load_instruction_file(file))
            lines += action.dump(-1, ' ', false) + '\n';
        _out << lines;
        _out.flush();
        return 0;
    } catch (const EngineError& error) {
        _print(_err, error.message());
        return 1;
    }
}

int ZozirCommand::_apply(const QString& file)
{
    ActionList actions;
    try {
        actions = load_instruction_file(file);
    } catch (const EngineError& error) {
        _print(_err, error.message());
        return 1;
    }
    ChangeRunner runner(_project_root);
    const RunOutcome outcome = runner.run_instructions(actions, file);
    print_outcome(_out, outcome);
    _out.flush();
    return outcome.success ? 0 : 1;
}

int ZozirCommand::_revert(const QString& file)
{
    ChangeRunner runner(_project_root);
    const RunOutcome outcome = runner.revert_file(file);
    print_outcome(_out, outcome);
    _out.flush();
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
}

// Shares each path as a click on its share icon would, except that an entry already
// shared stays shared, and prints the text byte for byte.
int ZozirCommand::_pack(const QStringList& paths, const QString& help)
{
    PathVisibility visibility;
    if (paths.isEmpty())
        visibility.share(QStringLiteral("."));
    for (const QString& path : paths) {
        const QString absolute = QDir::cleanPath(QDir(_project_root).absoluteFilePath(path));
        const std::optional<QString> relative = PathVisibility::relative_path(_project_root, absolute);
        QString problem;
        if (!relative)
            problem = QStringLiteral("'%1' is not inside the project.").arg(path);
        else if (!QFileInfo::exists(absolute) && !QFileInfo(absolute).isSymLink())
            problem = QStringLiteral("'%1' does not exist.").arg(path);
        if (!problem.isEmpty()) {
            _print(_err, problem + QStringLiteral("\n\n") + help);
            return 2;
        }
        visibility.share(*relative);
    }
    const QByteArray text = CombinedCodeText::build(_project_root, visibility);
    _out.write(text.constData(), text.size());
    _out.flush();
    return 0;
}
