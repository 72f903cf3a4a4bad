/*
 * Keeps each user's latest text in memory, queues it for the database and sends it as JSON to that
 * user's viewers. A publish replaces the cached text, then builds one message that those viewers
 * share. A viewer who joins later gets that same message, or one built from the cached or stored
 * text. The maps are changed without a lock, so calls must come from one thread.
 */
#include "server/live_hub.h"

#include "server/live_socket.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

LiveHub::LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay) : _db(db), _writer(db.path(), write_delay)
{
}

QString LiveHub::viewer_message(const ServiceDatabase::LiveText& live)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("text"), live.text},
                                                       {QStringLiteral("updated_at"), live.updated_at}})
                                 .toJson(QJsonDocument::Compact));
}

void LiveHub::publish(const ServiceDatabase::User& user, const QString& text, const QDateTime& now)
{
    const ServiceDatabase::LiveText live{text, ServiceDatabase::timestamp(now)};
    _texts.insert(user.id, live);
    _writer.store(user.id, live);
    const auto found = _viewers.find(user.id);
    // Leaving the cached message alone here is sound: remove_viewer drops it with the last viewer,
    // so none can go stale.
    if (found == _viewers.end())
        return;
    const auto message = std::make_shared<const std::string>(viewer_message(live).toStdString());
    _messages[user.id] = message;
    for (const std::weak_ptr<LiveSocket>& viewer : found->second) {
        if (const auto open = viewer.lock())
            open->send(message);
    }
}

std::optional<ServiceDatabase::LiveText> LiveHub::current(const ServiceDatabase::User& user)
{
    const auto found = _texts.constFind(user.id);
    if (found != _texts.constEnd())
        return *found;
    // A user without a text is not remembered, so the next call queries again.
    std::optional<ServiceDatabase::LiveText> stored = _db.live_text(user.id);
    if (stored)
        _texts.insert(user.id, *stored);
    return stored;
}

void LiveHub::add_viewer(const std::shared_ptr<LiveSocket>& viewer)
{
    const qint64 id = viewer->user().id;
    _viewers[id].push_back(viewer);
    auto message = _messages.find(id);
    if (message == _messages.end()) {
        const auto live = current(viewer->user());
        if (!live)
            return;
        message = _messages.emplace(id, std::make_shared<const std::string>(viewer_message(*live).toStdString())).first;
    }
    viewer->send(message->second);
}

void LiveHub::remove_viewer(LiveSocket* viewer)
{
    const auto found = _viewers.find(viewer->user().id);
    if (found == _viewers.end())
        return;
    auto& list = found->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [viewer](const std::weak_ptr<LiveSocket>& entry) {
                                  // A socket already destroyed locks to null, so its entry goes
                                  // too.
                                  const auto open = entry.lock();
                                  return !open || open.get() == viewer;
                              }),
               list.end());
    if (list.empty()) {
        // The message goes first: found->first would dangle once the viewers' entry is erased.
        _messages.erase(found->first);
        _viewers.erase(found);
    }
}

std::size_t LiveHub::viewers() const
{
    std::size_t count = 0;
    // Counts list entries, including expired sockets not yet removed.
    for (const auto& [id, list] : _viewers)
        count += list.size();
    return count;
}

void LiveHub::flush()
{
    _writer.flush();
}
