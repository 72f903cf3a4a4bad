/*
 * Answers HTTP or HTTPS requests from a table of responses keyed by path, so that a test can
 * script what its client sees. The constructor starts the thread and listens there; each
 * connection goes to _serve(), which gathers bytes until a request is whole, records it, looks up
 * its response and then writes, holds or withholds the reply. _mutex guards the table, the last
 * request and the count, which both threads use. Sockets and held replies belong to the server's
 * thread, so the test's thread reaches them only through blocking calls queued on _context.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>

// An HTTP server on 127.0.0.1 and a port of its own, on a thread of its own (the
// client under test blocks the test's thread while it waits). It answers every
// request with the response a test sets and remembers the last request.
class ScriptedHttpServer
{
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray content_type = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool hang = false; // accept the request and never answer
        bool held = false; // answer only once release_held() is called
        int cut_short = 0; // announce this many bytes more than the body has, then close
    };

    // With a certificate file and key file, the server speaks TLS.
    explicit ScriptedHttpServer(const QString& certificate = {}, const QString& key = {})
    {
        // The blocking call below is run by this thread's event loop; without the loop the
        // constructor would wait forever.
        _thread.start();
        QMetaObject::invokeMethod(_context, [&] {
            if (certificate.isEmpty()) {
                _server = new QTcpServer(_context);
            } else {
                auto* ssl = new QSslServer(_context);
                QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
                QFile cert(certificate);
                QFile private_key(key);
                cert.open(QIODevice::ReadOnly);
                private_key.open(QIODevice::ReadOnly);
                configuration.setLocalCertificate(QSslCertificate(&cert));
                configuration.setPrivateKey(QSslKey(&private_key, QSsl::Rsa));
                ssl->setSslConfiguration(configuration);
                _server = ssl;
            }
            // Port 0 lets the system choose a free port. _port is set before the blocking call
            // returns, so url() can read it without the lock.
            _server->listen(QHostAddress::LocalHost, 0);
            _port = _server->serverPort();
            // Unlike newConnection, this signal comes once the connection is in the queue, which
            // for TLS is after the handshake.
            QObject::connect(_server, &QTcpServer::pendingConnectionAvailable, _context, [this] {
                while (QTcpSocket* socket = _server->nextPendingConnection())
                    _serve(socket);
            });
        }, Qt::BlockingQueuedConnection);
    }

    ~ScriptedHttpServer()
    {
        // The server is a child of _context and goes with it, on its own thread. This must come
        // before quit(): with the event loop ended, the blocking call would never return.
        QMetaObject::invokeMethod(_context, [this] { delete _context; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    QString url(const QString& path = {}) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(_tls() ? QStringLiteral("https") : QStringLiteral("http")).arg(_port).arg(path);
    }

    // `path` → response; a path without its own response gets the default.
    void answer(const Response& response, const QByteArray& path = {})
    {
        QMutexLocker lock(&_mutex);
        if (path.isEmpty())
            _default = response;
        else
            _by_path.insert(path, response);
    }

    // Sends the answers held back so far.
    void release_held()
    {
        QMetaObject::invokeMethod(_context, [this] {
            for (const auto& [socket, reply] : std::as_const(_held)) {
                if (socket)
                    socket->write(reply);
            }
            _held.clear();
        }, Qt::BlockingQueuedConnection);
    }

    QByteArray last_request() const
    {
        QMutexLocker lock(&_mutex);
        return _last_request;
    }
    int requests() const
    {
        QMutexLocker lock(&_mutex);
        return _count;
    }

private:
    bool _tls() const { return qobject_cast<QSslServer*>(_server) != nullptr; }

    void _serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : buffer->left(end).split('\n')) {
                // The split leaves a '\r' at the end: "Content-Length: 5\r" without its first 15
                // characters is " 5\r", trimmed to 5. Without this header the length stays 0.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n": with end at 100 and a length of 5, the request
            // is whole at 109 bytes.
            if (buffer->size() < end + 4 + length)
                return;
            const QByteArray request = buffer->left(end + 4 + length);
            buffer->remove(0, end + 4 + length);
            // The second word of the request line, query string included: "GET /a?b=1 HTTP/1.1"
            // looks up "/a?b=1", so answer() needs that same text.
            const QByteArray path = request.split(' ').value(1);
            Response response;
            {
                // The response is copied out under the lock, so a later answer() cannot change a
                // reply being built. Requests that will hang are recorded and counted too.
                QMutexLocker lock(&_mutex);
                _last_request = request;
                ++_count;
                response = _by_path.value(path, _default);
            }
            if (response.hang)
                return;
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            reply += "Content-Type: " + response.content_type +
                     "\r\nContent-Length: " + QByteArray::number(response.body.size() + response.cut_short) + "\r\n";
            for (const auto& [name, value] : response.headers)
                reply += name + ": " + value + "\r\n";
            if (response.held)
                _held.append({socket, reply + "\r\n" + response.body});
            else
                socket->write(reply + "\r\n" + response.body);
            if (response.cut_short)
                socket->disconnectFromHost();
        });
    }

    QThread _thread;
    // Declared after _thread because the initializer moves the object to that thread.
    QObject* _context = [this] {
        auto* context = new QObject;
        context->moveToThread(&_thread);
        return context;
    }();
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    mutable QMutex _mutex;
    Response _default;
    QHash<QByteArray, Response> _by_path;
    QByteArray _last_request;
    int _count = 0;
    // The QPointer turns null when a client leaves and its socket is deleted; release_held() then
    // skips that reply.
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> _held; // on the server's thread
};
