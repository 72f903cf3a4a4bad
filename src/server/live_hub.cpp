#include "server/live_hub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

LiveHub::LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay, QObject* parent)
    : QObject(parent), _db(db), _writer(db.path(), write_delay)
{
}

LiveHub::~LiveHub()
{
    for (QWebSocket* viewer : std::as_const(_viewers)) {
        viewer->disconnect(this);
        delete viewer;
    }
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
    const auto [first, last] = _viewers.equal_range(user.id);
    if (first == last)
        return;
    const QString message = viewer_message(live);
    for (auto it = first; it != last; ++it)
        it.value()->sendTextMessage(message);
}

std::optional<ServiceDatabase::LiveText> LiveHub::current(const ServiceDatabase::User& user)
{
    const auto found = _texts.constFind(user.id);
    if (found != _texts.constEnd())
        return *found;
    std::optional<ServiceDatabase::LiveText> stored = _db.live_text(user.id);
    if (stored)
        _texts.insert(user.id, *stored);
    return stored;
}

void LiveHub::add_viewer(const ServiceDatabase::User& user, QWebSocket* viewer)
{
    viewer->setParent(this);
    _viewers.insert(user.id, viewer);
    connect(viewer, &QWebSocket::disconnected, this, [this, id = user.id, viewer] {
        _viewers.remove(id, viewer);
        viewer->deleteLater();
    });
    if (const auto live = current(user))
        viewer->sendTextMessage(viewer_message(*live));
}

void LiveHub::flush()
{
    _writer.flush();
}
