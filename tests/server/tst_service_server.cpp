#include "server/service_database.h"
#include "server/service_server.h"
#include "support/http_client.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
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
    void bodies_over_one_mebibyte_are_refused();
    void live_texts_reach_pages_in_order();
    void bad_tokens_are_refused_data();
    void bad_tokens_are_refused();
    void oversized_live_message_closes_the_connection();
    void live_text_survives_a_restart();
    void hostile_text_stays_text();
    void signup_creates_an_account_with_a_key_file();
    void user_name_rules_data();
    void user_name_rules();
    void pages_and_logs();

private:
    void start();
    void stop();
    QString login_token(const QString& key);
    std::unique_ptr<QWebSocket> open_socket(const QString& path_and_query);

    QTemporaryDir _dir;
    std::unique_ptr<ServiceDatabase> _db;
    std::unique_ptr<ServiceServer> _server;
    std::unique_ptr<HttpClient> _http;
    QString _base;
    QString _key;
    QStringList _log;
    QDateTime _now;
};

void TestServiceServer::start()
{
    _db = std::make_unique<ServiceDatabase>();
    QCOMPARE(_db->open(_dir.filePath(QStringLiteral("service.sqlite"))), std::nullopt);
    auto* tcp = new QTcpServer;
    QVERIFY(tcp->listen(QHostAddress::LocalHost, 0));
    _base = QStringLiteral("http://127.0.0.1:%1").arg(tcp->serverPort());
    ServiceServer::Options options;
    options.public_url = _base;
    _server = std::make_unique<ServiceServer>(*_db, options);
    _server->log = [this](const QString& line) { _log.append(line); };
    _server->clock = [this] { return _now; };
    _server->bind(tcp);
    _http = std::make_unique<HttpClient>(_base);
}

void TestServiceServer::stop()
{
    _http.reset();
    _server.reset();
    _db.reset();
}

void TestServiceServer::init()
{
    QVERIFY(_dir.isValid());
    QFile::remove(_dir.filePath(QStringLiteral("service.sqlite")));
    _now = QDateTime::currentDateTimeUtc();
    _log.clear();
    start();
    QString error;
    _key = _db->add_user(QStringLiteral("alice"), &error).value_or(QString());
    QVERIFY2(!_key.isEmpty(), qPrintable(error));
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
    _db.reset();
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
    _db = std::make_unique<ServiceDatabase>();
    QCOMPARE(_db->open(_dir.filePath(QStringLiteral("service.sqlite"))), std::nullopt);
    auto* tcp = new QTcpServer;
    QVERIFY(tcp->listen(QHostAddress::LocalHost, 0));
    ServiceServer::Options options;
    options.latest_version = QStringLiteral("1.1.0");
    options.release_notes = QStringLiteral("# 1.1.0\n- faster");
    _server = std::make_unique<ServiceServer>(*_db, options);
    _server->log = [](const QString&) {};
    _server->bind(tcp);
    HttpClient http(QStringLiteral("http://127.0.0.1:%1").arg(tcp->serverPort()));
    response = http.get(QStringLiteral("/api/updates"));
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
        _now = _now.addDays(ServiceDatabase::SESSION_DAYS).addSecs(1);
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer.toLatin1()});
    const auto response = _http->post(QStringLiteral("/api/bugs"), body, "application/json", headers);
    QCOMPARE(response.status, status);
    if (status == 201)
        QCOMPARE(response.json(), QJsonObject({{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}}));
    else
        QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());

    QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    check.setDatabaseName(_dir.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(check.open());
    {
        QSqlQuery count(QStringLiteral("SELECT COUNT(*), MAX(title) FROM bug_reports"), check);
        QVERIFY(count.next());
        QCOMPARE(count.value(0).toInt(), status == 201 ? 1 : 0);
    }
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

void TestServiceServer::bodies_over_one_mebibyte_are_refused()
{
    const QByteArray big = "{\"key\":\"" + QByteArray(ServiceServer::MAX_BODY, 'k') + "\"}";
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"), big);
    QCOMPARE(response.status, 413);
    QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
}

void TestServiceServer::live_texts_reach_pages_in_order()
{
    const QString token = login_token(_key);
    auto viewer = open_socket(QStringLiteral("/alice"));
    QSignalSpy seen(viewer.get(), &QWebSocket::textMessageReceived);
    auto publisher = open_socket(QStringLiteral("/?token=") + token);
    auto second = open_socket(QStringLiteral("/?token=") + token); // several connections of one user
    publisher->sendTextMessage(QStringLiteral("first"));
    publisher->sendBinaryMessage("ignored");
    publisher->sendTextMessage(QStringLiteral("second"));
    second->sendTextMessage(QStringLiteral("third \u00e9\U0001F600"));
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 3, 5000);
    QStringList texts;
    for (const QList<QVariant>& message : seen)
        texts.append(QJsonDocument::fromJson(message.first().toString().toUtf8()).object().value(QStringLiteral("text")).toString());
    QCOMPARE(texts, QStringList({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third \u00e9\U0001F600")}));
    const auto raw = _http->get(QStringLiteral("/alice/raw"));
    QCOMPARE(raw.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(QString::fromUtf8(raw.body), QStringLiteral("third \u00e9\U0001F600"));
}

void TestServiceServer::bad_tokens_are_refused_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("missing") << QString();
    QTest::newRow("unknown") << QStringLiteral("?token=forged");
    QTest::newRow("expired") << QStringLiteral("expired");
}

void TestServiceServer::bad_tokens_are_refused()
{
    QFETCH(QString, query);
    if (query == QLatin1String("expired")) {
        query = QStringLiteral("?token=") + login_token(_key);
        _now = _now.addDays(31);
    }
    auto socket = open_socket(QStringLiteral("/") + query);
    socket->sendTextMessage(QStringLiteral("should not land"));
    QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(socket->closeReason(), QStringLiteral("Invalid token"));
    QCOMPARE(_http->get(QStringLiteral("/alice/raw")).body, QByteArray());
}

void TestServiceServer::oversized_live_message_closes_the_connection()
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    socket->sendTextMessage(QString(ServiceServer::MAX_LIVE_MESSAGE + 1, QLatin1Char('x')));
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

    QVERIFY(_log.size() >= 11);
    for (const QString& line : std::as_const(_log)) {
        QVERIFY2(!line.contains(token) && !line.contains(_key) && !line.contains(QLatin1Char('?')), qPrintable(line));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+ (GET|POST) /\\S* \\d{3} [0-9.]+ms$")).match(line).hasMatch(),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestServiceServer)
#include "tst_service_server.moc"
