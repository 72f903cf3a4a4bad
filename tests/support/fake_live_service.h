/*
 * Serves HTTP logins and WebSocket connections from a background thread, so a test can block on a
 * client process while it is being answered. The constructor and destructor pass their work to
 * that thread through run(), and sockets are handled there by _on_data(). A socket starts as plain
 * HTTP; once its upgrade is answered, a "live" property on it sends later data to _read_frames().
 * What the client sent is kept under a mutex for the test thread to read.
 */
#pragma once

#include <QCryptographicHash>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>

// A stand-in for the service on a loopback port and a thread of its own, for the
// `zozir` command: every login succeeds with the token "t" for the user "fake", and
// live connections are treated as `live` says. In Normal mode it reads the client's
// frames itself, answers pings and the closing handshake, and records text messages
// and the close code the client sent.
class FakeLiveService
{
public:
    enum class Live {
        Normal,
        Silent,  // the handshake is never answered
        Stalled, // the handshake is answered, then nothing is ever read
        Dropped, // the handshake is answered, then the connection is closed
    };

    // The thread must be running before run() is called, since run() waits for its event loop. The
    // port is therefore known once the constructor returns.
    FakeLiveService()
    {
        _thread.start();
        run([this] {
            _server = new QTcpServer(_context);
            // Port 0 lets the system pick a free one, so services running side by side do not
            // collide.
            _server->listen(QHostAddress::LocalHost, 0);
            _port = _server->serverPort();
            QObject::connect(_server, &QTcpServer::newConnection, _context, [this] {
                // One signal can stand for several waiting connections, so the queue is emptied
                // each time.
                while (QTcpSocket* socket = _server->nextPendingConnection()) {
                    socket->setParent(_context);
                    QObject::connect(socket, &QTcpSocket::readyRead, _context, [this, socket] { _on_data(socket); });
                }
            });
        });
    }

    // The server and sockets are children of _context and must be destroyed in their own thread,
    // while its event loop still runs. Only then is the thread stopped.
    ~FakeLiveService()
    {
        run([this] { delete _context; });
        _thread.quit();
        _thread.wait();
    }

    // Atomic because the test thread sets it and the server thread reads it. The choice is made
    // when the upgrade request arrives, so set it before the client connects; logins are answered
    // in every mode.
    std::atomic<Live> live{Live::Normal};

    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QStringList messages() const
    {
        const QMutexLocker lock(&_mutex);
        return _messages;
    }
    int close_code() const
    {
        const QMutexLocker lock(&_mutex);
        return _close_code;
    }

private:
    // Blocks until the work is done. Calling it from the server thread would deadlock.
    void run(const std::function<void()>& work) const
    {
        QMetaObject::invokeMethod(_context, work, Qt::BlockingQueuedConnection);
    }

    void _on_data(QTcpSocket* socket)
    {
        if (socket->property("live").toBool()) {
            if (live != Live::Stalled)
                _read_frames(socket);
            return;
        }
        // A request may arrive in pieces. Peeking leaves the bytes in the socket, so the next
        // readyRead sees the head from its start again.
        const QByteArray head = socket->peek(64 * 1024);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray request = head.left(end);
        if (request.startsWith("POST ")) {
            qsizetype length = 0;
            for (const QByteArray& line : request.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The body may trail the head: wait until the head, the four bytes of the blank line
            // and the announced length are all there.
            if (socket->bytesAvailable() < end + 4 + length)
                return;
            socket->readAll();
            const QByteArray body = R"({"token":"t","user":{"username":"fake"}})";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        // The request stays unread and the connection open, so the client is left waiting.
        if (live == Live::Silent)
            return;
        // Takes the head alone; frames sent right behind it stay in the socket for _read_frames().
        socket->read(end + 4);
        QByteArray key;
        for (const QByteArray& line : request.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        }
        // The accept value the WebSocket protocol demands: SHA-1 over the client's key and a fixed
        // GUID, in base64. A client refuses the connection if it does not match.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        socket->setProperty("live", true);
        // Stalled caps the read buffer, so once it and the system's buffers are full the client
        // can send no more. Normal reads at once, because frames already received may bring no
        // further readyRead.
        if (live == Live::Dropped)
            socket->disconnectFromHost();
        else if (live == Live::Stalled)
            socket->setReadBufferSize(64 * 1024);
        else
            _read_frames(socket);
    }

    // Client frames are masked; each text arrives as one frame.
    void _read_frames(QTcpSocket* socket)
    {
        // One readyRead can cover several frames, so read until an incomplete one is left; nothing
        // of that one is consumed.
        for (;;) {
            // 14 bytes is the longest header: 2 fixed, 8 of extended length and 4 of mask.
            const QByteArray data = socket->peek(14);
            if (data.size() < 2)
                return;
            const int opcode = data[0] & 0x0f;
            // The top bit is the mask flag. A length of 126 means the next two bytes hold the real
            // one, 127 the next eight, high byte first: 0x01 0x2c gives 300.
            quint64 length = quint8(data[1]) & 0x7f;
            int at = 2;
            if (length == 126 && data.size() >= 4) {
                length = (quint64(quint8(data[2])) << 8) | quint8(data[3]);
                at = 4;
            } else if (length == 127 && data.size() >= 10) {
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | quint8(data[i]);
                at = 10;
            } else if (length >= 126) {
                // The extended length has not fully arrived yet.
                return;
            }
            if (quint64(socket->bytesAvailable()) < at + 4 + length)
                return;
            const QByteArray frame = socket->read(qint64(at + 4 + length));
            const QByteArray mask = frame.mid(at, 4);
            QByteArray payload = frame.mid(at + 4);
            // Unmasking: each byte is XORed with one of the four mask bytes in turn.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            if (opcode == 0x1) {
                const QMutexLocker lock(&_mutex);
                _messages.append(QString::fromUtf8(payload));
            } else if (opcode == 0x9) {
                // 0x8a is a final pong frame. Its length fits one byte because the protocol limits
                // control frames to 125 bytes, and server frames carry no mask.
                socket->write(QByteArray(1, char(0x8a)) + char(payload.size()) + payload);
            } else if (opcode == 0x8) {
                {
                    const QMutexLocker lock(&_mutex);
                    // The code is sent high byte first: 0x03 0xe8 is 1000. 1005 is the protocol's
                    // value for a close without a code.
                    _close_code = payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
                }
                socket->write(QByteArray("\x88\x02", 2) + payload.left(2));
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QThread _thread;
    // Built before the constructor body runs, so it already belongs to the thread when that
    // starts. It must stay declared after _thread, which it uses.
    QObject* _context = [this] {
        auto* context = new QObject;
        context->moveToThread(&_thread);
        return context;
    }();
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
    mutable QMutex _mutex;
    QStringList _messages;
    // Stays 0 until a close frame is read.
    int _close_code = 0;
};
