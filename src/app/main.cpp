#include "app/application_controller.h"
#include "build_settings.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Zozir"));
    QApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
    ApplicationController controller(&app);
    controller.run();
    return 0;
}
