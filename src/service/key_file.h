#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

class APIManager;

// A key file: a small JSON object whose member "key" holds the account key.
class KeyFile
{
public:
    // The key in `file`. Throws std::runtime_error with the reason it can't be used.
    static QJsonValue read(const QString& file);
    // The key in the bytes of a key file; throws as read() does.
    static QJsonValue parse(QByteArray bytes);
    // Logs in through `api` with the key in `file`: the login answer, or the text that
    // tells the user why not ("Login Failed: ...").
    static std::pair<std::optional<QJsonObject>, QString> login(APIManager& api, const QString& file);

    // A key file holds one short key; anything much larger is not one.
    static constexpr qint64 MAX_BYTES = 1 << 20;
};
