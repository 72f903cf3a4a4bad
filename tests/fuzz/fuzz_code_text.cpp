// The combined code text's reading and splitting of one file.
#include "sharing/combined_code_text.h"
#include "sharing/utf8_lines.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView content(reinterpret_cast<const char*>(data), qsizetype(size));
    if (CombinedCodeText::looks_binary(content))
        return 0;
    QByteArray text = "--- FILE: before ---\n1 | x";
    CombinedCodeText::append_section(text, "f.txt", content);

    // The section is the gap, its header and one line per line of the file (or the
    // one line that says the file is empty or unreadable), each after an LF.
    std::vector<Utf8Lines::Span> lines;
    QString error;
    const bool valid = Utf8Lines::split(content, lines, error);
    const qsizetype expected = 1 + 3 + (valid ? qsizetype(std::max<std::size_t>(lines.size(), 1)) : 1);
    if (text.count('\n') != expected)
        __builtin_trap();
    // Whatever the file, the text stays valid UTF-8 and holds no other line break.
    std::vector<Utf8Lines::Span> text_lines;
    if (!Utf8Lines::split(text, text_lines, error) || qsizetype(text_lines.size()) != expected + 1)
        __builtin_trap();
    return 0;
}
