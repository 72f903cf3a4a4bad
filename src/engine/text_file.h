#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Project files as text: UTF-8 (the default encoding of the desktops we run on),
// read and written with their line ends as they are. Every failure is an EngineError
// whose message names `shown_path`.
namespace text_file {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// Offset of the first byte that is not part of valid UTF-8, if any.
std::optional<std::size_t> invalid_utf8_offset(std::string_view bytes);

// Reads the whole file and checks that it is UTF-8. A file larger than `max_bytes`
// (when not negative) is refused.
std::string read(const QString& file, const QString& shown_path, qint64 max_bytes = -1);

// Replaces the file's content with `text` by writing a temporary file beside it and
// renaming it over the target, so the target is never left half-written. An existing
// target keeps its permission bits.
void write_atomic(const QString& file, std::string_view text, const QString& shown_path);

// Writes raw bytes atomically, without touching line ends.
void write_bytes_atomic(const QString& file, std::string_view bytes, const QString& shown_path);

// The operating system's description of errno, with the path it concerns.
QString system_error(int error_number, const QString& shown_path);

} // namespace text_file
