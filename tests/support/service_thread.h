#pragma once

#include "server/service_database.h"
#include "server/service_server.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

// The reference service on a thread of its own and a loopback port, for clients that
// block the test's thread while they wait for it.
class ServiceThread
{
public:
    explicit ServiceThread(ServiceServer::Options options = {})
    {
        _thread.start();
        QMetaObject::invokeMethod(_context, [this, &options] {
            _db = std::make_unique<ServiceDatabase>();
            _db->open(_dir.filePath(QStringLiteral("service.sqlite")));
            auto* tcp = new QTcpServer;
            tcp->listen(QHostAddress::LocalHost, 0);
            _port = tcp->serverPort();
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

    // The issue reports stored so far: title and description.
    QList<std::pair<QString, QString>> bug_reports()
    {
        QList<std::pair<QString, QString>> reports;
        QMetaObject::invokeMethod(_context, [&] {
            {
                QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
                check.setDatabaseName(_dir.filePath(QStringLiteral("service.sqlite")));
                check.open();
                QSqlQuery query(QStringLiteral("SELECT title, description FROM bug_reports ORDER BY id"), check);
                while (query.next())
                    reports.append({query.value(0).toString(), query.value(1).toString()});
            }
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
        }, Qt::BlockingQueuedConnection);
        return reports;
    }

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
