#pragma once

#include "server/service_database.h"

#include <QHash>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>

// Writes live texts to the database on a thread of its own, so that the service's
// event loop never waits for the disk. Texts that arrive within `delay` of each
// other are written together, only the latest of each user.
class LiveTextWriter : public QObject
{
    Q_OBJECT

public:
    LiveTextWriter(QString database_path, std::chrono::milliseconds delay);
    ~LiveTextWriter() override; // writes what is pending, then ends the thread

    // Any thread: queues the text for writing.
    void store(qint64 user_id, const ServiceDatabase::LiveText& live);
    // Any thread but the writer's: returns once everything queued so far is written.
    void flush();

private:
    // Runs on the writer's thread.
    void _queue(qint64 user_id, const ServiceDatabase::LiveText& live);
    void _write();

    QString _database_path;
    std::unique_ptr<ServiceDatabase> _db; // opened and used on the writer's thread only
    QHash<qint64, ServiceDatabase::LiveText> _pending;
    QTimer* _timer = nullptr;
    QThread _thread;
};
