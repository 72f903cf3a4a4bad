#pragma once

#include "server/service_database.h"
#include "server/service_server.h"
#include "support/postgres_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <future>
#include <mutex>
#include <thread>

// The reference service on a thread of its own and a loopback port, as it runs in
// production: its network thread owns the server and the database. The test's thread
// stays free for clients, and reaches the service only through run().
class ServiceThread
{
public:
    // `database`: a file that outlives the service (a restart); a new one when empty.
    explicit ServiceThread(ServiceServer::Options options = {}, QString database = {},
                           QString host = QStringLiteral("127.0.0.1"))
        : _database(database.isEmpty() ? _dir.filePath(QStringLiteral("service.sqlite")) : std::move(database))
    {
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        _thread = std::thread([this, &options, &host, &ready] { _main(options, host, ready); });
        started.get();
    }

    ~ServiceThread() { stop(); }

    // Stops the service; every text received so far is stored.
    void stop()
    {
        if (!_thread.joinable())
            return;
        boost::asio::post(_server->context(), [this] { _guard.reset(); _server->context().stop(); });
        _thread.join();
    }

    // Calls `function` on the service's thread and returns its result.
    template <class Function>
    auto run(Function function) -> decltype(function())
    {
        std::packaged_task<decltype(function())()> task(std::move(function));
        auto result = task.get_future();
        boost::asio::post(_server->context(), [&task] { task(); });
        return result.get();
    }

    quint16 port() const { return _port; }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString api_url() const { return base_url() + QStringLiteral("/api"); }
    const QString& database_path() const { return _database; }
    ServiceServer& server() { return *_server; } // on the service's thread only

    // The access log so far: the lines of every request answered before the call.
    QStringList log() const
    {
        _server->flush_log(std::chrono::seconds(10));
        std::lock_guard lock(_mutex);
        return _log;
    }

    // Moves the service's clock by `seconds` (sessions expire by it).
    void advance_clock(qint64 seconds)
    {
        std::lock_guard lock(_mutex);
        _clock_offset += seconds;
    }

    // The issue reports stored so far: title and description.
    QList<std::pair<QString, QString>> bug_reports()
    {
        QList<std::pair<QString, QString>> reports;
        if (ServiceDatabase::is_postgres_address(database_path())) {
            const QByteArray rows = PostgresServer::query(
                database_path(), QStringLiteral("SELECT json_agg(json_build_array(title, description) ORDER BY id) FROM bug_reports"));
            for (const QJsonValue& row : QJsonDocument::fromJson(rows).array())
                reports.append({row.toArray().at(0).toString(), row.toArray().at(1).toString()});
            return reports;
        }
        return run([this, &reports] {
            {
                QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
                check.setDatabaseName(database_path());
                check.open();
                QSqlQuery query(QStringLiteral("SELECT title, description FROM bug_reports ORDER BY id"), check);
                while (query.next())
                    reports.append({query.value(0).toString(), query.value(1).toString()});
            }
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
            return reports;
        });
    }

    // What the service's text budget holds now.
    std::size_t budget_used() { return run([this] { return _server->budget().used(); }); }

    // A new account; its key.
    QString add_user(const QString& name)
    {
        return run([this, &name] {
            QString error;
            return _db->add_user(name, &error).value_or(QString());
        });
    }

    // The user's current text as the service holds it, asked of the service itself,
    // which counts no reader then; empty when there is none.
    std::optional<std::string> current_text(qint64 user_id)
    {
        std::promise<std::optional<std::string>> answer;
        std::future<std::optional<std::string>> result = answer.get_future();
        boost::asio::post(_server->context(), [this, user_id, &answer] {
            _server->hub().current(user_id, [&answer](std::optional<LiveText> live, DbStatus) {
                answer.set_value(live ? std::optional<std::string>(std::string(live->text->view())) : std::nullopt);
            });
        });
        return result.get();
    }

    // The path of the user's live page, "/<name>/<key>".
    QString page_path(const QString& name)
    {
        return run([this, &name] {
            const auto user = _db->user_by_name(name);
            return user ? QLatin1Char('/') + name + QLatin1Char('/') + user->page_key : QString();
        });
    }

private:
    void _main(ServiceServer::Options& options, const QString& host, std::promise<void>& ready)
    {
        _db = std::make_unique<ServiceDatabase>();
        _db->open(database_path());
        _server = std::make_unique<ServiceServer>(*_db, options);
        _server->set_log([this](const QString& line) {
            std::lock_guard lock(_mutex);
            _log.append(line);
        });
        _server->clock = [this] {
            std::lock_guard lock(_mutex);
            return QDateTime::currentDateTimeUtc().addSecs(_clock_offset);
        };
        _server->listen(host, 0);
        _port = _server->port();
        if (options.public_url == ServiceServer::Options().public_url)
            _server->set_public_url(QStringLiteral("http://127.0.0.1:%1").arg(_port));
        _guard.emplace(_server->context().get_executor());
        ready.set_value();
        _server->context().run();
        _server->shut_down(std::chrono::seconds(30));
        _server.reset();
        _db.reset();
    }

    QTemporaryDir _dir;
    QString _database;
    std::unique_ptr<ServiceDatabase> _db;
    std::unique_ptr<ServiceServer> _server;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _guard;
    quint16 _port = 0;
    mutable std::mutex _mutex;
    QStringList _log;
    qint64 _clock_offset = 0;
    std::thread _thread;
};
