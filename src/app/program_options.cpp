/*
 * Turns an argument list into a ProgramOptions value and picks the project folder from it. parse()
 * handles help and version first, then checks the service address, the size limit and the folder
 * in that order, and the first problem found becomes the message. It prints nothing itself:
 * outcome, text and status tell the caller what to do. project_folder() relies on the folder
 * parse() has stored, and leaves any question to the user to its callback.
 */
#include "app/program_options.h"

#include "build_settings.h"
#include "sharing/byte_size.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

ProgramOptions ProgramOptions::parse(const QStringList& arguments, const QString& service_environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Applies the changes an AI assistant writes to a project, and shares the project's code "
                       "with it live.\nPROJECT_DIR is the project folder (default: the current folder, or a folder "
                       "chosen when started in the home folder).\nThe service is --service URL, else the value of "
                       "ZOZIR_SERVICE_URL, else the built-in one."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("the service's base URL (http or https)"),
                                     QStringLiteral("URL"));
    const QCommandLineOption max_file_size(
        QStringLiteral("max-file-size"),
        QStringLiteral("live sharing: the largest file whose text is sent, as 8M (the default) or 512K"),
        QStringLiteral("SIZE"));
    parser.addOptions({service, max_file_size});
    parser.addPositionalArgument(QStringLiteral("PROJECT_DIR"), QStringLiteral("the project folder"),
                                 QStringLiteral("[PROJECT_DIR]"));
    // Qt's own options (-platform, -style, ...) were taken out by the application object.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    ProgramOptions options;
    const bool parsed = parser.parse(arguments);
    // Help and version come before the value checks, so '--help --max-file-size=abc' still prints
    // the help. After a failed parse neither is looked at, and the parser's error is reported
    // instead.
    if (parsed && parser.isSet(help)) {
        options.outcome = Outcome::Exit;
        // The program's own name, not the path it was started by (or, before the
        // application object exists, Qt's "<executable_name>").
        options.text = parser.helpText();
        // In 'Usage: /opt/x [options]' the name starts at 7 and ' [options]' at 13, so 6
        // characters are replaced. Where either search fails, the condition below is false and the
        // text stays as it is.
        const qsizetype program = options.text.indexOf(QLatin1Char(' ')) + 1;
        const qsizetype after = options.text.indexOf(QStringLiteral(" [options]"));
        if (program > 0 && after > program)
            options.text.replace(program, after - program, QStringLiteral("vantor-zozir"));
        return options;
    }
    if (parsed && parser.isSet(version)) {
        options.outcome = Outcome::Exit;
        options.text = QStringLiteral("vantor-zozir %1\n").arg(QLatin1String(CURRENT_APP_VERSION));
        return options;
    }
    QString problem = parsed ? QString() : parser.errorText();
    options.parser_error = !parsed;
    if (problem.isEmpty()) {
        const std::optional<ServiceAddress> address =
            ServiceAddress::choose(parser.isSet(service) ? parser.value(service) : QString(), service_environment, &problem);
        if (address)
            options.service = *address;
    }
    if (problem.isEmpty() && parser.isSet(max_file_size)) {
        const std::optional<qint64> bytes = ByteSize::parse(parser.value(max_file_size));
        if (bytes)
            options.max_file_bytes = *bytes;
        else
            problem = QStringLiteral("'%1' is not a size such as 8M or 512K.").arg(parser.value(max_file_size));
    }
    const QStringList positional = parser.positionalArguments();
    // Anything after the folder counts as positional, so 'proj --help' ends here with two entries
    // rather than showing the help.
    if (problem.isEmpty() && positional.size() > 1)
        problem = QStringLiteral("Only one project folder can be given.");
    if (problem.isEmpty() && positional.size() == 1) {
        // Made absolute now, so that a later change of the working directory does not alter which
        // folder is meant.
        options.given_folder = QFileInfo(positional.first()).absoluteFilePath();
        if (!QFileInfo(options.given_folder).isDir())
            problem = QStringLiteral("'%1' is not a folder.").arg(positional.first());
    }
    if (!problem.isEmpty()) {
        options.outcome = Outcome::Exit;
        options.status = 2;
        options.text = QStringLiteral("vantor-zozir: %1\nTry 'vantor-zozir --help' for more information.\n").arg(problem);
    }
    return options;
}

QString ProgramOptions::project_folder(const QString& current, const QString& home, const std::function<QString()>& ask) const
{
    if (!given_folder.isEmpty())
        return QDir::cleanPath(given_folder);
    // Canonical paths resolve symbolic links, so a home folder reached through a link is still
    // recognised as home.
    if (QDir(current).canonicalPath() == QDir(home).canonicalPath())
        return ask();
    return current;
}
