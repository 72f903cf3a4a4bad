#pragma once

#include <QString>

#include <optional>

// Sizes as people read and write them: "8 MiB", "860.4 MiB", "512 bytes".
class ByteSize
{
public:
    static QString format(qint64 bytes);
    // A whole number of bytes with an optional unit: K, M or G (powers of 1024), with or
    // without "iB" or "B" after it, any case ("8M", "16MiB", "4096"). Nothing when the
    // text is not such a size or is below 1 byte.
    static std::optional<qint64> parse(const QString& text);
};
