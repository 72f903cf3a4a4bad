#include "engine/text_file.h"

#include "engine/sys_io.h"
#include "engine/engine_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace text_file {

namespace {

std::string read_unchecked(const QString& file, const QString& shown_path, qint64 max_bytes);

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

mode_t default_file_mode()
{
    static mode_t mode = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const mode_t mask = sys::umask(0);
        sys::umask(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}

} // namespace

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = sys::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return i;
        }
        if (i + 1 >= size || !is_continuation(data[i + 1], low, high))
            return i;
        for (std::size_t k = 2; k < length; ++k) {
            if (i + k >= size || !is_continuation(data[i + k]))
                return i;
        }
        i += length;
    }
    return std::nullopt;
}

QString system_error(int error_number, const QString& shown_path)
{
    return QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(std::strerror(error_number)), shown_path);
}

std::string read_bytes(const QString& file, const QString& shown_path)
{
    return read_unchecked(file, shown_path, -1);
}

std::string read(const QString& file, const QString& shown_path, qint64 max_bytes)
{
    std::string bytes = read_unchecked(file, shown_path, max_bytes);
    if (const auto offset = invalid_utf8_offset(bytes)) {
        throw EngineError(QStringLiteral("Cannot read '%1' as UTF-8 text: invalid byte 0x%2 at position %3.")
                              .arg(shown_path,
                                   QStringLiteral("%1").arg(static_cast<unsigned char>(bytes[*offset]), 2, 16,
                                                            QLatin1Char('0')),
                                   QString::number(*offset)));
    }
    return bytes;
}

namespace {

std::string read_unchecked(const QString& file, const QString& shown_path, qint64 max_bytes)
{
    const QByteArray name = sys::encode(file);
    const int fd = sys::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError(system_error(errno, shown_path));
    std::string bytes;
    sys::Stat info {};
    if (sys::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        if (max_bytes >= 0 && info.st_size <= max_bytes)
            sys::populate(bytes.data(), bytes.capacity());
    }
    char buffer[65536];
    for (;;) {
        const ssize_t count = sys::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            sys::close(fd);
            throw EngineError(system_error(error, shown_path));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (max_bytes >= 0 && qint64(bytes.size()) > max_bytes) {
            sys::close(fd);
            throw EngineError(QStringLiteral("'%1' is larger than %2 MiB.").arg(shown_path).arg(max_bytes >> 20));
        }
    }
    sys::close(fd);
    return bytes;
}

} // namespace

void write_atomic(const QString& file, std::string_view text, const QString& shown_path,
                  const BeforeCommit& before_commit)
{
#ifdef Q_OS_WIN
    std::string native;
    native.reserve(text.size());
    // A CR LF pair the text still holds stays one line end, never CR CR LF.
    char previous = '\0';
    for (char c : text) {
        if (c == '\n' && previous != '\r')
            native.push_back('\r');
        native.push_back(c);
        previous = c;
    }
    write_bytes_atomic(file, native, shown_path, before_commit);
#else
    write_bytes_atomic(file, text, shown_path, before_commit);
#endif
}

namespace {

const QByteArray TEMP_PREFIX = ".zozir-";
const QByteArray COPY_PREFIX = ".zozir-copy-";

// A new, empty file beside `folder`'s entries, named by `prefix`, the process id and
// six random characters. Hands back its descriptor and fills `name`. The file stays
// locked while the descriptor is open, which tells a cleaner that it is in use (a
// process id alone can be reused, or belong to a process not yet reaped).
int make_temp(const QString& folder, const QByteArray& prefix, QByteArray& name)
{
    name = sys::encode(folder) + '/' + prefix + QByteArray::number(sys::getpid()) + "-XXXXXX";
    const int fd = sys::mkstemp(name.data());
    // Held until the file is renamed or removed; the name's pid keeps other processes'
    // cleaners away from it even before the lock is taken (see remove_stale_temp_files).
    if (fd >= 0 && sys::flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        sys::close(fd);
        sys::unlink(name.constData());
        errno = error;
        return -1;
    }
    return fd;
}

[[noreturn]] void fail_with(int error, const QString& shown_path)
{
    throw EngineError(system_error(error, shown_path));
}

// In place, for a file with several names: the old bytes go to a copy first, so that
// an interrupted write can be undone from it.
void write_in_place(const QByteArray& target, const QString& folder, std::string_view bytes, const QString& shown_path,
                    const BeforeCommit& before_commit)
{
    const int source = sys::open(target.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        fail_with(errno, shown_path);
    std::string old;
    char buffer[65536];
    for (ssize_t count; (count = sys::read(source, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            sys::close(source);
            fail_with(error, shown_path);
        }
        old.append(buffer, std::size_t(count));
    }
    sys::close(source);

    QByteArray copy;
    const int copy_fd = make_temp(folder, COPY_PREFIX, copy);
    if (copy_fd < 0)
        fail_with(errno, shown_path);
    const bool copied = write_all(copy_fd, old);
    const int copy_error = errno;
    if (sys::close(copy_fd) != 0 || !copied) {
        sys::unlink(copy.constData());
        fail_with(copied ? errno : copy_error, shown_path);
    }
    try {
        if (before_commit)
            before_commit(sys::decode(copy));
    } catch (...) {
        sys::unlink(copy.constData());
        throw;
    }
    const int fd = sys::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = fd >= 0 && write_all(fd, bytes);
    const int error = errno;
    if (fd >= 0 && sys::close(fd) != 0 && written)
        fail_with(errno, shown_path);
    if (!written) {
        // Put the old bytes back; the copy stays when even that fails.
        const int restore = sys::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (restore >= 0 && write_all(restore, old) && sys::close(restore) == 0)
            sys::unlink(copy.constData());
        fail_with(error, shown_path);
    }
    sys::unlink(copy.constData());
}

} // namespace

void write_bytes_atomic(const QString& file, std::string_view bytes, const QString& shown_path,
                        const BeforeCommit& before_commit)
{
    const QFileInfo target(file);
    const QString folder = target.absolutePath();
    const QByteArray target_name = sys::encode(file);

    sys::Stat existing {};
    const bool exists = sys::stat(target_name.constData(), &existing) == 0;
    if (exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1) {
        write_in_place(target_name, folder, bytes, shown_path, before_commit);
        return;
    }

    QByteArray temp_name;
    const int fd = make_temp(folder, TEMP_PREFIX, temp_name);
    if (fd < 0)
        fail_with(errno, shown_path);
    const auto fail = [&](int error) {
        sys::close(fd);
        sys::unlink(temp_name.constData());
        fail_with(error, shown_path);
    };
    const mode_t mode = exists ? existing.st_mode & 07777 : default_file_mode();
    if (sys::fchmod(fd, mode) != 0 || !write_all(fd, bytes))
        fail(errno);
    // Keep owner and group where allowed (as root, or a group the user belongs to).
    if (exists && (existing.st_uid != sys::geteuid() || existing.st_gid != sys::getegid())) {
        if (sys::fchown(fd, existing.st_uid, existing.st_gid) != 0 && sys::fchown(fd, uid_t(-1), existing.st_gid) != 0) {
            // Not permitted: the file gets the writer's owner, as any editor's save would.
        }
        sys::fchmod(fd, mode); // chown clears set-id bits
    }
    try {
        if (before_commit)
            before_commit(QString());
    } catch (...) {
        sys::close(fd);
        sys::unlink(temp_name.constData());
        throw;
    }
    // Renamed while still open and locked; closed after.
    if (sys::rename(temp_name.constData(), target_name.constData()) != 0)
        fail(errno);
    if (sys::close(fd) != 0)
        fail_with(errno, shown_path);
}

bool is_temp_name(std::string_view name)
{
    const std::string_view copy(COPY_PREFIX.constData(), size_t(COPY_PREFIX.size()));
    const std::string_view temp(TEMP_PREFIX.constData(), size_t(TEMP_PREFIX.size()));
    if (name.substr(0, copy.size()) == copy)
        name.remove_prefix(copy.size());
    else if (name.substr(0, temp.size()) == temp)
        name.remove_prefix(temp.size());
    else
        return false;
    // "<pid>-XXXXXX"
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6)
        return false;
    return std::all_of(name.begin(), name.begin() + std::ptrdiff_t(dash), [](char c) { return c >= '0' && c <= '9'; });
}

void remove_stale_temp_files(const QString& folder)
{
    const QByteArray path = sys::encode(folder);
    sys::Dir* dir = sys::opendir(path.constData());
    if (!dir)
        return;
    while (const sys::DirEntry* entry = sys::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(TEMP_PREFIX) || name.startsWith(COPY_PREFIX))
            continue;
        // ".zozir-<pid>-XXXXXX"
        const QList<QByteArray> parts = name.mid(TEMP_PREFIX.size()).split('-');
        bool number = false;
        const qlonglong pid = parts.value(0).toLongLong(&number);
        if (parts.size() != 2 || !number || pid <= 0 || parts.value(1).size() != 6)
            continue;
        // A file of a process that still runs is in use: between creating it and locking
        // it, its lock alone would not say so.
        if (sys::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            continue;
        // Its writer holds a lock on it while at work; the lock ends with the writer.
        const int fd = sys::openat(sys::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0)
            sys::unlinkat(sys::dirfd(dir), entry->d_name, 0);
        sys::close(fd);
    }
    sys::closedir(dir);
}

} // namespace text_file
