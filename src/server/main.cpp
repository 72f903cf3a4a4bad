#include "build_settings.h"
#include "server/service_command.h"

#include <QCoreApplication>

#include <malloc.h>

#include <iostream>

int main(int argc, char* argv[])
{
    // Large live texts come and go in blocks of megabytes. A fixed threshold keeps glibc
    // from raising it as such blocks are freed, so that they stay mapped on their own
    // and go back to the system when freed, rather than pile up in the heap. Not lower:
    // mapping every ordinary text afresh costs more time than it saves memory.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantor-zozir-service"));
    QCoreApplication::setApplicationVersion(QLatin1String(CURRENT_APP_VERSION));
    ServiceCommand command(std::cout, std::cerr);
    return command.run(QCoreApplication::arguments());
}
