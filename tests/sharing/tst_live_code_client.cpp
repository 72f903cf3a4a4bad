#include "sharing/live_code_client.h"
#include "support/live_endpoint.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Collects the client's console lines from its thread.
class Console
{
public:
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            const QMutexLocker lock(&_mutex);
            _lines.append(line);
        };
    }
    QStringList lines() const
    {
        const QMutexLocker lock(&_mutex);
        return _lines;
    }
    int count(const QString& line) const { return int(lines().count(line)); }

private:
    mutable QMutex _mutex;
    QStringList _lines;
};

// The live client against a WebSocket endpoint on its own thread.
class TestLiveCodeClient : public QObject
{
    Q_OBJECT

private slots:
    void sends_texts_in_order_the_empty_one_too();
    void retries_a_refused_connection_and_keeps_only_the_newest_waiting_text();
    void a_long_text_goes_as_one_frame();
    void reconnects_after_the_service_closes_data();
    void reconnects_after_the_service_closes();
    void resends_a_text_whose_send_did_not_complete();
    void a_refused_handshake_is_an_unexpected_error_without_the_token();
    void a_silent_connection_is_dropped_and_the_newest_text_sent_again_data();
    void a_silent_connection_is_dropped_and_the_newest_text_sent_again();
    void after_a_reconnect_the_last_text_goes_out_again();
    void stop_while_connected_ends_the_thread();
    void stop_ends_the_loop_within_its_time_data();
    void stop_ends_the_loop_within_its_time();
    void texts_after_the_end_are_dropped();
    void the_services_word_on_a_refused_text_is_shown();

private:
    std::unique_ptr<LiveCodeClient> make_client(const QString& url, Console& console,
                                                const QString& token = QStringLiteral("tok"))
    {
        auto client = std::make_unique<LiveCodeClient>(token, url);
        client->console = console.sink();
        client->timing.retry_pause = 50ms;
        return client;
    }
    static QString line(const char* text) { return QStringLiteral("[WebSocket] ") + QString::fromUtf8(text); }
};

void TestLiveCodeClient::sends_texts_in_order_the_empty_one_too()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console, QStringLiteral("a b&c"));
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    QCOMPARE(endpoint.request_targets(), QStringList{QStringLiteral("/?receipts=1&token=a%20b&c")});

    client->send_code("first");
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("first")});
    client->send_code(""); // nothing shared any more: the page must say so
    QTRY_COMPARE(endpoint.messages(), (QStringList{QStringLiteral("first"), QString()}));
    client->send_code("second \xc3\xa9");
    QTRY_COMPARE(endpoint.messages(), (QStringList{QStringLiteral("first"), QString(), QStringLiteral("second \u00e9")}));
    QTRY_COMPARE(console.lines(), (QStringList{line("Connection established."), line("Updated code sent."),
                                               line("Updated code sent."), line("Updated code sent.")}));
    client->stop();
    QVERIFY(client->isFinished());
}

void TestLiveCodeClient::retries_a_refused_connection_and_keeps_only_the_newest_waiting_text()
{
    const quint16 port = LiveEndpoint::free_port();
    Console console;
    auto client = make_client(QStringLiteral("ws://127.0.0.1:%1/").arg(port), console);
    client->start();
    const QString refused = line("Connection refused. Is the server running? Retrying in 5 seconds...");
    QTRY_VERIFY2(console.count(refused) >= 2, qPrintable(console.lines().join(QLatin1Char('\n'))));
    QVERIFY(!client->is_ready.is_set());
    client->send_code("");
    client->send_code("old");
    client->send_code("new");

    LiveEndpoint endpoint(port);
    QVERIFY(client->is_ready.wait(5s));
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("new")});
    QCOMPARE(console.lines().mid(console.lines().size() - 2), (QStringList{line("Connection established."), line("Updated code sent.")}));
    client->stop();
}

// Frames of a split message can cut a character in two, which services may refuse.
void TestLiveCodeClient::a_long_text_goes_as_one_frame()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    QByteArray text;
    while (text.size() < (3 << 20))
        text += "caf\xc3\xa9 \xe2\x82\xac ";
    client->send_code(text);
    QTRY_COMPARE(endpoint.messages().size(), 1);
    QCOMPARE(endpoint.messages().first().toUtf8(), text);
    QCOMPARE(endpoint.frames(), 1);
    client->stop();
}

void TestLiveCodeClient::reconnects_after_the_service_closes_data()
{
    QTest::addColumn<bool>("with_close_frame");
    QTest::addColumn<QString>("expected");
    QTest::newRow("close frame") << true << line("Connection closed: 4000 going away. Retrying in 5 seconds...");
    QTest::newRow("connection dropped") << false
                                        << line("Connection closed: 1006 connection lost. Retrying in 5 seconds...");
}

// The client never reads, yet it notices a connection that ends while it is idle,
// and the next text goes out on the new connection.
void TestLiveCodeClient::reconnects_after_the_service_closes()
{
    QFETCH(bool, with_close_frame);
    QFETCH(QString, expected);
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    if (with_close_frame)
        endpoint.close_all(4000, QStringLiteral("going away"));
    else
        endpoint.abort_all();
    QTRY_COMPARE(console.count(expected), 1);
    QTRY_COMPARE(console.count(line("Connection established.")), 2);
    QVERIFY(client->is_ready.wait(5s));
    client->send_code("after");
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("after")});
    client->stop();
}

// A text that had not fully left when the connection broke goes out again on the
// next connection, so the service does not keep a stale one.
void TestLiveCodeClient::resends_a_text_whose_send_did_not_complete()
{
    LiveEndpoint endpoint(0, 1);
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    const QByteArray big(64 << 20, 'x'); // far more than the socket buffers hold
    client->send_code(big);
    QTRY_VERIFY(endpoint.stalled_bytes() > 0); // the frame has started to leave
    QCOMPARE(console.count(line("Updated code sent.")), 0);
    endpoint.abort_all();
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.messages().size(), 1, 20000);
    QCOMPARE(endpoint.messages().first().size(), big.size());
    QTRY_COMPARE(console.count(line("Updated code sent.")), 1);
    client->stop();
}

void TestLiveCodeClient::a_refused_handshake_is_an_unexpected_error_without_the_token()
{
    QTcpServer refusing;
    QVERIFY(refusing.listen(QHostAddress::LocalHost, 0));
    connect(&refusing, &QTcpServer::newConnection, this, [&refusing] {
        QTcpSocket* socket = refusing.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    QStringList qt_messages;
    static QStringList* seen = nullptr;
    seen = &qt_messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { seen->append(message); });

    Console console;
    const QString token = QStringLiteral("secret-session-token");
    auto client = make_client(QStringLiteral("ws://127.0.0.1:%1/").arg(refusing.serverPort()), console, token);
    client->start();
    QTRY_VERIFY(console.lines().size() >= 2);
    client->stop();
    qInstallMessageHandler(previous);

    const QStringList lines = console.lines();
    QVERIFY2(lines.first().startsWith(line("An unexpected error occurred: ")), qPrintable(lines.first()));
    QVERIFY(lines.first().endsWith(QStringLiteral(". Retrying in 5 seconds...")));
    QVERIFY(!client->is_ready.is_set());
    for (const QString& text : lines + qt_messages)
        QVERIFY2(!text.contains(token), qPrintable(text));
}

void TestLiveCodeClient::stop_while_connected_ends_the_thread()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    client->send_code("text");
    QTRY_COMPARE(console.count(line("Updated code sent.")), 1);
    client->stop();
    QVERIFY(client->isFinished());
    QCOMPARE(console.lines().mid(2), (QStringList{line("Stopping client..."), line("Connection loop terminated.")}));
    QTRY_COMPARE(endpoint.connections(), 0);
    client->stop(); // on an ended client: nothing
    QCOMPARE(console.lines().size(), 4);
}

// Where the client stands when it is asked to stop: each ends within the stop's wait,
// with the lines of how that state ends.
void TestLiveCodeClient::stop_ends_the_loop_within_its_time_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("ending");
    QTest::newRow("pause") << QStringLiteral("pause") << QStringList{line("Stopping client..."), line("Connection loop terminated.")};
    QTest::newRow("connection attempt")
        << QStringLiteral("connecting")
        << QStringList{line("Stopping client..."),
                       line("An unexpected error occurred: the connection timed out. Retrying in 5 seconds..."),
                       line("Connection loop terminated.")};
    QTest::newRow("send that makes no progress")
        << QStringLiteral("sending")
        << QStringList{line("Stopping client..."),
                       line("An unexpected error occurred: the closing handshake timed out. Retrying in 5 seconds..."),
                       line("Connection loop terminated.")};
}

void TestLiveCodeClient::stop_ends_the_loop_within_its_time()
{
    QFETCH(QString, state);
    QFETCH(QStringList, ending);
    Console console;
    LiveEndpoint stalling(0, 1);
    QTcpServer silent; // takes connections, never answers a handshake
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QString url = QStringLiteral("ws://127.0.0.1:%1/").arg(LiveEndpoint::free_port());
    if (state == QLatin1String("connecting"))
        url = QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort());
    if (state == QLatin1String("sending"))
        url = stalling.url();
    auto client = make_client(url, console);
    client->timing.retry_pause = 60s;
    client->start();
    if (state == QLatin1String("pause"))
        QTRY_COMPARE(console.lines().size(), 1); // refused; the pause begins
    if (state == QLatin1String("sending")) {
        QVERIFY(client->is_ready.wait(5s));
        client->send_code(QByteArray(64 << 20, 'x'));
        QTRY_VERIFY(stalling.stalled_bytes() > 0);
    }
    const qsizetype before = console.lines().size();
    QElapsedTimer clock;
    clock.start();
    client->stop();
    QVERIFY(client->isFinished());
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(console.lines().mid(before), ending);
}

// A connection that dies without a close is noticed by its silence: no answer to
// pings while idle, no progress while sending. The newest text goes out on the next.
void TestLiveCodeClient::a_silent_connection_is_dropped_and_the_newest_text_sent_again_data()
{
    QTest::addColumn<QByteArray>("in_flight");
    QTest::newRow("idle") << QByteArray();
    QTest::newRow("sending") << QByteArray(64 << 20, 'x');
}

void TestLiveCodeClient::a_silent_connection_is_dropped_and_the_newest_text_sent_again()
{
    QFETCH(QByteArray, in_flight);
    LiveEndpoint endpoint(0, 1); // the first connection never reads
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->timing.ping_interval = 100ms;
    client->timing.dead_after = 500ms;
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    client->send_code(in_flight.isEmpty() ? QByteArray("older") : in_flight);
    if (!in_flight.isEmpty())
        QTRY_VERIFY(endpoint.stalled_bytes() > 0);
    client->send_code("newer");
    client->send_code("newest"); // replaces "newer", which waits behind the text in flight
    QTRY_COMPARE(console.count(line("Connection closed: 1006 no answer for 0.5 seconds. Retrying in 5 seconds...")), 1);
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("newest")});
    QVERIFY(client->is_ready.wait(5s));
    client->stop();
}

// The last text may have died with the connection it was written to.
void TestLiveCodeClient::after_a_reconnect_the_last_text_goes_out_again()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    client->send_code("text");
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("text")});
    endpoint.abort_all();
    QTRY_COMPARE(endpoint.messages(), (QStringList{QStringLiteral("text"), QStringLiteral("text")}));
    QCOMPARE(console.count(line("Updated code sent.")), 2);
    client->stop();
}

void TestLiveCodeClient::texts_after_the_end_are_dropped()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->send_code("before start"); // not running yet: dropped
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    client->send_code("marker");
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("marker")});
    client->stop();
    QVERIFY(client->isFinished());
    client->send_code("after the end");
    client.reset();
    QCOMPARE(endpoint.messages(), QStringList{QStringLiteral("marker")});
}

// The service could not keep a text: the user reads why, as one line without control
// characters, and the text is not sent again.
void TestLiveCodeClient::the_services_word_on_a_refused_text_is_shown()
{
    LiveEndpoint endpoint;
    Console console;
    auto client = make_client(endpoint.url(), console);
    client->start();
    QVERIFY(client->is_ready.wait(5s));
    client->send_code("refused");
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("refused")});
    endpoint.send_all(QStringLiteral(R"({"error":"Could not store it.\n[WebSocket] Forged line."})"));
    QTRY_VERIFY(console.lines().contains(line("The service says: Could not store it. [WebSocket] Forged line.")));
    QCOMPARE(endpoint.messages(), QStringList{QStringLiteral("refused")});
    client->stop();
}

QTEST_GUILESS_MAIN(TestLiveCodeClient)
#include "tst_live_code_client.moc"
