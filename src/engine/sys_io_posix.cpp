// The POSIX half of sys_io.h: what is not the system's own call.

#include "engine/sys_io.h"

namespace sys {

QByteArray path_of(int fd)
{
    char path[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), path, sizeof path);
    return length > 0 && size_t(length) < sizeof path ? QByteArray(path, qsizetype(length)) : QByteArray();
}

} // namespace sys
