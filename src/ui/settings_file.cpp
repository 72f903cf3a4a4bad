/*
 * Appends a fixed folder and file name to the generic configuration location.
 */
#include "ui/settings_file.h"

#include <QStandardPaths>

namespace settings_file {

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vantor/VantorZozir.conf");
}

} // namespace settings_file
