/*
 * Encodes a line as UTF-8 and flushes it, so piped output isn't held back.
 */
#include "sharing/console_line.h"

#include <cstdio>

void print_console_line(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}
