#include "app/application_controller.h"
#include "app/program_options.h"
#include "build_settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Zozir"));
    QApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.vantor.Zozir"));

    const ProgramOptions options = ProgramOptions::parse(QApplication::arguments());
    if (options.outcome == ProgramOptions::Outcome::Exit) {
        std::fputs(options.text.toUtf8().constData(), options.status == 0 ? stdout : stderr);
        return options.status;
    }
    const QString project = options.project_folder(QDir::currentPath(), QDir::homePath(), [] {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose the project folder"), QDir::homePath());
    });
    if (project.isEmpty())
        return 0;
    QDir::setCurrent(project);

    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    ApplicationController controller(&app);
    controller.run();
    return 0;
}
