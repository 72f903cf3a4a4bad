/*
 * Turns the command line into a project folder and settings, then hands control to the session
 * loop. The arguments are parsed twice, first raw and then as QApplication leaves them, and only
 * the second result is used to run. The chosen folder becomes the working directory before the
 * controller exists.
 */
#include "app/application_controller.h"
#include "app/program_options.h"
#include "build_settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>

#include <cstdio>

namespace {

int print_and_exit(const ProgramOptions& options)
{
    std::fputs(options.text.toUtf8().constData(), options.status == 0 ? stdout : stderr);
    return options.status;
}

} // namespace

int main(int argc, char* argv[])
{
    const QString service_environment = qEnvironmentVariable(ServiceAddress::ENVIRONMENT_VARIABLE);
    // --help, --version and wrong values of our options need no display: answer them
    // before any GUI exists. An option the parser does not know may be one of Qt's,
    // which the application object takes out first.
    QStringList raw_arguments;
    for (int i = 0; i < argc; ++i)
        raw_arguments.append(QString::fromLocal8Bit(argv[i]));
    const ProgramOptions early = ProgramOptions::parse(raw_arguments, service_environment);
    // '--help' leaves here with status 0 and a second project folder with status 2; '-platform'
    // sets parser_error, so it goes on to the second parse.
    if (early.outcome == ProgramOptions::Outcome::Exit && (early.status == 0 || !early.parser_error))
        return print_and_exit(early);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Zozir"));
    QApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.vantor.Zozir"));

    const ProgramOptions options = ProgramOptions::parse(QApplication::arguments(), service_environment);
    if (options.outcome == ProgramOptions::Outcome::Exit)
        return print_and_exit(options);
    const QString project = options.project_folder(QDir::currentPath(), QDir::homePath(), [] {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose the project folder"), QDir::homePath());
    });
    if (project.isEmpty())
        return 0;
    // The controller is given no folder, so the working directory is what carries the choice.
    QDir::setCurrent(project);

    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    // Declared after app, so it is destroyed first, while the application object still exists.
    ApplicationController controller(&app, std::make_unique<APIManager>(options.service));
    controller.max_file_bytes = options.max_file_bytes;
    controller.run();
    return 0;
}
