#pragma once

#include <QString>

// Writes one diagnostic line to standard output, at once.
void print_console_line(const QString& line);
