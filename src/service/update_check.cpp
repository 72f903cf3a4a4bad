#include "service/update_check.h"

#include <QJsonObject>
#include <QVersionNumber>

namespace {

// Only a whole dotted version counts: "1.0.7" but not "1.0.7-beta" or "soon".
QVersionNumber parse_version(const QString& text)
{
    qsizetype end = 0;
    const QVersionNumber number = QVersionNumber::fromString(text, &end);
    return end == text.size() ? number : QVersionNumber();
}

} // namespace

QString UpdateCheck::version(const QJsonValue& response)
{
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
