#include "server/service_database.h"
#include "server/service_server.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

// The real service on a loopback port with a temporary database.
class TestServiceServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void login_data();
    void login();
    void login_with_the_right_key();
    void updates_with_and_without_notes();
    void bug_reports_data();
    void bug_reports();
    void bodies_over_the_limit_are_refused();
    void live_texts_reach_pages_in_order();
    void bad_tokens_are_refused_data();
    void bad_tokens_are_refused();
    void live_page_of_nobody_is_not_found();
    void oversized_live_message_closes_the_connection();
    void live_text_survives_a_restart();
    void hostile_text_stays_text();
    void signup_creates_an_account_with_a_key_file();
    void user_name_rules_data();
    void user_name_rules();
    void pages_and_logs();
    void log_shows_targets_as_received_data();
    void log_shows_targets_as_received();

private:
    void start(ServiceServer::Options options = {});
    void stop();
    QString login_token(const QString& key);
    std::unique_ptr<QWebSocket> open_socket(const QString& path_and_query);
    static ServiceServer::Options small_limits();

    QTemporaryDir _dir;
    std::unique_ptr<ServiceThread> _service;
    std::unique_ptr<HttpClient> _http;
    QString _base;
    QString _key;
};

// Limits small enough to reach quickly.
ServiceServer::Options TestServiceServer::small_limits()
{
    ServiceServer::Options options;
    options.http.body_bytes = 64 * 1024;
    options.live.publisher_message_bytes = 256 * 1024;
    return options;
}

void TestServiceServer::start(ServiceServer::Options options)
{
    _service = std::make_unique<ServiceThread>(std::move(options), _dir.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(_service->port() != 0);
    _base = _service->base_url();
    _http = std::make_unique<HttpClient>(_base);
}

void TestServiceServer::stop()
{
    _http.reset();
    _service.reset();
}

void TestServiceServer::init()
{
    QVERIFY(_dir.isValid());
    QFile::remove(_dir.filePath(QStringLiteral("service.sqlite")));
    start(small_limits());
    _key = _service->add_user(QStringLiteral("alice"));
    QVERIFY(!_key.isEmpty());
}

void TestServiceServer::cleanup()
{
    stop();
}

QString TestServiceServer::login_token(const QString& key)
{
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                      QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson());
    return response.json().value(QStringLiteral("token")).toString();
}

std::unique_ptr<QWebSocket> TestServiceServer::open_socket(const QString& path_and_query)
{
    auto socket = std::make_unique<QWebSocket>();
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    QString url = _base;
    url.replace(QLatin1String("http://"), QLatin1String("ws://"));
    socket->open(QUrl(url + path_and_query));
    [&] { QVERIFY(connected.wait(5000)); }();
    return socket;
}

void TestServiceServer::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown key") << QByteArray(R"({"key":"not-a-key"})") << 401;
    QTest::newRow("not JSON") << QByteArray("key=abc") << 400;
    QTest::newRow("an array") << QByteArray(R"(["abc"])") << 400;
    QTest::newRow("no key") << QByteArray(R"({"token":"abc"})") << 400;
    QTest::newRow("key is a number") << QByteArray(R"({"key":5})") << 400;
    QTest::newRow("empty body") << QByteArray() << 400;
}

void TestServiceServer::login()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"), body);
    QCOMPARE(response.status, status);
    QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    QVERIFY(!response.json().contains(QStringLiteral("token")));
}

void TestServiceServer::login_with_the_right_key()
{
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                      QJsonDocument(QJsonObject{{QStringLiteral("key"), _key}}).toJson());
    QCOMPARE(response.status, 200);
    const QJsonObject body = response.json();
    QCOMPARE(body.value(QStringLiteral("token")).toString().size(), 43); // 256 bits, base64url
    QCOMPARE(body.value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    QVERIFY(!body.value(QStringLiteral("user")).toObject().value(QStringLiteral("created_at")).toString().isEmpty());
    // Only hashes are stored: neither the key nor the token is in the database file.
    stop();
    QFile file(_dir.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    QFile wal(_dir.filePath(QStringLiteral("service.sqlite-wal")));
    if (wal.open(QIODevice::ReadOnly))
        bytes += wal.readAll();
    QVERIFY(!bytes.contains(_key.toLatin1()));
    QVERIFY(!bytes.contains(body.value(QStringLiteral("token")).toString().toLatin1()));
}

void TestServiceServer::updates_with_and_without_notes()
{
    auto response = _http->get(QStringLiteral("/api/updates"));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.json(), QJsonObject({{QStringLiteral("version"), QStringLiteral("1.0.6")}}));

    stop();
    ServiceServer::Options options;
    options.latest_version = QStringLiteral("1.1.0");
    options.release_notes = QStringLiteral("# 1.1.0\n- faster");
    start(options);
    response = _http->get(QStringLiteral("/api/updates"));
    QCOMPARE(response.json(), QJsonObject({{QStringLiteral("version"), QStringLiteral("1.1.0")},
                                           {QStringLiteral("notes"), QStringLiteral("# 1.1.0\n- faster")}}));
}

void TestServiceServer::bug_reports_data()
{
    QTest::addColumn<QString>("token"); // "good", "expired", or the literal token
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray good(R"({"title":"Crash","description":"It crashed on start."})");
    QTest::newRow("valid") << QStringLiteral("good") << good << 201;
    QTest::newRow("no token") << QString() << good << 401;
    QTest::newRow("unknown token") << QStringLiteral("forged") << good << 401;
    QTest::newRow("expired token") << QStringLiteral("expired") << good << 401;
    QTest::newRow("empty title") << QStringLiteral("good") << QByteArray(R"({"title":" ","description":"x"})") << 400;
    QTest::newRow("no description") << QStringLiteral("good") << QByteArray(R"({"title":"x"})") << 400;
    QTest::newRow("not JSON") << QStringLiteral("good") << QByteArray("title=x") << 400;
}

void TestServiceServer::bug_reports()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QString bearer = token;
    if (token == QLatin1String("good") || token == QLatin1String("expired"))
        bearer = login_token(_key);
    if (token == QLatin1String("expired"))
        _service->advance_clock(qint64(ServiceDatabase::SESSION_DAYS) * 86400 + 1);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer.toLatin1()});
    const auto response = _http->post(QStringLiteral("/api/bugs"), body, "application/json", headers);
    QCOMPARE(response.status, status);
    if (status == 201)
        QCOMPARE(response.json(), QJsonObject({{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}}));
    else
        QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    QCOMPARE(_service->bug_reports().size(), status == 201 ? 1 : 0);
}

void TestServiceServer::bodies_over_the_limit_are_refused()
{
    const QByteArray big = "{\"key\":\"" + QByteArray(qsizetype(small_limits().http.body_bytes), 'k') + "\"}";
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"), big);
    QCOMPARE(response.status, 413);
    QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    // A body just within the limit is read and answered.
    const QByteArray fits = "{\"key\":\"" + QByteArray(qsizetype(small_limits().http.body_bytes) - 10, 'k') + "\"}";
    QCOMPARE(_http->post(QStringLiteral("/api/auth/login-with-key"), fits).status, 401);
}

void TestServiceServer::live_texts_reach_pages_in_order()
{
    const QString token = login_token(_key);
    auto viewer = open_socket(QStringLiteral("/alice"));
    QSignalSpy seen(viewer.get(), &QWebSocket::textMessageReceived);
    auto publisher = open_socket(QStringLiteral("/?token=") + token);
    auto second = open_socket(QStringLiteral("/?token=") + token); // several connections of one user
    const auto texts = [&seen] {
        QStringList heard;
        for (const QList<QVariant>& message : seen)
            heard.append(QJsonDocument::fromJson(message.first().toString().toUtf8()).object().value(QStringLiteral("text")).toString());
        return heard;
    };
    const QStringList sent{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("fourth")};
    for (const QString& text : sent) {
        publisher->sendTextMessage(text);
        publisher->sendBinaryMessage("ignored");
    }
    // A page may skip texts that come faster than it reads, never the last one, and
    // never shows them out of order.
    QTRY_COMPARE_WITH_TIMEOUT(texts().value(texts().size() - 1), sent.last(), 5000);
    QStringList rest = sent;
    for (const QString& text : texts()) {
        while (!rest.isEmpty() && rest.first() != text)
            rest.removeFirst();
        QVERIFY2(!rest.isEmpty(), qPrintable(texts().join(QLatin1Char(','))));
    }
    second->sendTextMessage(QStringLiteral("third \u00e9\U0001F600"));
    QTRY_COMPARE_WITH_TIMEOUT(texts().value(texts().size() - 1), QStringLiteral("third \u00e9\U0001F600"), 5000);
    const auto raw = _http->get(QStringLiteral("/alice/raw"));
    QCOMPARE(raw.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(QString::fromUtf8(raw.body), QStringLiteral("third \u00e9\U0001F600"));

    // A page opened later starts with the current text, while another page watches,
    // and again once none does.
    for (int round = 0; round < 2; ++round) {
        QWebSocket later; // listened to before it opens: the text may come with the handshake's answer
        QSignalSpy first(&later, &QWebSocket::textMessageReceived);
        later.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + QStringLiteral("/alice")));
        QVERIFY(first.wait(5000));
        QCOMPARE(QJsonDocument::fromJson(first.first().first().toString().toUtf8()).object().value(QStringLiteral("text")).toString(),
                 QStringLiteral("third \u00e9\U0001F600"));
        viewer.reset();
    }
}

void TestServiceServer::bad_tokens_are_refused_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("missing") << QString();
    QTest::newRow("unknown") << QStringLiteral("?token=forged");
    QTest::newRow("expired") << QStringLiteral("expired");
}

// Refused in the handshake, so that a client never counts itself connected.
void TestServiceServer::bad_tokens_are_refused()
{
    QFETCH(QString, query);
    if (query == QLatin1String("expired")) {
        query = QStringLiteral("?token=") + login_token(_key);
        _service->advance_clock(qint64(ServiceDatabase::SESSION_DAYS) * 86400 + 1);
    }
    RawConnection raw(_service->port());
    QVERIFY(raw.send(WebSocketFrame::handshake("/" + query.toLatin1())));
    QCOMPARE(raw.read_status(), 401);
    QVERIFY(raw.wait_closed());

    QWebSocket socket;
    QSignalSpy connected(&socket, &QWebSocket::connected);
    QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    socket.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + QLatin1Char('/') + query));
    QVERIFY(failed.wait(5000));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(_http->get(QStringLiteral("/alice/raw")).body, QByteArray());
}

void TestServiceServer::live_page_of_nobody_is_not_found()
{
    for (const QByteArray& target : {QByteArray("/nobody"), QByteArray("/alice/raw"), QByteArray("/a/b")}) {
        RawConnection raw(_service->port());
        QVERIFY(raw.send(WebSocketFrame::handshake(target)));
        QCOMPARE(raw.read_status(), 404);
    }
}

void TestServiceServer::oversized_live_message_closes_the_connection()
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    socket->sendTextMessage(QString(qsizetype(small_limits().live.publisher_message_bytes) + 1, QLatin1Char('x')));
    QVERIFY(closed.wait(30000));
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QCOMPARE(_http->get(QStringLiteral("/alice/raw")).body, QByteArray());
}

void TestServiceServer::live_text_survives_a_restart()
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    socket->sendTextMessage(QStringLiteral("kept"));
    QTRY_COMPARE(_http->get(QStringLiteral("/alice/raw")).body, QByteArray("kept"));
    socket.reset();
    stop();
    start();
    QCOMPARE(_http->get(QStringLiteral("/alice/raw")).body, QByteArray("kept"));
    QVERIFY(_http->get(QStringLiteral("/alice")).body.contains("<pre id=\"code\">kept</pre>"));
}

void TestServiceServer::hostile_text_stays_text()
{
    const QString hostile = QStringLiteral("</pre><script>alert(1)</script><img src=x onerror=alert(2)>&amp; \"q\"");
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    socket->sendTextMessage(hostile);
    QTRY_COMPARE(QString::fromUtf8(_http->get(QStringLiteral("/alice/raw")).body), hostile);
    const auto page = _http->get(QStringLiteral("/alice"));
    QVERIFY(page.body.contains("&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;"
                               "&amp;amp; &quot;q&quot;"));
    QVERIFY(!page.body.contains("<script>alert"));
    QVERIFY(page.header("content-security-policy").contains("script-src 'self'"));
}

void TestServiceServer::signup_creates_an_account_with_a_key_file()
{
    QCOMPARE(_http->get(QStringLiteral("/signup")).status, 200);
    const auto created = _http->post(QStringLiteral("/signup"), "username=bob-2", "application/x-www-form-urlencoded");
    QCOMPARE(created.status, 200);
    QVERIFY(created.header("content-disposition").startsWith("attachment; filename=\"vantor-key-bob-2.json\""));
    const QString key = created.json().value(QStringLiteral("key")).toString();
    QVERIFY(!login_token(key).isEmpty());

    for (const QByteArray& taken : {QByteArray("username=bob-2"), QByteArray("username=signup"), QByteArray("username=Bob"),
                                    QByteArray("username=%3Cb%3E")}) {
        const auto refused = _http->post(QStringLiteral("/signup"), taken, "application/x-www-form-urlencoded");
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.body.contains("class=\"error\""));
        QVERIFY(!refused.body.contains("<b>"));
    }
}

void TestServiceServer::user_name_rules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letters and digits") << QStringLiteral("alice42") << true;
    QTest::newRow("dash and underscore inside") << QStringLiteral("a-b_c") << true;
    QTest::newRow("starts with a digit") << QStringLiteral("7up") << true;
    QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
    QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("starts with a dash") << QStringLiteral("-a") << false;
    QTest::newRow("capital letter") << QStringLiteral("Alice") << false;
    QTest::newRow("dot") << QStringLiteral("a.b") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e9") << false;
    for (const char* reserved : {"api", "raw", "signup", "account", "download", "static"})
        QTest::addRow("reserved %s", reserved) << QString::fromLatin1(reserved) << false;
}

void TestServiceServer::user_name_rules()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(ServiceDatabase::is_valid_username(name), valid);
}

void TestServiceServer::pages_and_logs()
{
    const QString token = login_token(_key);
    for (const char* path : {"/", "/account", "/download", "/alice", "/static/live.js", "/static/style.css"})
        QCOMPARE(_http->get(QString::fromLatin1(path)).status, 200);
    QCOMPARE(_http->get(QStringLiteral("/nobody")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/nobody/raw")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/api/unknown")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/api/bugs")).status, 405);
    auto socket = open_socket(QStringLiteral("/?token=") + token);

    const QStringList log = _service->log();
    QVERIFY(log.size() >= 11);
    for (const QString& line : log) {
        QVERIFY2(!line.contains(token) && !line.contains(_key) && !line.contains(QLatin1Char('?')), qPrintable(line));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+ (GET|POST) /\\S* \\d{3} [0-9.]+ms$")).match(line).hasMatch(),
                 qPrintable(line));
    }
}

void TestServiceServer::log_shows_targets_as_received_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("logged");
    QTest::newRow("encoded line feed") << QByteArray("/a%0A2026-01-01%20GET%20/admin%20200%201.0ms")
                                       << QStringLiteral("/a%0A2026-01-01%20GET%20/admin%20200%201.0ms");
    QTest::newRow("encoded NUL") << QByteArray("/a%00b") << QStringLiteral("/a%00b");
    QTest::newRow("escape sequence") << QByteArray("/a%1B[2Jb") << QStringLiteral("/a%1B[2Jb");
    QTest::newRow("query left out") << QByteArray("/?token=secret") << QStringLiteral("/");
    QTest::newRow("percent signs") << QByteArray("/a%251b%252c") << QStringLiteral("/a%251b%252c");
    QTest::newRow("non-ASCII") << QByteArray("/\xc3\xa9") << QStringLiteral("/\\xc3\\xa9");
    QTest::newRow("backslash") << QByteArray("/a\\b") << QStringLiteral("/a\\x5cb");
}

void TestServiceServer::log_shows_targets_as_received()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, logged);
    RawConnection raw(_service->port());
    QVERIFY(raw.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    QVERIFY(raw.read_status() != 0);
    QTRY_COMPARE(_service->log().size(), 1);
    const QString line = _service->log().constFirst();
    QVERIFY2(line.contains(QStringLiteral(" GET ") + logged + QLatin1Char(' ')), qPrintable(line));
    QVERIFY(QRegularExpression(QStringLiteral("^\\S+ GET \\S+ \\d{3} [0-9.]+ms$")).match(line).hasMatch());
}

QTEST_GUILESS_MAIN(TestServiceServer)
#include "tst_service_server.moc"
