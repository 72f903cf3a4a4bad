#pragma once

#include "server/service_database.h"
#include "server/service_server.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

// The reference service on a thread of its own and a loopback port, for clients that
// block the test's thread while they wait for it.
class ServiceThread
{
public:
    ServiceThread()
    {
        _thread.start();
        QMetaObject::invokeMethod(_context, [this] {
            _db = std::make_unique<ServiceDatabase>();
            _db->open(_dir.filePath(QStringLiteral("service.sqlite")));
            auto* tcp = new QTcpServer;
            tcp->listen(QHostAddress::LocalHost, 0);
            _port = tcp->serverPort();
            ServiceServer::Options options;
            options.public_url = QStringLiteral("http://127.0.0.1:%1").arg(_port);
            _server = std::make_unique<ServiceServer>(*_db, options);
            _server->log = [](const QString&) {};
            _server->bind(tcp);
        }, Qt::BlockingQueuedConnection);
    }

    ~ServiceThread()
    {
        QMetaObject::invokeMethod(_context, [this] {
            _server.reset();
            _db.reset();
            delete _context;
        }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    QString api_url() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(_port); }

    // A new account; its key.
    QString add_user(const QString& name)
    {
        QString key;
        QMetaObject::invokeMethod(_context, [&] {
            QString error;
            key = _db->add_user(name, &error).value_or(QString());
        }, Qt::BlockingQueuedConnection);
        return key;
    }

private:
    QTemporaryDir _dir;
    QThread _thread;
    QObject* _context = [this] {
        auto* context = new QObject;
        context->moveToThread(&_thread);
        return context;
    }();
    std::unique_ptr<ServiceDatabase> _db;
    std::unique_ptr<ServiceServer> _server;
    quint16 _port = 0;
};
