#pragma once

#include "server/live_text_writer.h"
#include "server/service_database.h"

#include <QHash>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class LiveSocket;

// The current live text of every user and the live pages watching it. A new text
// goes to the watching pages at once, as one message that all of them share; a writer
// thread stores it shortly after, and everything pending is stored before the hub
// goes away. Used on the service's network thread only.
class LiveHub
{
public:
    explicit LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay = std::chrono::milliseconds(500));

    void publish(const ServiceDatabase::User& user, const QString& text, const QDateTime& now);
    std::optional<ServiceDatabase::LiveText> current(const ServiceDatabase::User& user);
    // `viewer` hears every new text of its user from now on, starting with the current one.
    void add_viewer(const std::shared_ptr<LiveSocket>& viewer);
    void remove_viewer(LiveSocket* viewer);
    std::size_t viewers() const;
    // Returns once every text received so far is in the database.
    void flush();

    // What a live page receives: {"text": ..., "updated_at": ...}.
    static QString viewer_message(const ServiceDatabase::LiveText& live);

private:
    ServiceDatabase& _db;
    QHash<qint64, ServiceDatabase::LiveText> _texts;
    std::unordered_map<qint64, std::vector<std::weak_ptr<LiveSocket>>> _viewers;
    // The current text's message, for users with viewers: built once, not per page opened.
    std::unordered_map<qint64, std::shared_ptr<const std::string>> _messages;
    LiveTextWriter _writer;
};
