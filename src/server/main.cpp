#include "build_settings.h"
#include "server/service_command.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-zozir-service"));
    QCoreApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    ServiceCommand command(std::cout, std::cerr);
    return command.run(QCoreApplication::arguments());
}
