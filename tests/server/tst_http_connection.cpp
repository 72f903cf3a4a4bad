/*
 * Runs a real service for each test row and talks to it over raw TCP, checking status codes, raw
 * answer bytes and whether the connection ends. init() starts a ServiceThread with small limits
 * and 300 ms times, the test opens RawConnections to its port, and cleanup() takes the service
 * down, so logs and connection counts start afresh. Tests usually read the status first and then
 * wait for the close, because counts of answers mean something only once no more can come. The
 * _data functions supply the rows that the functions of the same name fetch.
 */
#include "server/http_connection.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QTest>

using namespace std::chrono_literals;

// The service's HTTP connections under requests an attacker would send: each one on a
// plain TCP connection to the real service, with limits small enough to reach fast.
class TestHttpConnection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these two by name and runs them around each data row, not just once per
    // function.
    void init();
    void cleanup();
    void ambiguous_framing_is_refused_data();
    void ambiguous_framing_is_refused();
    void garbage_is_answered_400_data();
    void garbage_is_answered_400();
    void a_request_before_a_half_close_is_answered();
    void head_has_the_headers_of_get();
    void keep_alive_serves_requests_in_turn();
    void headers_over_the_limit_are_refused_data();
    void headers_over_the_limit_are_refused();
    void an_announced_large_body_is_refused_before_it_is_sent();
    void a_chunked_body_is_cut_off_at_the_limit();
    void a_chunked_body_within_the_limit_is_read();
    void slow_or_silent_clients_are_dropped_data();
    void slow_or_silent_clients_are_dropped();
    void connections_are_capped_per_address_and_in_all();

private:
    // Small enough that a few 8 KiB chunks pass it; init() hands it to the service and the chunked
    // test sizes its upload from it.
    static constexpr std::size_t BODY_LIMIT = 64 * 1024;
    // Must stay below TOTAL: one address then reaches its own cap with four connections, and a
    // second address needs only two more to reach the total of six.
    static constexpr std::size_t PER_ADDRESS = 4;
    static constexpr std::size_t TOTAL = 6;
    // Reads the count through ServiceThread::run() rather than straight from the test; callers
    // poll it, since it may lag behind what the client sees.
    std::size_t open_connections() { return _service->run([this] { return _service->server().open_connections(); }); }

    std::unique_ptr<ServiceThread> _service;
};

void TestHttpConnection::init()
{
    ServiceServer::Options options;
    // The header size limit is left at its default, which the header tests read from
    // HttpConnection::Limits().
    options.http.body_bytes = BODY_LIMIT;
    options.http.header_time = 300ms;
    options.http.body_stall = 300ms;
    // Long where a test tells the header time from the keep-alive time.
    options.http.keep_alive_idle = QByteArray(QTest::currentDataTag()) == "header dripped after an answer" ? 60s : 300ms;
    options.http.linger = 300ms;
    options.max_connections_per_address = PER_ADDRESS;
    options.max_connections = TOTAL;
    _service = std::make_unique<ServiceThread>(options);
    // When a check fails in init(), Qt Test does not run the test function for that row.
    QVERIFY(_service->port() != 0);
}

void TestHttpConnection::cleanup()
{
    _service.reset();
}

// Each request hides a second one behind the length a lax server would read; a strict
// one answers the first with 400, closes, and never runs the hidden one.
void TestHttpConnection::ambiguous_framing_is_refused_data()
{
    QTest::addColumn<QByteArray>("headers");
    const QByteArray hidden = "GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n";
    // The hidden request is 38 bytes long, so rows built with this value claim a body of exactly
    // that size.
    const QByteArray cl = QByteArray::number(hidden.size());
    QTest::newRow("two lengths") << "Content-Length: 0\r\nContent-Length: " + cl + "\r\n";
    // Repeated lengths are refused even when they agree, rather than merged into one.
    QTest::newRow("two lengths, same value") << "Content-Length: " + cl + "\r\nContent-Length: " + cl + "\r\n";
    QTest::newRow("a list of lengths") << "Content-Length: " + cl + ", " + cl + "\r\n";
    QTest::newRow("a signed length") << "Content-Length: +" + cl + "\r\n";
    // A parser that stops at the x reads 0 here, one that accepts hex reads 16.
    QTest::newRow("a hex length") << QByteArray("Content-Length: 0x10\r\n");
    QTest::newRow("a space before the colon") << "Content-Length : " + cl + "\r\n";
    QTest::newRow("chunked, identity") << QByteArray("Transfer-Encoding: chunked, identity\r\n");
    QTest::newRow("identity") << QByteArray("Transfer-Encoding: identity\r\n");
    QTest::newRow("two encodings") << QByteArray("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n");
    QTest::newRow("length and chunked") << "Content-Length: " + cl + "\r\nTransfer-Encoding: chunked\r\n";
    QTest::newRow("chunked and length") << "Transfer-Encoding: chunked\r\nContent-Length: " + cl + "\r\n";
}

void TestHttpConnection::ambiguous_framing_is_refused()
{
    QFETCH(QByteArray, headers);
    // Has to match the text in the data function byte for byte, because the lengths in the rows
    // are computed from it.
    const QByteArray hidden = "GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n";
    RawConnection raw(_service->port());
    // After the blank line, "0" and its line ends form a complete empty chunked body, so a reader
    // going by the chunked encoding would take the GET behind it as the next request.
    QVERIFY(raw.send("POST /api/bugs HTTP/1.1\r\nHost: a\r\n" + headers + "\r\n0\r\n\r\n" + hidden));
    QCOMPARE(raw.read_status(), 400);
    QVERIFY(raw.wait_closed());
    QCOMPARE(raw.received().count("HTTP/1.1 "), 1);
    // The answer to /api/updates contains "version", so its absence shows that the hidden GET was
    // not run.
    QVERIFY(!raw.received().contains("\"version\""));
}

void TestHttpConnection::garbage_is_answered_400_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n");
    // The explicit size keeps the bytes after the first zero, where a constructor given only the
    // pointer would stop.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16);
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n");
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    // HTTP/1.1 requires exactly one Host header; this row has none and the next has two.
    QTest::newRow("no Host") << QByteArray("GET / HTTP/1.1\r\n\r\n");
    QTest::newRow("two Hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
    QTest::newRow("control byte in the path") << QByteArray("GET /a\x1b[2J HTTP/1.1\r\nHost: a\r\n\r\n");
}

void TestHttpConnection::garbage_is_answered_400()
{
    QFETCH(QByteArray, request);
    RawConnection raw(_service->port());
    QVERIFY(raw.send(request));
    QCOMPARE(raw.read_status(), 400);
    QVERIFY(raw.received().contains("{\"error\":"));
    QVERIFY(raw.wait_closed());
    // The log line may come after the client has its answer, so it is waited for; that also makes
    // constLast() valid. The service is new for this row, so the entry can only stem from this
    // connection.
    QTRY_VERIFY(!_service->log().isEmpty());
    QVERIFY(_service->log().constLast().contains(QLatin1String(" 400 ")));
}

void TestHttpConnection::a_request_before_a_half_close_is_answered()
{
    RawConnection raw(_service->port());
    QVERIFY(raw.send("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n"));
    // The end of the client's input must not be taken for a client that has gone: the answer still
    // has to be written the other way.
    raw.shut_write();
    QCOMPARE(raw.read_status(), 200);
    QVERIFY(raw.wait_closed());
    QVERIFY(raw.received().contains("\"version\""));
}

// HEAD answers with GET's headers, its length included, and no body; the connection
// then serves the next request as usual.
void TestHttpConnection::head_has_the_headers_of_get()
{
    // Looks only at the header block of the first answer. Splitting at the newline leaves a
    // carriage return, which trimmed() removes; 15 is the length of "content-length:". The result
    // is -1 when the header is absent.
    const auto length_of = [](const QByteArray& answer) {
        for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        }
        return qlonglong(-1);
    };
    RawConnection get(_service->port());
    QVERIFY(get.send("GET /signup HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    QVERIFY(get.wait_closed());
    const qlonglong length = length_of(get.received());
    // Rules out the -1 of a missing header, so the later comparison cannot succeed merely because
    // both answers lack a length.
    QVERIFY(length > 100);

    RawConnection head(_service->port());
    // Both requests go in one write, and the second asks for the close, so wait_closed() ends with
    // both answers collected.
    QVERIFY(head.send("HEAD /signup HTTP/1.1\r\nHost: a\r\n\r\nGET /api/updates HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    QVERIFY(head.wait_closed());
    QCOMPARE(length_of(head.received()), length);
    // Skips the blank line after HEAD's headers. A body sent by mistake would stand here, in front
    // of the next status line.
    const QByteArray after_head = head.received().mid(head.received().indexOf("\r\n\r\n") + 4);
    QVERIFY2(after_head.startsWith("HTTP/1.1 200 "), after_head.left(80).constData()); // no body in between
}

void TestHttpConnection::keep_alive_serves_requests_in_turn()
{
    RawConnection raw(_service->port());
    // Two requests in one write (pipelined), then a third once both are answered.
    QVERIFY(raw.send("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\nGET /api/nothing HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Two status lines alone could be seen before the second body has arrived; the closing brace
    // shows that the JSON is complete.
    QVERIFY(raw.read_until([](const QByteArray& r) { return r.count("HTTP/1.1 ") == 2 && r.endsWith("}"); }));
    QVERIFY(raw.received().startsWith("HTTP/1.1 200 "));
    QVERIFY(raw.received().contains("HTTP/1.1 404 "));
    QVERIFY(raw.send("GET /api/updates HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    QVERIFY(raw.wait_closed());
    // The first and third requests succeed; the second was the 404.
    QCOMPARE(raw.received().count("HTTP/1.1 200 "), 2);
}

void TestHttpConnection::headers_over_the_limit_are_refused_data()
{
    QTest::addColumn<QByteArray>("request");
    const auto limit = qsizetype(HttpConnection::Limits().header_bytes);
    QTest::newRow("long path") << "GET /" + QByteArray(limit, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
    QTest::newRow("long header") << "GET / HTTP/1.1\r\nHost: a\r\nX-A: " + QByteArray(limit, 'a') + "\r\n\r\n";
    // Each header is only a little over 100 bytes, and the loop adds them until their sum passes
    // the limit, so the size of a single header is not what gets refused.
    QByteArray many = "GET / HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; many.size() <= limit; ++i)
        many += "X-" + QByteArray::number(i) + ": " + QByteArray(100, 'b') + "\r\n";
    QTest::newRow("many headers") << many + "\r\n";
    // The two halves add up to about the limit and the remaining text takes them over it, so this
    // row passes only if request line and headers are counted together.
    QTest::newRow("path and header, each within") << "GET /" + QByteArray(limit / 2, 'a') + " HTTP/1.1\r\nHost: a\r\nX-A: " +
                                                         QByteArray(limit / 2, 'a') + "\r\n\r\n";
    // Far more than the limit, never finished: the service stops reading at the limit.
    QTest::newRow("endless header") << "GET / HTTP/1.1\r\nHost: a\r\nX-A: " + QByteArray(8 * limit, 'a');
}

void TestHttpConnection::headers_over_the_limit_are_refused()
{
    QFETCH(QByteArray, request);
    RawConnection raw(_service->port());
    raw.send(request); // the service may refuse before it has all of it
    QCOMPARE(raw.read_status(), 431);
    QVERIFY(raw.wait_closed());
}

void TestHttpConnection::an_announced_large_body_is_refused_before_it_is_sent()
{
    RawConnection raw(_service->port());
    // 314572800 is 300 MiB against a limit of 64 KiB. No body byte is sent before the status is
    // read, so the refusal can rest only on the announced length.
    QVERIFY(raw.send("POST /api/bugs HTTP/1.1\r\nHost: a\r\nContent-Length: 314572800\r\n\r\n"));
    QCOMPARE(raw.read_status(), 413);
    QVERIFY(raw.received().contains("{\"error\":"));
    // The client may go on sending for a moment; the connection still ends.
    raw.send(QByteArray(256 * 1024, 'x'));
    QVERIFY(raw.wait_closed());
}

void TestHttpConnection::a_chunked_body_is_cut_off_at_the_limit()
{
    RawConnection raw(_service->port());
    QVERIFY(raw.send("POST /api/bugs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Chunk sizes are written in hex: 8192 becomes "2000".
    const QByteArray chunk = QByteArray::number(8192, 16) + "\r\n" + QByteArray(8192, 'x') + "\r\n";
    // Eight chunks make exactly 64 KiB and the ninth goes past it. The loop sends at most 17 and
    // stops early once a send fails. No final zero chunk follows, so the 413 has to come in the
    // middle of the body.
    for (std::size_t sent = 0; sent <= 2 * BODY_LIMIT && raw.send(chunk); sent += 8192) {
    }
    QCOMPARE(raw.read_status(), 413);
    QVERIFY(raw.wait_closed());
}

void TestHttpConnection::a_chunked_body_within_the_limit_is_read()
{
    RawConnection raw(_service->port());
    const QByteArray body = R"({"key":"not-a-key"})";
    // The 19 bytes go as chunks of 5 and 14 ("e" in hex), cut inside the word "key", so the JSON
    // is whole only once the chunks are joined.
    QVERIFY(raw.send("POST /api/auth/login-with-key HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     QByteArray::number(5, 16) + "\r\n" + body.left(5) + "\r\n" + QByteArray::number(body.size() - 5, 16) +
                     "\r\n" + body.mid(5) + "\r\n0\r\n\r\n"));
    QCOMPARE(raw.read_status(), 401); // read and answered: the key is unknown
}

void TestHttpConnection::slow_or_silent_clients_are_dropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("half a request line") << QByteArray("GET /api/upd");
    QTest::newRow("headers never ended") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n");
    QTest::newRow("body stopped") << QByteArray("POST /api/bugs HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n{\"ti");
    // The size "10" is hex for 16 bytes, of which two arrive.
    QTest::newRow("chunk stopped") << QByteArray("POST /api/bugs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab");
    QTest::newRow("idle after an answer") << QByteArray("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n");
    // init() compares this row's name to give it a keep-alive time of 60 s; renamed in one place
    // only, the row would fall back to 300 ms and could pass through the idle limit instead of the
    // header time.
    QTest::newRow("header dripped after an answer")
        << QByteArray("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n|GET /api/updates HTTP/1.1\r\nHost: a\r\n");
}

// The limits are 300 ms here; a client that stops sending is dropped well within the
// wait, with its connection's slot given back.
void TestHttpConnection::slow_or_silent_clients_are_dropped()
{
    QFETCH(QByteArray, sent);
    RawConnection raw(_service->port());
    // Parts after a "|" go once the answer to the first has come.
    const QList<QByteArray> parts = sent.split('|');
    // The empty row just connects and sends nothing.
    QVERIFY(sent.isEmpty() || raw.send(parts.first()));
    if (parts.size() > 1) {
        QCOMPARE(raw.read_status(), 200);
        QVERIFY(raw.send(parts[1]));
    }
    QVERIFY(raw.wait_closed(10000));
    // Compares two booleans: a 200 must come exactly when the row began with a complete GET of
    // /api/updates. "GET /api/upd" falls short of that prefix, so it counts as unanswered.
    QCOMPARE(raw.received().startsWith("HTTP/1.1 200 "), sent.startsWith("GET /api/updates"));
    QTRY_COMPARE(open_connections(), std::size_t(0));
}

void TestHttpConnection::connections_are_capped_per_address_and_in_all()
{
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < PER_ADDRESS; ++i)
        held.push_back(std::make_unique<RawConnection>(_service->port(), "127.0.0.1"));
    // A connect can succeed before the service has accepted it, so the test waits until all four
    // are counted before trying the fifth.
    QTRY_COMPARE(open_connections(), PER_ADDRESS);
    // One more from the same address is closed at once, without a byte read.
    RawConnection over(_service->port(), "127.0.0.1");
    QVERIFY(over.wait_closed());
    QCOMPARE(over.received(), QByteArray());
    // Another address is still served, up to the total.
    for (std::size_t i = PER_ADDRESS; i < TOTAL; ++i) {
        held.push_back(std::make_unique<RawConnection>(_service->port(), "127.0.0.2"));
        // An answered request proves that the connection was admitted, which a successful connect
        // alone would not.
        QVERIFY(held.back()->send("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n"));
        QCOMPARE(held.back()->read_status(), 200);
    }
    // This address holds no connection yet, so only the total of six can turn it away.
    RawConnection beyond_total(_service->port(), "127.0.0.3");
    QVERIFY(beyond_total.wait_closed());
    // Slots come back when connections end.
    held.clear();
    QTRY_COMPARE(open_connections(), std::size_t(0));
    // The first address had used up its own cap; an answer here shows that its count went down
    // too, not just the total.
    RawConnection again(_service->port(), "127.0.0.1");
    QVERIFY(again.send("GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n"));
    QCOMPARE(again.read_status(), 200);
}

// Runs the tests without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestHttpConnection)
#include "tst_http_connection.moc"
