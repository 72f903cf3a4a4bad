/*
 * Accepts plain TCP connections first and decides for each one whether Qt's WebSocket server takes
 * it over or a handwritten handshake answers it and leaves it unread. The servers, the sockets and
 * both socket lists belong to the endpoint's thread, and the test's calls reach them through
 * run(), which blocks until the work is done there. What clients send is recorded under a mutex
 * instead, so a test can poll it without waiting for that thread.
 */
#pragma once

#include <QCryptographicHash>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

// A WebSocket endpoint on a loopback port and a thread of its own, which records the
// text messages it receives. The first `stalled_connections` connections get their
// handshake answered and are then never read, so a large message cannot get through
// them; `abort_all` ends every connection without a close frame.
class LiveEndpoint
{
public:
    explicit LiveEndpoint(quint16 port = 0, int stalled_connections = 0) : _stalled_left(stalled_connections)
    {
        // The thread has to run before the first run(), which waits for its event loop. As run()
        // blocks, the port is known when the constructor returns, and port() needs no lock.
        _thread.start();
        run([this, port] {
            _tcp = new QTcpServer(_context);
            _tcp->listen(QHostAddress::LocalHost, port);
            _port = _tcp->serverPort();
            _ws = new QWebSocketServer(QStringLiteral("test"), QWebSocketServer::NonSecureMode, _context);
            QObject::connect(_tcp, &QTcpServer::newConnection, _context, [this] { _accept(); });
            QObject::connect(_ws, &QWebSocketServer::newConnection, _context, [this] {
                while (QWebSocket* socket = _ws->nextPendingConnection()) {
                    socket->setParent(_context);
                    socket->setMaxAllowedIncomingMessageSize(quint64(1) << 30);
                    _sockets.append(socket);
                    QObject::connect(socket, &QWebSocket::textMessageReceived, _context, [this](const QString& text) {
                        const QMutexLocker lock(&_mutex);
                        _messages.append(text);
                    });
                    // Counts frames, not messages: a text message sent in three frames adds 3 here
                    // and one entry to _messages.
                    QObject::connect(socket, &QWebSocket::textFrameReceived, _context, [this] {
                        const QMutexLocker lock(&_mutex);
                        ++_frames;
                    });
                    QObject::connect(socket, &QWebSocket::disconnected, _context, [this, socket] {
                        _sockets.removeAll(socket);
                        // The signal comes from this very socket, so it is deleted later, from the
                        // event loop, and not inside its own handler.
                        socket->deleteLater();
                    });
                }
            });
        });
    }

    ~LiveEndpoint()
    {
        // The servers and sockets are children of _context and must be destroyed in the thread
        // they live in. The loop can only quit afterwards, since this call needs it.
        run([this] { delete _context; });
        _thread.quit();
        _thread.wait();
    }

    quint16 port() const { return _port; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(_port); }

    QStringList messages() const
    {
        const QMutexLocker lock(&_mutex);
        return _messages;
    }
    int frames() const
    {
        const QMutexLocker lock(&_mutex);
        return _frames;
    }
    int connections() const
    {
        int count = 0;
        // Stalled connections count from their acceptance until abort_all, the others from the end
        // of their handshake until they disconnect.
        run([&] { count = int(_sockets.size() + _stalled.size()); });
        return count;
    }
    // Bytes waiting on the stalled connections.
    qint64 stalled_bytes() const
    {
        qint64 bytes = 0;
        run([&] {
            for (QTcpSocket* socket : std::as_const(_stalled))
                bytes += socket->bytesAvailable();
        });
        return bytes;
    }
    QStringList request_targets() const
    {
        const QMutexLocker lock(&_mutex);
        return _targets;
    }

    // `code` may be any code a peer sends (such as 4000, one of the private ones), not
    // only those CloseCode names.
    void close_all(int code, const QString& reason)
    {
        // Reaches only the connections with a finished WebSocket handshake; the stalled ones get
        // no close frame.
        run([&] {
            for (QWebSocket* socket : std::as_const(_sockets))
                socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        });
    }

    // Sends `message` to every client, as the service's word on the connection.
    void send_all(const QString& message)
    {
        run([&] {
            for (QWebSocket* socket : std::as_const(_sockets))
                socket->sendTextMessage(message);
        });
    }

    void abort_all()
    {
        run([&] {
            for (QWebSocket* socket : std::as_const(_sockets))
                socket->abort();
            for (QTcpSocket* socket : std::as_const(_stalled))
                socket->abort();
            // Stalled sockets have no disconnected handler to take them off their list, so it is
            // emptied here.
            _stalled.clear();
        });
    }

    // A port that nothing listens on.
    static quint16 free_port()
    {
        // Port 0 lets the system choose; the probe stops listening when it goes out of scope,
        // which leaves the number unused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private:
    // Once Qt holds this many bytes (65536) for a stalled socket it stops reading, the system's
    // own buffers fill up, and TCP flow control then holds the sender back.
    static constexpr qint64 STALLED_BUFFER = 64 * 1024;

    void run(const std::function<void()>& work) const
    {
        // Must not be called from the endpoint's own thread, which would wait for itself forever.
        // Because the caller waits, `work` may capture its local variables by reference.
        QMetaObject::invokeMethod(_context, work, Qt::BlockingQueuedConnection);
    }

    void _accept()
    {
        while (QTcpSocket* socket = _tcp->nextPendingConnection()) {
            if (_stalled_left == 0) {
                // The request target is read by the WebSocket server; peek at it first.
                QObject::connect(socket, &QTcpSocket::readyRead, _context, [this, socket] {
                    const QByteArray head = socket->peek(4096);
                    if (!head.contains("\r\n\r\n"))
                        return;
                    // Without this, data arriving later would record the target again and hand the
                    // socket over a second time.
                    QObject::disconnect(socket, &QTcpSocket::readyRead, _context, nullptr);
                    {
                        const QMutexLocker lock(&_mutex);
                        // The second word of the request line: "GET /live?a=1 HTTP/1.1" gives
                        // "/live?a=1".
                        _targets.append(QString::fromLatin1(head.split(' ').value(1)));
                    }
                    _ws->handleConnection(socket);
                });
                continue;
            }
            --_stalled_left;
            _stalled.append(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, _context, [socket] {
                const QByteArray head = socket->peek(4096);
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                // Takes the handshake and its blank line only: with `end` at 180 it reads 184
                // bytes, and whatever follows stays in the buffer for stalled_bytes to count.
                const QByteArray request = socket->read(end + 4);
                QByteArray key;
                for (const QByteArray& line : request.split('\n')) {
                    // The name is compared in lower case, but the value comes from the original
                    // line, as Base64 depends on case. The prefix is 18 characters long, and
                    // trimmed() drops the space and the CR that the split at LF leaves.
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(18).trimmed();
                }
                // The WebSocket standard's proof that the server read the key; a client refuses
                // the connection if it does not match.
                const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                   QCryptographicHash::Sha1)
                                              .toBase64();
                socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                // From here on nothing is taken from the buffer: the client's data piles up.
                socket->setReadBufferSize(STALLED_BUFFER);
            });
        }
    }

    QThread _thread;
    QObject* _context = [this] {
        auto* context = new QObject;
        context->moveToThread(&_thread);
        return context;
    }();
    QTcpServer* _tcp = nullptr;
    QWebSocketServer* _ws = nullptr;
    QList<QWebSocket*> _sockets;
    QList<QTcpSocket*> _stalled;
    int _stalled_left;
    quint16 _port = 0;
    // Guards _messages, _targets and _frames, which the endpoint's thread writes and the test's
    // thread reads.
    mutable QMutex _mutex;
    QStringList _messages;
    QStringList _targets;
    int _frames = 0;
};
