#include "build_settings.h"
#include "cli/zozir_command.h"
#include "service/service_address.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <iostream>

int main(int argc, char* argv[])
{
    // A file size limit (ulimit -f) makes a write that goes past it fail (EFBIG), which
    // every write handles and cleans up after, rather than kill the process midway.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zozir"));
    QCoreApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    ZozirCommand command(QDir::currentPath(), std::cout, std::cerr,
                         qEnvironmentVariable(ServiceAddress::ENVIRONMENT_VARIABLE), &std::cin);
    return command.run(QCoreApplication::arguments());
}
