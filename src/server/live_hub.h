#pragma once

#include "server/live_text_writer.h"
#include "server/service_database.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>

class QWebSocket;

// The current live text of every user and the live pages watching it. A new text
// goes to the watching pages at once; a writer thread stores it shortly after, and
// everything pending is stored before the hub goes away.
class LiveHub : public QObject
{
    Q_OBJECT

public:
    explicit LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay = std::chrono::milliseconds(500),
                     QObject* parent = nullptr);
    ~LiveHub() override;

    void publish(const ServiceDatabase::User& user, const QString& text, const QDateTime& now);
    std::optional<ServiceDatabase::LiveText> current(const ServiceDatabase::User& user);
    // The hub owns `viewer` from now on; it hears every new text of `user`.
    void add_viewer(const ServiceDatabase::User& user, QWebSocket* viewer);
    // Returns once every text received so far is in the database.
    void flush();

    // What a live page receives: {"text": ..., "updated_at": ...}.
    static QString viewer_message(const ServiceDatabase::LiveText& live);

private:
    ServiceDatabase& _db;
    QHash<qint64, ServiceDatabase::LiveText> _texts;
    QMultiHash<qint64, QWebSocket*> _viewers;
    LiveTextWriter _writer;
};
