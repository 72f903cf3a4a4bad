#pragma once

#include "sharing/shared_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class PathVisibility;

// The line-numbered text of every shared text file of a project, as the live page
// shows it to the AI:
//
//   --- FILE: src/a.txt ---
//   1 | first line
//   2 | second line
//
// Files come in path order (component by component, by code point); sections are
// separated by two empty lines; the text has no line break at its end. It is UTF-8
// and built as bytes, so that it goes to the socket or a terminal unconverted.
class CombinedCodeText
{
public:
    // Walks `root` (no descent through folder links, unreadable folders skipped) and
    // reads every regular file, or link to one, that `visibility` shares. Folders
    // that cannot hold a shared file are not entered. A file larger than
    // `max_file_bytes` appears as its header and a line that gives its size.
    // `include`, when given, sees each text file as it would go out first and leaves
    // the file out by answering false.
    using FileFilter = std::function<bool(const SharedFile& file)>;
    static QByteArray build(const QString& root, const PathVisibility& visibility, const FileFilter& include = {},
                            qint64 max_file_bytes = DEFAULT_MAX_FILE_BYTES);
    // The same text handed to `sink` in pieces of about a megabyte, in order, never held
    // whole: for a text that is only passed on (printed), whatever its size.
    using Sink = std::function<void(QByteArrayView piece)>;
    static void write(const QString& root, const PathVisibility& visibility, const FileFilter& include,
                      qint64 max_file_bytes, const Sink& sink);

    // Appends the section of one file: its header and the body for `content`, the
    // whole file. `path` is the header's path, "/"-separated UTF-8.
    static void append_section(QByteArray& text, QByteArrayView path, QByteArrayView content);
    // Appends a section whose body is "(Error reading file: {error})".
    static void append_error_section(QByteArray& text, QByteArrayView path, const QString& error);

    // Whether `bytes` hold a zero byte among their first 2048, the sign of a file
    // that is not text.
    static bool looks_binary(QByteArrayView bytes);

    static constexpr qsizetype TEXT_TEST_BYTES = 2048;
    static constexpr qint64 DEFAULT_MAX_FILE_BYTES = qint64(8) << 20;
};
