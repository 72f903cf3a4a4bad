#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

// The service behind Debian's nginx, configured with the repository's nginx files:
// nginx runs as this user on a loopback port, plain HTTP, in a folder of its own.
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
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(_port).arg(path);
    }
    QString login();

    QTemporaryDir _dir;
    std::unique_ptr<ServiceThread> _service;
    QProcess _nginx;
    quint16 _port = 0;
    QString _key;
    QString _page;
};

// A free loopback port for nginx, which cannot be asked to pick one.
static quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void TestNginxProxy::initTestCase()
{
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    QVERIFY2(!nginx.isEmpty(), "nginx is missing: tools/install-deps installs it");
    _port = free_port();
    ServiceServer::Options options;
    options.public_url = url(QStringLiteral("http"), QString());
    options.max_connections_per_address = 65536; // as its unit runs it behind nginx
    _service = std::make_unique<ServiceThread>(options);
    _key = _service->add_user(QStringLiteral("alice"));
    _page = _service->page_path(QStringLiteral("alice"));

    // The shipped http-level file, pointed at this service instead of port 8765.
    QFile http_conf(QStringLiteral(NGINX_FILES "/vantor-zozir-http.conf"));
    QVERIFY(http_conf.open(QIODevice::ReadOnly));
    QByteArray http = http_conf.readAll();
    // One instance: the second line of the upstream goes, as for a single unit.
    QVERIFY(http.contains("    server 127.0.0.1:8766 max_fails=1 fail_timeout=10s;\n"));
    http.replace("    server 127.0.0.1:8766 max_fails=1 fail_timeout=10s;\n", "");
    QVERIFY(http.contains("server 127.0.0.1:8765 "));
    http.replace("server 127.0.0.1:8765 ", "server 127.0.0.1:" + QByteArray::number(_service->port()) + ' ');
    QFile copy(_dir.filePath(QStringLiteral("vantor-zozir-http.conf")));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(http);
    copy.close();

    const QByteArray dir = _dir.path().toUtf8();
    QFile conf(_dir.filePath(QStringLiteral("nginx.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log stderr warn;\n"
               "events { worker_connections 256; }\n"
               "http {\n"
               "    client_body_temp_path " + dir + "/body;\n    proxy_temp_path " + dir + "/proxy;\n"
               "    fastcgi_temp_path " + dir + "/fastcgi;\n    uwsgi_temp_path " + dir + "/uwsgi;\n"
               "    scgi_temp_path " + dir + "/scgi;\n"
               "    include " + dir + "/vantor-zozir-http.conf;\n"
               "    server {\n        listen 127.0.0.1:" + QByteArray::number(_port) + ";\n"
               "        access_log " + dir + "/access.log vantor_zozir;\n"
               "        include " NGINX_FILES "/vantor-zozir-proxy.conf;\n    }\n}\n");
    conf.close();
    _nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _nginx.start(nginx, {QStringLiteral("-p"), _dir.path(), QStringLiteral("-c"), conf.fileName()});
    QVERIFY(_nginx.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(RawConnection(_port).is_open() || _nginx.state() == QProcess::NotRunning, 10000);
    QCOMPARE(_nginx.state(), QProcess::Running);
}

void TestNginxProxy::cleanupTestCase()
{
    _nginx.terminate();
    _nginx.waitForFinished(10000);
    _service.reset();
}

QString TestNginxProxy::login()
{
    HttpClient http(url(QStringLiteral("http"), QString()));
    const auto response = http.post(QStringLiteral("/api/auth/login-with-key"),
                                     QJsonDocument(QJsonObject{{QStringLiteral("key"), _key}}).toJson());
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
    while (text.size() < 3 << 20)
        text += QStringLiteral("int caf\u00e9 = %1; // \u20ac\n").arg(text.size());
    publisher.sendTextMessage(QStringLiteral("first"));
    publisher.sendTextMessage(text);
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty() &&
                                 QJsonDocument::fromJson(heard.last().first().toString().toUtf8())
                                         .object().value(QStringLiteral("text")).toString() == text, 10000);

    HttpClient http(url(QStringLiteral("http"), QString()));
    QCOMPARE(QString::fromUtf8(http.get(_page + QStringLiteral("/raw")).body), text);
    const auto html = http.get(_page);
    QCOMPARE(html.status, 200);
    QVERIFY(html.header("content-security-policy").contains("script-src 'self'"));
    QCOMPARE(http.get(QStringLiteral("/static/live.js")).status, 200);
    QVERIFY(http.get(QStringLiteral("/account")).body.contains(url(QStringLiteral("http"), QString()).toUtf8()));

    // Neither log holds the token; nginx logs a WebSocket once it has ended.
    publisher.close();
    const auto access_log = [this] {
        QFile access(_dir.filePath(QStringLiteral("access.log")));
        return access.open(QIODevice::ReadOnly) ? access.readAll() : QByteArray();
    };
    QTRY_VERIFY(access_log().contains("\"GET / HTTP/1.1\" 101"));
    // Nor the page key.
    QVERIFY(access_log().contains("\"GET /alice/-/raw HTTP/1.1\" 200"));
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
