/*
 * Turns byte counts into short texts and typed sizes into byte counts, both with powers of 1024.
 */
#include "sharing/byte_size.h"

#include <QRegularExpression>

QString ByteSize::format(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB. 1536 bytes become 1.5 KiB after the
    // first division and need no round here.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    QString number = QString::number(value, 'f', 1);
    // A whole number loses its decimal: 8388608 gives "8.0" and then "8 MiB".
    if (number.endsWith(QLatin1String(".0")))
        number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

std::optional<qint64> ByteSize::parse(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,15})\\s*(?:([kmg])(?:i?b)?|b)?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    qint64 bytes = match.captured(1).toLongLong();
    const QString unit = match.captured(2).toLower();
    const int shift = unit == QLatin1String("k") ? 10 : unit == QLatin1String("m") ? 20 : unit == QLatin1String("g") ? 30 : 0;
    // Tested before the shift, which could overflow: with G the limit is 4294967296, which gives 2
    // to the power of 62.
    if (bytes > (qint64(1) << (62 - shift)))
        return std::nullopt;
    bytes <<= shift;
    if (bytes < 1)
        return std::nullopt;
    return bytes;
}
