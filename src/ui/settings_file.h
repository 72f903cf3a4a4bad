#pragma once

#include <QString>

// Where the program keeps its settings: an INI file in the user's configuration folder
// (~/.config/Vantor/VantorZozir.conf on Linux, %LOCALAPPDATA%\Vantor\VantorZozir.conf on
// Windows), never beside the program nor in the registry, so that a test's settings are
// its own (QStandardPaths' test mode) on every platform.
namespace settings_file {

QString path();

} // namespace settings_file
