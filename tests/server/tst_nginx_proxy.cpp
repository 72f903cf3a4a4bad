/*
 * Runs the service behind a real nginx process and checks the two together: page updates over
 * WebSocket, the lines nginx logs and the limits on requests. initTestCase() starts the service
 * first, because nginx's configuration needs its port, and cleanupTestCase() stops them in
 * reverse. Both tests use that one pair through nginx's port. The publishing test logs in, sends
 * texts on one socket, hears them on the page's socket, then reads them back over HTTP and
 * searches the logs.
 */
#include "support/http_client.h"
#include "support/nginx_process.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QWebSocket>

// The service behind Debian's nginx, configured with the repository's nginx files.
class TestNginxProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void login_publish_and_page_update();
    void nginx_holds_the_service_limits();

private:
    QString url(const QString& scheme, const QString& path) const
    {
        // The path goes in last, so a percent sign in it is not taken for a placeholder. An empty
        // path gives the bare base address.
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(_port).arg(path);
    }
    QString login();

    QTemporaryDir _dir;
    std::unique_ptr<ServiceThread> _service;
    NginxProcess _nginx;
    quint16 _port = 0;
    QString _key;
    QString _page;
};

void TestNginxProxy::initTestCase()
{
    // nginx's port is known before nginx runs. The service needs it now for public_url, while
    // nginx cannot be configured until the service has a port.
    _port = _nginx.port;
    ServiceServer::Options options;
    options.public_url = url(QStringLiteral("http"), QString());
    options.max_connections_per_address = 65536; // as its unit runs it behind nginx
    _service = std::make_unique<ServiceThread>(options);
    _key = _service->add_user(QStringLiteral("alice"));
    _page = _service->page_path(QStringLiteral("alice"));

    // The shipped http-level file, pointed at this service instead of port 8765.
    QByteArray http = NginxProcess::shipped_http_conf();
    // One instance: the second line of the upstream goes, as for a single unit.
    QVERIFY(http.contains("    server 127.0.0.1:8766 max_fails=1 fail_timeout=10s;\n"));
    http.replace("    server 127.0.0.1:8766 max_fails=1 fail_timeout=10s;\n", "");
    // replace() changes nothing when its text is missing, so these checks make a reworded
    // configuration fail here instead of leaving nginx on port 8765. The space keeps a longer port
    // number from matching.
    QVERIFY(http.contains("server 127.0.0.1:8765 "));
    http.replace("server 127.0.0.1:8765 ", "server 127.0.0.1:" + QByteArray::number(_service->port()) + ' ');
    const QString error = _nginx.start(_dir.path(), http);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestNginxProxy::cleanupTestCase()
{
    _nginx.process.terminate();
    _nginx.process.waitForFinished(10000);
    _service.reset();
}

QString TestNginxProxy::login()
{
    HttpClient http(url(QStringLiteral("http"), QString()));
    const auto response = http.post(QStringLiteral("/api/auth/login-with-key"),
                                     QJsonDocument(QJsonObject{{QStringLiteral("key"), _key}}).toJson());
    // A reply without a token ends as an empty string, which the caller must check.
    return response.json().value(QStringLiteral("token")).toString();
}

void TestNginxProxy::login_publish_and_page_update()
{
    const QString token = login();
    QVERIFY(!token.isEmpty());

    QWebSocket page;
    QSignalSpy page_open(&page, &QWebSocket::connected);
    QSignalSpy heard(&page, &QWebSocket::textMessageReceived);
    page.open(QUrl(url(QStringLiteral("ws"), _page)));
    QVERIFY(page_open.wait(5000));

    QWebSocket publisher;
    QSignalSpy publisher_open(&publisher, &QWebSocket::connected);
    publisher.open(QUrl(url(QStringLiteral("ws"), QStringLiteral("/?token=")) + token));
    QVERIFY(publisher_open.wait(5000));
    // Larger than any HTTP body nginx lets through, and not ASCII throughout.
    QString text;
    // The bound is 3 * 1048576 characters, and more bytes in UTF-8. Each line carries the offset
    // it starts at: the first says 0 and is 19 characters long, so the second says 19.
    while (text.size() < 3 << 20)
        text += QStringLiteral("int caf\u00e9 = %1; // \u20ac\n").arg(text.size());
    publisher.sendTextMessage(QStringLiteral("first"));
    publisher.sendTextMessage(text);
    // The page shows the first part of it.
    const auto last_heard = [&heard] {
        // Before the first message last() has nothing to return; an empty object makes parts read
        // as 0, and the wait below goes on.
        return heard.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(heard.last().first().toString().toUtf8()).object();
    };
    QTRY_VERIFY_WITH_TIMEOUT(last_heard().value(QStringLiteral("parts")).toInt() > 1, 10000);
    const QString part = last_heard().value(QStringLiteral("text")).toString();
    QVERIFY(part.size() > 40000);
    QVERIFY(text.startsWith(part));

    HttpClient http(url(QStringLiteral("http"), QString()));
    QCOMPARE(QString::fromUtf8(http.get(_page + QStringLiteral("/raw")).body), text);
    const auto html = http.get(_page);
    QCOMPARE(html.status, 200);
    QVERIFY(html.header("content-security-policy").contains("script-src 'self'"));
    QCOMPARE(http.get(QStringLiteral("/static/live.js")).status, 200);
    QVERIFY(http.get(QStringLiteral("/account")).body.contains(url(QStringLiteral("http"), QString()).toUtf8()));
    // Every way of writing the key reaches the page, and none is logged.
    const QString key = _page.section(QLatin1Char('/'), 2);
    // arg() fills only the lowest-numbered marker, so in the third form %1 becomes the key while
    // %2F stays an encoded slash. A second arg() call would break that.
    for (const QString& form : {QStringLiteral("/alice//%1/2/raw"), QStringLiteral("/alice/%1/"), QStringLiteral("/alice%2F%1/raw"),
                                QStringLiteral("//alice/%1/3")})
        http.get(form.arg(key));

    // Neither log holds the token; nginx logs a WebSocket once it has ended.
    publisher.close();
    const auto access_log = [this] {
        QFile access(_dir.filePath(QStringLiteral("access.log")));
        return access.open(QIODevice::ReadOnly) ? access.readAll() : QByteArray();
    };
    // The publisher's request had the token in its query, and the logged line has to show the bare
    // slash. Waiting for it matters: the searches for token and key further down would also
    // succeed on an empty log.
    QTRY_VERIFY(access_log().contains("\"GET / HTTP/1.1\" 101"));
    // Nor the page key.
    QVERIFY(access_log().contains("\"GET /alice/-/raw HTTP/1.1\" 200"));
    QTRY_VERIFY(access_log().contains("\"GET /alice/-/3 HTTP/1.1\""));
    QVERIFY(access_log().contains("\"GET /alice/-/2/raw HTTP/1.1\""));
    QVERIFY(access_log().contains("\"GET /alice/-/ HTTP/1.1\""));
    QVERIFY(access_log().contains("\"GET /static/live.js HTTP/1.1\" 200"));
    QVERIFY(!access_log().contains(_page.section(QLatin1Char('/'), 2).toLatin1()));
    QVERIFY(!access_log().contains(token.toLatin1()));
    QVERIFY(!_service->log().join(QLatin1Char('\n')).contains(token));
}

void TestNginxProxy::nginx_holds_the_service_limits()
{
    HttpClient http(url(QStringLiteral("http"), QString()));
    const auto big = http.post(QStringLiteral("/api/bugs"), QByteArray((1 << 20) + 1, 'x'));
    QCOMPARE(big.status, 413);

    RawConnection smuggler(_port);
    // The two lengths disagree about the GET that follows, which is 27 + 9 + 2 = 38 bytes long: by
    // the first it is a request of its own, by the second it is the body. The expected answer is a
    // 400 and a closed connection.
    QVERIFY(smuggler.send("POST /api/updates HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: 38\r\n\r\n"
                          "GET /api/updates HTTP/1.1\r\nHost: a\r\n\r\n"));
    QCOMPARE(smuggler.read_status(), 400);
    QVERIFY(smuggler.wait_closed());

    RawConnection bad_token(_port);
    QVERIFY(bad_token.send(WebSocketFrame::handshake("/?token=forged")));
    QCOMPARE(bad_token.read_status(), 401);
}

QTEST_GUILESS_MAIN(TestNginxProxy)
#include "tst_nginx_proxy.moc"
