#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// A key file: a small JSON object whose member "key" holds the account key.
class KeyFile
{
public:
    // The key in `file`. Throws std::runtime_error with the reason it can't be used.
    static QJsonValue read(const QString& file);
    // The key in the bytes of a key file; throws as read() does.
    static QJsonValue parse(QByteArray bytes);

    // A key file holds one short key; anything much larger is not one.
    static constexpr qint64 MAX_BYTES = 1 << 20;
};
