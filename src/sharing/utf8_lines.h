#pragma once

#include <QByteArrayView>
#include <QString>

#include <vector>

// Splits UTF-8 text into lines at every Unicode line boundary (LF, CR LF, CR, VT, FF,
// U+001C to U+001E, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR) and checks that it is
// strictly valid UTF-8 on the way. A terminator at the very end begins no further line.
class Utf8Lines
{
public:
    struct Span
    {
        qsizetype begin;
        qsizetype end; // the line's bytes are [begin, end), without the terminator
    };

    // Fills `lines` (cleared first) and returns true, or returns false and describes
    // the first invalid byte sequence in `error`.
    static bool split(QByteArrayView text, std::vector<Span>& lines, QString& error);

    // The length of the valid UTF-8 sequence at `text[at]` (1 to 4), or 0.
    static int sequence_length(QByteArrayView text, qsizetype at);
};
