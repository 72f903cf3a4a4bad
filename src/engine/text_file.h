#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Project files as text: UTF-8 (the default encoding of the desktops we run on),
// read and written with their line ends as they are. Every failure is an EngineError
// whose message names `shown_path`.
namespace text_file {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// How an in-place write names the copy of a file's old bytes, beside the file.
inline const QString COPY_PREFIX_TEXT = QStringLiteral(".zozir-copy-");

// Offset of the first byte that is not part of valid UTF-8, if any.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);

// Reads the whole file and checks that it is UTF-8. A file larger than `max_bytes`
// (when not negative) is refused.
std::string read(const QString& file, const QString& shown_path, qint64 max_bytes = -1);

// Called once the new content is ready and just before it replaces the old: with the
// path of a copy of the old bytes when the file is written in place, empty otherwise.
// It may throw to call the write off; the file then stays as it was.
using BeforeCommit = std::function<void(const QString& saved_copy)>;

// Reads the whole file as bytes, whatever they are.
std::string read_bytes(const QString& file, const QString& shown_path);

// Replaces the file's content with `text` by writing a temporary file beside it and
// renaming it over the target, so the target is never left half-written. An existing
// target keeps its permission bits, and its owner and group where the system allows.
// A file with more than one hard link is written in place instead, so that it stays
// one file under all its names; a copy of its old bytes is kept until the write is
// done. LF is written as the platform's line separator.
void write_atomic(const QString& file, std::string_view text, const QString& shown_path,
                  const BeforeCommit& before_commit = {});

// The same with raw bytes, line ends untouched.
void write_bytes_atomic(const QString& file, std::string_view bytes, const QString& shown_path,
                        const BeforeCommit& before_commit = {});

// Temporary files of this program are named ".zozir-<pid>-XXXXXX", short enough to fit
// wherever the file they stand in for fits; copies of old bytes kept during an in-place
// write are ".zozir-copy-<pid>-XXXXXX". This removes the temporary files in `folder`
// whose process is gone. Copies are left for the journal that names them.
void remove_stale_temp_files(const QString& folder);

// Whether `name` is one of those temporary files or copies.
bool is_temp_name(std::string_view name);

// Writes all of `bytes` to `fd`; false with errno set when that fails.
bool write_all(int fd, std::string_view bytes);

// The operating system's description of errno, with the path it concerns.
QString system_error(int error_number, const QString& shown_path);

} // namespace text_file
