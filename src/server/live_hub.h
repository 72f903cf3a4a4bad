#pragma once

#include "server/service_database.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QTimer>

class QWebSocket;

// The current live text of every user and the live pages watching it. A new text
// goes to the watching pages at once; it is written to the database shortly after
// (the latest text of each user, in one transaction), and on shutdown.
class LiveHub : public QObject
{
    Q_OBJECT

public:
    explicit LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay = std::chrono::milliseconds(50),
                     QObject* parent = nullptr);
    ~LiveHub() override;

    void publish(const ServiceDatabase::User& user, const QString& text, const QDateTime& now);
    std::optional<ServiceDatabase::LiveText> current(const ServiceDatabase::User& user);
    // The hub owns `viewer` from now on; it hears every new text of `user`.
    void add_viewer(const ServiceDatabase::User& user, QWebSocket* viewer);
    void flush();

    // What a live page receives: {"text": ..., "updated_at": ...}.
    static QString viewer_message(const ServiceDatabase::LiveText& live);

private:
    ServiceDatabase& _db;
    QHash<qint64, ServiceDatabase::LiveText> _texts;
    QSet<qint64> _unsaved;
    QMultiHash<qint64, QWebSocket*> _viewers;
    QTimer _write_timer;
};
