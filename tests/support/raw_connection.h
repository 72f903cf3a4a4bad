#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QRandomGenerator>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A plain TCP connection to a loopback port that sends exactly the bytes it is given,
// for requests no HTTP or WebSocket library would write. Reads wait with a deadline.
class RawConnection
{
public:
    // `source`: the local address to connect from (any of 127.0.0.0/8); `receive_buffer`:
    // a fixed size for the kernel's receive buffer (0: the kernel's own, which grows).
    explicit RawConnection(quint16 port, const char* source = "127.0.0.1", int receive_buffer = 0)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd >= 0 && receive_buffer > 0)
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            _close();
        }
    }
    ~RawConnection() { _close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool is_open() const { return _fd >= 0; }

    // Sends all of `bytes`; false when the peer has closed.
    bool send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (_fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return _fd >= 0;
    }

    // Ends the sending half: the peer reads the end of the stream.
    void shut_write() { ::shutdown(_fd, SHUT_WR); }

    // Reads what arrives until `done(received)` holds, the peer closes, or `timeout_ms`
    // pass; true when `done` held.
    template <class Done>
    bool read_until(Done done, int timeout_ms = 5000)
    {
        const QDeadlineTimer deadline(timeout_ms);
        while (!done(_received)) {
            if (_peer_closed || !_read_some(deadline))
                return done(_received);
        }
        return true;
    }

    // Reads until the peer closes the connection; false when it is still open after `timeout_ms`.
    bool wait_closed(int timeout_ms = 5000)
    {
        read_until([](const QByteArray&) { return false; }, timeout_ms);
        return _peer_closed;
    }

    // Reads a whole HTTP response head; its status code, 0 when none arrived.
    int read_status(int timeout_ms = 5000)
    {
        read_until([](const QByteArray& received) { return received.contains("\r\n\r\n"); }, timeout_ms);
        if (!_received.startsWith("HTTP/1.1 "))
            return 0;
        return _received.mid(9, 3).toInt();
    }

    QByteArray& received() { return _received; }
    bool peer_closed() const { return _peer_closed; }

private:
    bool _read_some(const QDeadlineTimer& deadline)
    {
        pollfd ready{_fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, int(deadline.remainingTime()));
        if (waited <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            _peer_closed = true;
            return false;
        }
        _received.append(chunk, n);
        return true;
    }

    void _close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    int _fd = -1;
    QByteArray _received;
    bool _peer_closed = false;
};

// WebSocket frames as a client writes them (masked), for messages split where a test
// wants them split.
namespace WebSocketFrame {

enum Opcode : quint8 { CONTINUATION = 0x0, TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9, PONG = 0xA };

inline QByteArray client(Opcode opcode, const QByteArray& payload, bool final = true)
{
    QByteArray frame;
    frame.append(char((final ? 0x80 : 0x00) | opcode));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(size >> 8)).append(char(size));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(size >> shift));
    }
    const quint32 mask = QRandomGenerator::global()->generate();
    const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
    frame.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

// The opening handshake of a client for `target`.
inline QByteArray handshake(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The first complete server frame in `bytes` (server frames are not masked): its
// opcode and payload, removed from `bytes`; nothing while it is incomplete.
inline std::optional<std::pair<quint8, QByteArray>> take_server_frame(QByteArray& bytes)
{
    if (bytes.size() < 2)
        return std::nullopt;
    const quint8 opcode = quint8(bytes[0]) & 0x0F;
    quint64 size = quint8(bytes[1]) & 0x7F;
    qsizetype header = 2;
    if (size == 126) {
        if (bytes.size() < 4)
            return std::nullopt;
        size = (quint64(quint8(bytes[2])) << 8) | quint8(bytes[3]);
        header = 4;
    } else if (size == 127) {
        if (bytes.size() < 10)
            return std::nullopt;
        size = 0;
        for (int i = 2; i < 10; ++i)
            size = (size << 8) | quint8(bytes[i]);
        header = 10;
    }
    if (quint64(bytes.size() - header) < size)
        return std::nullopt;
    std::pair<quint8, QByteArray> frame{opcode, bytes.mid(header, qsizetype(size))};
    bytes.remove(0, header + qsizetype(size));
    return frame;
}

} // namespace WebSocketFrame
