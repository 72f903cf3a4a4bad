#include "sharing/combined_code_text.h"

#include "engine/sys_io.h"
#include "sharing/byte_size.h"
#include "sharing/shared_tree_walk.h"
#include "sharing/utf8_lines.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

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

enum class ReadResult { Skip, Text, Failed, TooLarge };

struct ReadFile
{
    ReadResult result = ReadResult::Skip;
    QString error;       // Failed
    qint64 size = 0;     // TooLarge: at least this many bytes
    QByteArray target;   // the path the descriptor leads to, for links
};

// Reads into `buffer` until it holds `want` bytes or the file ends; false on a failure,
// with errno set.
bool read_up_to(int fd, QByteArray& buffer, qsizetype want)
{
    qsizetype got = buffer.size();
    while (got < want) {
        if (buffer.capacity() < want)
            buffer.reserve(std::min(want, std::max(buffer.capacity() + buffer.capacity() / 2, got + 65536)));
        buffer.resize(std::min(want, buffer.capacity()));
        const ssize_t n = sys::read(fd, buffer.data() + got, size_t(buffer.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            buffer.resize(got);
            return n == 0;
        }
        got += n;
    }
    buffer.resize(got);
    return true;
}

// Reads the file into `buffer`: its first bytes first, which tell a file that is not
// text, then the rest when the file is no larger than `max_bytes`. The file is skipped
// when it cannot be opened, is no regular file (anymore), or its first bytes cannot be
// read or hold a zero byte; a later failure is an error to show.
ReadFile read_file(int folder, const char* name, bool link, QByteArray& buffer, qint64 max_bytes)
{
    ReadFile read;
    buffer.clear();
    // Non-blocking, so that a file swapped for a FIFO after the walk looked at it
    // cannot hang the open.
    const int fd = sys::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return read;
    sys::Stat info {};
    if (sys::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !read_up_to(fd, buffer, CombinedCodeText::TEXT_TEST_BYTES) ||
        CombinedCodeText::looks_binary(buffer)) {
        sys::close(fd);
        return read;
    }
    if (link)
        read.target = sys::path_of(fd);
    if (qint64(info.st_size) > max_bytes) {
        read.result = ReadResult::TooLarge;
        read.size = qint64(info.st_size);
    } else if (!read_up_to(fd, buffer, qsizetype(max_bytes) + 1)) {
        read.result = ReadResult::Failed;
        read.error = QString::fromLocal8Bit(std::strerror(errno));
    } else if (buffer.size() > max_bytes) { // it grew while being read
        read.result = ReadResult::TooLarge;
        read.size = buffer.size();
    } else {
        read.result = ReadResult::Text;
    }
    sys::close(fd);
    if (read.result == ReadResult::TooLarge)
        buffer.clear();
    return read;
}

// Appends the numbered lines of `content`, split into `lines` already.
void append_lines(QByteArray& text, QByteArrayView path, QByteArrayView content, const std::vector<Utf8Lines::Span>& lines)
{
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

void append_line_section(QByteArray& text, QByteArrayView path, const QString& line)
{
    append_header(text, path);
    text.append('\n' + line.toUtf8());
}

} // namespace

bool CombinedCodeText::looks_binary(QByteArrayView bytes)
{
    return bytes.first(std::min(bytes.size(), TEXT_TEST_BYTES)).contains('\0');
}

void CombinedCodeText::append_error_section(QByteArray& text, QByteArrayView path, const QString& error)
{
    append_line_section(text, path, QStringLiteral("(Error reading file: %1)").arg(error));
}

void CombinedCodeText::append_section(QByteArray& text, QByteArrayView path, QByteArrayView content)
{
    thread_local std::vector<Utf8Lines::Span> lines;
    QString error;
    if (Utf8Lines::split(content, lines, error))
        append_lines(text, path, content, lines);
    else
        append_error_section(text, path, error);
}

namespace {

constexpr qsizetype SINK_PIECE = qsizetype(1) << 20;

// Appends the sections of the shared files to `text`; with a sink, hands it all but its
// last byte each time it passes SINK_PIECE (what stays tells the next section that one
// came before it), and the rest at the end.
void walk_into(QByteArray& text, const QString& root, const PathVisibility& visibility,
               const CombinedCodeText::FileFilter& include, qint64 max_file_bytes, const CombinedCodeText::Sink& sink)
{
    QByteArray buffer;
    std::vector<Utf8Lines::Span> lines;
    SharedTreeWalk::walk(root, visibility, {}, [&](int folder, const char* name, const std::string& path, bool link) {
        const ReadFile read = read_file(folder, name, link, buffer, max_file_bytes);
        if (read.result == ReadResult::Skip)
            return;
        // A name that is not UTF-8 appears with replacement characters, so that the
        // text stays valid UTF-8.
        const QByteArray header_path =
            is_valid_utf8(path) ? QByteArray::fromStdString(path) : QString::fromUtf8(path).toUtf8();
        QString error = read.error;
        const bool text_file = read.result == ReadResult::Text && Utf8Lines::split(buffer, lines, error);
        // Only the name goes out for a file whose text does not.
        if (include && !include(SharedFile{header_path, text_file ? QByteArrayView(buffer) : QByteArrayView(),
                                           read.target, text_file}))
            return;
        if (text_file)
            append_lines(text, header_path, buffer, lines);
        else if (read.result == ReadResult::TooLarge)
            append_line_section(text, header_path,
                                QStringLiteral("(File too large to share: %1, over the limit of %2)")
                                    .arg(ByteSize::format(read.size), ByteSize::format(max_file_bytes)));
        else
            CombinedCodeText::append_error_section(text, header_path, error);
        if (sink && text.size() >= SINK_PIECE) {
            sink(QByteArrayView(text).first(text.size() - 1));
            // The same memory again for the next piece: new pages cost more than the copy.
            const char last = text.back();
            text.resize(1);
            text[0] = last;
        }
    });
    if (sink && !text.isEmpty())
        sink(text);
}

} // namespace

QByteArray CombinedCodeText::build(const QString& root, const PathVisibility& visibility, const FileFilter& include,
                                   qint64 max_file_bytes)
{
    QByteArray text;
    walk_into(text, root, visibility, include, max_file_bytes, {});
    // A text of many small files keeps the room it grew by; give back what is unused.
    if (text.capacity() - text.size() > text.size() / 8)
        text.squeeze();
    return text;
}

void CombinedCodeText::write(const QString& root, const PathVisibility& visibility, const FileFilter& include,
                             qint64 max_file_bytes, const Sink& sink)
{
    QByteArray text;
    text.reserve(SINK_PIECE + SINK_PIECE / 2);
    walk_into(text, root, visibility, include, max_file_bytes, sink);
}
