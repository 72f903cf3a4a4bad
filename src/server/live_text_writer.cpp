#include "server/live_text_writer.h"

#include <QMetaObject>

#include <sys/resource.h>

LiveTextWriter::LiveTextWriter(QString database_path, std::chrono::milliseconds delay)
    : _database_path(std::move(database_path))
{
    _thread.setObjectName(QStringLiteral("live text writer"));
    moveToThread(&_thread);
    _thread.start();
    QMetaObject::invokeMethod(this, [this, delay] {
        // Storing is background work: on a busy machine the event loop, which delivers
        // texts to live pages, goes first. Linux applies nice values per thread.
        ::setpriority(PRIO_PROCESS, 0, 10);
        _db = std::make_unique<ServiceDatabase>();
        if (const auto error = _db->open(_database_path))
            qWarning("Live texts cannot be stored: %s", qPrintable(*error));
        // Live texts are replaced every few seconds and sent again by the client on its
        // next change; waiting for the disk at every checkpoint (fsync) stalls the whole
        // machine for no gain. A clean stop still writes everything.
        _db->set_synchronous(false);
        _timer = new QTimer(this);
        _timer->setSingleShot(true);
        _timer->setInterval(delay);
        connect(_timer, &QTimer::timeout, this, &LiveTextWriter::_write);
    }, Qt::BlockingQueuedConnection);
}

LiveTextWriter::~LiveTextWriter()
{
    QMetaObject::invokeMethod(this, [this] {
        _write();
        delete _timer;
        _db.reset();
    }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

void LiveTextWriter::store(qint64 user_id, const ServiceDatabase::LiveText& live)
{
    QMetaObject::invokeMethod(this, [this, user_id, live] { _queue(user_id, live); }, Qt::QueuedConnection);
}

void LiveTextWriter::flush()
{
    QMetaObject::invokeMethod(this, &LiveTextWriter::_write, Qt::BlockingQueuedConnection);
}

void LiveTextWriter::_queue(qint64 user_id, const ServiceDatabase::LiveText& live)
{
    _pending.insert(user_id, live);
    if (!_timer->isActive())
        _timer->start();
}

void LiveTextWriter::_write()
{
    _timer->stop();
    if (_pending.isEmpty())
        return;
    QList<std::pair<qint64, ServiceDatabase::LiveText>> texts;
    texts.reserve(_pending.size());
    for (auto it = _pending.cbegin(); it != _pending.cend(); ++it)
        texts.append({it.key(), it.value()});
    if (_db->store_live_texts(texts))
        _pending.clear();
    else
        _timer->start(); // keep them and try again shortly
}
