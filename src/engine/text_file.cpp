#include "engine/text_file.h"

#include "engine/engine_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace text_file {

namespace {

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

mode_t default_file_mode()
{
    static mode_t mode = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    });
    return mode;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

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

std::string read(const QString& file, const QString& shown_path, qint64 max_bytes)
{
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EngineError(system_error(errno, shown_path));
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw EngineError(system_error(error, shown_path));
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (max_bytes >= 0 && qint64(bytes.size()) > max_bytes) {
            ::close(fd);
            throw EngineError(QStringLiteral("'%1' is larger than %2 MiB.").arg(shown_path).arg(max_bytes >> 20));
        }
    }
    ::close(fd);
    if (const auto offset = invalid_utf8_offset(bytes)) {
        throw EngineError(QStringLiteral("Cannot read '%1' as UTF-8 text: invalid byte 0x%2 at position %3.")
                              .arg(shown_path,
                                   QStringLiteral("%1").arg(static_cast<unsigned char>(bytes[*offset]), 2, 16,
                                                            QLatin1Char('0')),
                                   QString::number(*offset)));
    }
    return bytes;
}

void write_atomic(const QString& file, std::string_view text, const QString& shown_path)
{
#ifdef Q_OS_WIN
    std::string native;
    native.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            native.push_back('\r');
        native.push_back(c);
    }
    write_bytes_atomic(file, native, shown_path);
#else
    write_bytes_atomic(file, text, shown_path);
#endif
}

void write_bytes_atomic(const QString& file, std::string_view bytes, const QString& shown_path)
{
    const QFileInfo target(file);
    const QByteArray target_name = QFile::encodeName(file);
    QByteArray temp_name = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                             QStringLiteral(".zozir-XXXXXX"));

    mode_t mode = default_file_mode();
    struct stat existing {};
    if (::stat(target_name.constData(), &existing) == 0)
        mode = existing.st_mode & 07777;

    const int fd = ::mkstemp(temp_name.data());
    if (fd < 0)
        throw EngineError(system_error(errno, shown_path));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp_name.constData());
        throw EngineError(system_error(error, shown_path));
    };
    if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes))
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp_name.constData());
        throw EngineError(system_error(error, shown_path));
    }
    if (::rename(temp_name.constData(), target_name.constData()) != 0) {
        const int error = errno;
        ::unlink(temp_name.constData());
        throw EngineError(system_error(error, shown_path));
    }
}

} // namespace text_file
