#include "server/live_socket.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QTest>
#include <QWebSocket>

using namespace std::chrono_literals;

// The service's WebSockets, publishers and live pages, on the real service: messages
// split and broken where a test wants them, pages that never read, peers that never
// answer a ping.
class TestLiveSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void utf8_is_checked_over_the_whole_message_data();
    void utf8_is_checked_over_the_whole_message();
    void qt_clients_may_split_anywhere();
    void pages_may_send_only_tiny_messages();
    void a_page_that_never_reads_skips_to_the_newest_text();
    void silent_peers_are_dropped_and_live_ones_kept();
    void frame_headers_alone_hold_back_no_one();

private:
    static constexpr std::chrono::milliseconds IDLE = 600ms;
    // An open publisher connection of alice, past the handshake.
    std::unique_ptr<RawConnection> publisher();
    std::unique_ptr<RawConnection> viewer(int receive_buffer = 0);
    static std::unique_ptr<RawConnection> upgraded(std::unique_ptr<RawConnection> raw);
    // The next frame other than a ping (which the service sends while a peer is quiet).
    static std::optional<std::pair<quint8, QByteArray>> next_frame(RawConnection& raw);
    QByteArray stored() { return _http->get(_service->page_path(QStringLiteral("alice")) + QStringLiteral("/raw")).body; }
    QString ws_url(const QString& path) const { return QString(_service->base_url()).replace(QLatin1String("http"), QLatin1String("ws")) + path; }

    std::unique_ptr<ServiceThread> _service;
    std::unique_ptr<HttpClient> _http;
    QByteArray _token;
};

void TestLiveSocket::init()
{
    // A short idle time only where pings are under test: a page that never reads
    // never answers them either.
    ServiceServer::Options options;
    if (QByteArray(QTest::currentTestFunction()) == "silent_peers_are_dropped_and_live_ones_kept")
        options.live.idle = IDLE;
    // Pages get each text whole, not a part of it.
    if (QByteArray(QTest::currentTestFunction()) == "a_page_that_never_reads_skips_to_the_newest_text")
        options.page_part_chars = PageLayout::MAX_PART_CHARS;
    _service = std::make_unique<ServiceThread>(options);
    _http = std::make_unique<HttpClient>(_service->base_url());
    const QString key = _service->add_user(QStringLiteral("alice"));
    const auto login = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                   QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson());
    _token = login.json().value(QStringLiteral("token")).toString().toLatin1();
    QVERIFY(!_token.isEmpty());
}

void TestLiveSocket::cleanup()
{
    _http.reset();
    _service.reset();
}

std::unique_ptr<RawConnection> TestLiveSocket::upgraded(std::unique_ptr<RawConnection> raw)
{
    if (raw->read_status() != 101)
        return nullptr;
    QByteArray& received = raw->received();
    received.remove(0, received.indexOf("\r\n\r\n") + 4);
    return raw;
}

std::unique_ptr<RawConnection> TestLiveSocket::publisher()
{
    auto raw = std::make_unique<RawConnection>(_service->port());
    raw->send(WebSocketFrame::handshake("/?token=" + _token));
    return upgraded(std::move(raw));
}

std::unique_ptr<RawConnection> TestLiveSocket::viewer(int receive_buffer)
{
    auto raw = std::make_unique<RawConnection>(_service->port(), "127.0.0.1", receive_buffer);
    raw->send(WebSocketFrame::handshake(_service->page_path(QStringLiteral("alice")).toLatin1()));
    return upgraded(std::move(raw));
}

std::optional<std::pair<quint8, QByteArray>> TestLiveSocket::next_frame(RawConnection& raw)
{
    std::optional<std::pair<quint8, QByteArray>> frame;
    raw.read_until([&frame](QByteArray& received) {
        while ((frame = WebSocketFrame::take_server_frame(received))) {
            if (frame->first != WebSocketFrame::PING)
                return true;
        }
        return false;
    });
    return frame;
}

void TestLiveSocket::utf8_is_checked_over_the_whole_message_data()
{
    QTest::addColumn<QByteArrayList>("fragments");
    QTest::addColumn<QByteArray>("stored"); // empty: refused with 1007
    QTest::newRow("2-byte character split") << QByteArrayList{"a\xc3", "\xa9" "b"} << QByteArray("a\xc3\xa9" "b");
    QTest::newRow("4-byte character in three frames")
        << QByteArrayList{"x\xf0\x9f", "\x98", "\x80"} << QByteArray("x\xf0\x9f\x98\x80");
    QTest::newRow("empty frames between") << QByteArrayList{"\xe2", "", "\x82\xac", ""} << QByteArray("\xe2\x82\xac");
    QTest::newRow("truncated at the end") << QByteArrayList{"a", "\xc3"} << QByteArray();
    QTest::newRow("overlong encoding") << QByteArrayList{"\xc0", "\xaf"} << QByteArray();
    QTest::newRow("surrogate") << QByteArrayList{"\xed\xa0", "\x80"} << QByteArray();
    QTest::newRow("stray continuation") << QByteArrayList{"ab", "\x80"} << QByteArray();
}

void TestLiveSocket::utf8_is_checked_over_the_whole_message()
{
    QFETCH(QByteArrayList, fragments);
    QFETCH(QByteArray, stored);
    auto raw = publisher();
    QVERIFY(raw);
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const auto opcode = i == 0 ? WebSocketFrame::TEXT : WebSocketFrame::CONTINUATION;
        QVERIFY(raw->send(WebSocketFrame::client(opcode, fragments[i], i == fragments.size() - 1)));
    }
    if (stored.isEmpty()) {
        const auto frame = next_frame(*raw);
        QVERIFY(frame);
        QCOMPARE(frame->first, quint8(WebSocketFrame::CLOSE));
        QCOMPARE(frame->second.left(2), QByteArray("\x03\xef")); // 1007, invalid frame payload data
        QVERIFY(raw->wait_closed());
        QCOMPARE(this->stored(), QByteArray());
    } else {
        QTRY_COMPARE(this->stored(), stored);
    }
}

// Qt's client splits long messages into frames of its outgoing frame size, wherever
// the boundary falls.
void TestLiveSocket::qt_clients_may_split_anywhere()
{
    QWebSocket socket;
    socket.setOutgoingFrameSize(7);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(QUrl(ws_url(QStringLiteral("/?token=") + QString::fromLatin1(_token))));
    QVERIFY(connected.wait(5000));
    QString text;
    for (int i = 0; i < 50; ++i)
        text += QStringLiteral("\u00e9\u20ac\U0001F600 line %1\n").arg(i);
    socket.sendTextMessage(text);
    QTRY_COMPARE(QString::fromUtf8(stored()), text);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

void TestLiveSocket::pages_may_send_only_tiny_messages()
{
    auto page = viewer();
    QVERIFY(page);
    QVERIFY(page->send(WebSocketFrame::client(WebSocketFrame::TEXT, "hello")));
    auto sender = publisher();
    QVERIFY(sender->send(WebSocketFrame::client(WebSocketFrame::TEXT, "still heard")));
    auto frame = next_frame(*page);
    QVERIFY(frame);
    QVERIFY(frame->second.contains("still heard"));

    const auto limit = qsizetype(LiveSocket::Limits().viewer_message_bytes);
    QVERIFY(page->send(WebSocketFrame::client(WebSocketFrame::TEXT, QByteArray(limit + 1, 'x'))));
    frame = next_frame(*page);
    QVERIFY(frame);
    QCOMPARE(frame->first, quint8(WebSocketFrame::CLOSE));
    QCOMPARE(frame->second.left(2), QByteArray("\x03\xf1")); // 1009, message too big
    QVERIFY(page->wait_closed());
}

// More than the socket buffers hold (the page's is kept small, where the kernel would
// let it grow to tens of megabytes): the service keeps one text for the page at most,
// and the page ends on the last one, having skipped some on the way.
void TestLiveSocket::a_page_that_never_reads_skips_to_the_newest_text()
{
    auto page = viewer(64 * 1024);
    QVERIFY(page);
    auto sender = publisher();
    constexpr int TEXTS = 12;
    const qsizetype size = 900 << 10; // twelve of them are more than the kernel's buffers hold

    for (int i = 0; i < TEXTS; ++i) {
        const QByteArray text = QByteArray::number(i).rightJustified(4, '0') + QByteArray(size, 'a' + char(i));
        QVERIFY(sender->send(WebSocketFrame::client(WebSocketFrame::TEXT, text)));
    }
    const QByteArray last_text = QByteArray::number(TEXTS - 1).rightJustified(4, '0');
    QTRY_VERIFY(stored().startsWith(last_text));

    QList<int> seen;
    QVERIFY(page->read_until([&seen, &last_text](QByteArray& r) {
        while (const auto frame = WebSocketFrame::take_server_frame(r)) {
            if (frame->first != WebSocketFrame::TEXT)
                continue;
            const qsizetype at = frame->second.indexOf("\"text\":\"") + 8;
            seen.append(frame->second.mid(at, 4).toInt());
            if (frame->second.mid(at, 4) == last_text)
                return true;
        }
        return false;
    }, 20000));
    QVERIFY2(std::is_sorted(seen.begin(), seen.end()), qPrintable(QString::number(seen.size())));
    QCOMPARE(seen.last(), TEXTS - 1);
    QVERIFY2(seen.size() < TEXTS, "a page that does not read would have been sent every text");
}

void TestLiveSocket::silent_peers_are_dropped_and_live_ones_kept()
{
    // A raw page reads but never answers a ping.
    auto silent = viewer();
    QVERIFY(silent);
    std::optional<std::pair<quint8, QByteArray>> frame;
    QVERIFY(silent->read_until([&frame](QByteArray& r) { return bool(frame = WebSocketFrame::take_server_frame(r)); }));
    QCOMPARE(frame->first, quint8(WebSocketFrame::PING));
    QVERIFY(silent->wait_closed());

    // Qt's client answers pings: it outlives several idle periods.
    QWebSocket live;
    QSignalSpy connected(&live, &QWebSocket::connected);
    QSignalSpy disconnected(&live, &QWebSocket::disconnected);
    live.open(QUrl(ws_url(_service->page_path(QStringLiteral("alice")))));
    QVERIFY(connected.wait(5000));
    QVERIFY(!disconnected.wait(int(4 * IDLE.count())));
    QCOMPARE(live.state(), QAbstractSocket::ConnectedState);
}

// A publisher that announces huge frames and then sends next to nothing is charged
// for what arrived, not for what it announced: other users' texts still go through.
void TestLiveSocket::frame_headers_alone_hold_back_no_one()
{
    const quint64 announced = LiveSocket::Limits().publisher_message_bytes - 1024;
    QByteArray start("\x81\xff", 2);
    for (int shift = 56; shift >= 0; shift -= 8)
        start.append(char(announced >> shift));
    start.append(QByteArray(4, '\0')).append("sixteen bytes!!!"); // a mask of zeros: the bytes as they are
    std::vector<std::unique_ptr<RawConnection>> stalling;
    for (int i = 0; i < 28; ++i) {
        stalling.push_back(publisher());
        QVERIFY(stalling.back());
        QVERIFY(stalling.back()->send(start));
    }
    // The service has read every one of them before bob publishes.
    QTRY_VERIFY(_service->budget_used() >= 28 * 16);

    const QString bob_key = _service->add_user(QStringLiteral("bob"));
    const auto login = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                   QJsonDocument(QJsonObject{{QStringLiteral("key"), bob_key}}).toJson());
    QWebSocket bob;
    QSignalSpy connected(&bob, &QWebSocket::connected);
    bob.open(QUrl(ws_url(QStringLiteral("/?token=") + login.json().value(QStringLiteral("token")).toString())));
    QVERIFY(connected.wait(5000));
    const QString text = QStringLiteral("bob's text\n").repeated(10'000);
    bob.sendTextMessage(text);
    const QString bob_page = _service->page_path(QStringLiteral("bob")) + QStringLiteral("/raw");
    QTRY_COMPARE_WITH_TIMEOUT(_http->get(bob_page).body, text.toUtf8(), 5000);
    QVERIFY(_service->budget_used() < 32u << 20);
}

QTEST_GUILESS_MAIN(TestLiveSocket)
#include "tst_live_socket.moc"
