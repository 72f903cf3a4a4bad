#include "sharing/combined_code_text.h"

#include "sharing/shared_tree_walk.h"
#include "sharing/utf8_lines.h"


#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView HEADER_START = "--- FILE: ";
constexpr QByteArrayView HEADER_END = " ---";
constexpr QByteArrayView SECTION_GAP = "\n\n\n";
constexpr QByteArrayView EMPTY_FILE = "1 | (empty file)";

// Makes room for `extra` more bytes at the end of `text` and returns where they start.
// Capacity grows by half its size at least, so that appending stays linear and the
// text never holds much more memory than its own size.
char* grow(QByteArray& text, qsizetype extra)
{
    const qsizetype size = text.size();
    if (text.capacity() - size < extra)
        text.reserve(std::max(size + extra, text.capacity() + text.capacity() / 2));
    text.resize(size + extra);
    return text.data() + size;
}

char* put(char* at, QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        std::memcpy(at, bytes.data(), size_t(bytes.size()));
    return at + bytes.size();
}

int digits(qsizetype number)
{
    int count = 1;
    while (number >= 10) {
        number /= 10;
        ++count;
    }
    return count;
}

// Appends the header line, after the gap when a section precedes it.
void append_header(QByteArray& text, QByteArrayView path)
{
    const QByteArrayView gap = text.isEmpty() ? QByteArrayView() : SECTION_GAP;
    char* at = grow(text, gap.size() + HEADER_START.size() + path.size() + HEADER_END.size());
    at = put(at, gap);
    at = put(at, HEADER_START);
    at = put(at, path);
    put(at, HEADER_END);
}

bool is_valid_utf8(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = Utf8Lines::sequence_length(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

enum class ReadResult { Skip, Text, Failed };

// Reads the whole file into `buffer` (resized to its length). The file is skipped
// when it cannot be opened, is no regular file (anymore), or its first bytes cannot
// be read; a later failure is an error to show.
ReadResult read_file(int folder, const char* name, QByteArray& buffer, QString& error)
{
    // Non-blocking, so that a file swapped for a FIFO after the walk looked at it
    // cannot hang the open.
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return ReadResult::Skip;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return ReadResult::Skip;
    }
    qsizetype capacity = std::max<qsizetype>(qsizetype(info.st_size) + 1, CombinedCodeText::TEXT_TEST_BYTES);
    buffer.resize(capacity);
    qsizetype got = 0;
    ReadResult result = ReadResult::Text;
    for (;;) {
        if (got == capacity) { // the file grew while being read
            capacity += capacity / 2 + 4096;
            buffer.resize(capacity);
        }
        const ssize_t n = ::read(fd, buffer.data() + got, size_t(capacity - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (got < CombinedCodeText::TEXT_TEST_BYTES) {
                result = ReadResult::Skip;
            } else {
                error = QString::fromLocal8Bit(std::strerror(errno));
                result = ReadResult::Failed;
            }
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    buffer.resize(got);
    return result;
}

} // namespace

bool CombinedCodeText::looks_binary(QByteArrayView bytes)
{
    return bytes.first(std::min(bytes.size(), TEXT_TEST_BYTES)).contains('\0');
}

void CombinedCodeText::append_error_section(QByteArray& text, QByteArrayView path, const QString& error)
{
    const QByteArray line = "\n(Error reading file: " + error.toUtf8() + ')';
    append_header(text, path);
    text.append(line);
}

void CombinedCodeText::append_section(QByteArray& text, QByteArrayView path, QByteArrayView content)
{
    thread_local std::vector<Utf8Lines::Span> lines;
    QString error;
    if (!Utf8Lines::split(content, lines, error)) {
        append_error_section(text, path, error);
        return;
    }
    if (lines.empty()) {
        append_header(text, path);
        char* at = grow(text, 1 + EMPTY_FILE.size());
        *at++ = '\n';
        put(at, EMPTY_FILE);
        return;
    }
    // Every line is "\n", the number left-aligned in the width of the largest, " | "
    // and the line's own bytes.
    const int width = digits(qsizetype(lines.size()));
    qsizetype body = 0;
    for (const Utf8Lines::Span& line : lines)
        body += 1 + width + 3 + (line.end - line.begin);
    append_header(text, path);
    char* at = grow(text, body);
    const char* source = content.data();
    qsizetype number = 0;
    for (const Utf8Lines::Span& line : lines) {
        *at++ = '\n';
        char* field_end = at + width;
        at = std::to_chars(at, field_end, ++number).ptr;
        std::memset(at, ' ', size_t(field_end - at));
        at = put(field_end, " | ");
        at = put(at, QByteArrayView(source + line.begin, line.end - line.begin));
    }
}

QByteArray CombinedCodeText::build(const QString& root, const PathVisibility& visibility, const FileFilter& include)
{
    QByteArray text;
    QByteArray buffer;
    SharedTreeWalk::walk(root, visibility, {}, [&](int folder, const char* name, const std::string& path) {
        QString error;
        const ReadResult read = read_file(folder, name, buffer, error);
        if (read == ReadResult::Skip || looks_binary(buffer))
            return;
        // A name that is not UTF-8 appears with replacement characters, so that the
        // text stays valid UTF-8.
        const QByteArray header_path =
            is_valid_utf8(path) ? QByteArray::fromStdString(path) : QString::fromUtf8(path).toUtf8();
        if (read == ReadResult::Failed)
            append_error_section(text, header_path, error);
        else if (!include || include(header_path, buffer))
            append_section(text, header_path, buffer);
    });
    return text;
}
