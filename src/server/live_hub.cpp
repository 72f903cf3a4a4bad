#include "server/live_hub.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

LiveHub::LiveHub(ServiceDatabase& db, std::chrono::milliseconds write_delay, QObject* parent) : QObject(parent), _db(db)
{
    _write_timer.setSingleShot(true);
    _write_timer.setInterval(write_delay);
    connect(&_write_timer, &QTimer::timeout, this, &LiveHub::flush);
}

LiveHub::~LiveHub()
{
    flush();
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
    _unsaved.insert(user.id);
    if (!_write_timer.isActive())
        _write_timer.start();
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
    _write_timer.stop();
    if (_unsaved.isEmpty())
        return;
    QList<std::pair<qint64, ServiceDatabase::LiveText>> texts;
    for (qint64 id : std::as_const(_unsaved))
        texts.append({id, _texts.value(id)});
    if (_db.store_live_texts(texts))
        _unsaved.clear();
    else
        _write_timer.start(); // try again shortly; the texts stay in memory meanwhile
}
