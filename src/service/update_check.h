#pragma once

#include <QJsonValue>
#include <QString>

// Reads the service's answer to an update check: {"version": "1.0.7", "notes": "..."}.
class UpdateCheck
{
public:
    // Whether the answer offers a version newer than `current`. An answer that is no
    // object, or whose version is missing, empty or not a dotted version, offers none.
    static bool is_update_available(const QJsonValue& response, const QString& current);
    static QString version(const QJsonValue& response);
    // The release notes (Markdown); empty when there are none.
    static QString notes(const QJsonValue& response);
};
