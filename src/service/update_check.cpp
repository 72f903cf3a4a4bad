/*
 * Compares the version in a service answer with the running one, number by number, so 1.0.10 is
 * newer than 1.0.9.
 */
#include "service/update_check.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QVersionNumber>

namespace {

// Only a whole dotted version counts: "1.0.7" but not "1.0.7-beta", " 1.0.7" or "soon".
// Trailing zeros say nothing: "1.0.6.0" is 1.0.6.
QVersionNumber parse_version(const QString& text)
{
    // Nine digits at most keep each part within an int.
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}(\\.[0-9]{1,9})*")));
    if (!dotted.match(text).hasMatch())
        return QVersionNumber();
    return QVersionNumber::fromString(text).normalized();
}

} // namespace

QString UpdateCheck::version(const QJsonValue& response)
{
    // A value of the wrong type turns into an empty object or string here, so a malformed answer
    // needs no check of its own.
    return response.toObject().value(QStringLiteral("version")).toString();
}

QString UpdateCheck::notes(const QJsonValue& response)
{
    return response.toObject().value(QStringLiteral("notes")).toString();
}

bool UpdateCheck::is_update_available(const QJsonValue& response, const QString& current)
{
    const QVersionNumber offered = parse_version(version(response));
    return !offered.isNull() && offered > parse_version(current);
}
