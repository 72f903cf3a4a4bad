/*
 * Checks APIManager by letting it send real requests to a scripted HTTP server. Most tests first
 * hand the server an answer, then call one API method, which blocks until it has a result, and
 * finally compare the returned pair: a value or success flag first, an error or message text
 * second. Several also read back the last request the server saw, to check the path, headers or
 * body that went out. The answer has to be set before the call, because the test gets control back
 * only when the call is over.
 */
#include "service/api_manager.h"
#include "support/scripted_http_server.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

class TestApiManager : public QObject
{
    Q_OBJECT

private slots:
    // Slots ending in _data are not tests themselves. Qt Test runs each one before the slot of the
    // same name without the ending, then runs that slot once per row, so the two names must stay
    // in step.
    void addresses_derive_from_the_base_url_data();
    void addresses_derive_from_the_base_url();
    void error_table_data();
    void error_table();
    void login_needs_token_and_user();
    void bearer_header_keeps_the_previous_token();
    void report_bug_message();
    void update_response_of_any_type();
    void timeouts_data();
    void timeouts();
    void refused_port();
    void redirect_is_followed();
    void redirect_to_another_origin_keeps_the_token();
    void an_answer_cut_short_is_no_answer_data();
    void an_answer_cut_short_is_no_answer();
    void self_signed_certificate_is_refused();
};

void TestApiManager::addresses_derive_from_the_base_url_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("public_url");
    QTest::addColumn<QString>("websocket_url");
    QTest::newRow("https with /api") << QStringLiteral("https://zozir.example.com/api") << QStringLiteral("https://zozir.example.com")
                                     << QStringLiteral("wss://zozir.example.com");
    // Only the /api at the end goes; the port and the /z prefix stay. The scheme follows the base:
    // http gives ws, https gives wss.
    QTest::newRow("http with a prefix") << QStringLiteral("http://127.0.0.1:8765/z/api") << QStringLiteral("http://127.0.0.1:8765/z")
                                        << QStringLiteral("ws://127.0.0.1:8765/z");
    // "/api" occurs twice here, first at index 7 where the host name begins. Cutting at the first
    // match would leave "https:/", so the cut has to be made at the last one.
    QTest::newRow("last /api counts") << QStringLiteral("https://api.example.com/api") << QStringLiteral("https://api.example.com")
                                      << QStringLiteral("wss://api.example.com");
    // With nothing to cut, the whole base is kept, path included.
    QTest::newRow("no /api") << QStringLiteral("https://example.com/v1") << QStringLiteral("https://example.com/v1")
                             << QStringLiteral("wss://example.com/v1");
}

void TestApiManager::addresses_derive_from_the_base_url()
{
    QFETCH(QString, base);
    QFETCH(QString, public_url);
    QFETCH(QString, websocket_url);
    APIManager api(base);
    QCOMPARE(api.PUBLIC_URL, public_url);
    QCOMPARE(api.WEBSOCKET_URL, websocket_url);
}

void TestApiManager::error_table_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // The third column is the error expected from the call; an empty one means that the call must
    // succeed. A 200 whose body is empty or not JSON counts as a failed connection, not as an
    // empty result.
    QTest::newRow("200, empty body") << 200 << QByteArray() << APIManager::CONNECTION_ERROR;
    QTest::newRow("200, not JSON") << 200 << QByteArray("<html>ok</html>") << APIManager::CONNECTION_ERROR;
    QTest::newRow("401 with error") << 401 << QByteArray(R"({"error":"This key is not valid."})") << QStringLiteral("This key is not valid.");
    QTest::newRow("401 without error") << 401 << QByteArray(R"({"detail":"no"})") << QStringLiteral("An unknown server error occurred.");
    QTest::newRow("401 with an empty error") << 401 << QByteArray(R"({"error":""})") << QStringLiteral("An unknown server error occurred.");
    // The status goes into the text only when the body is not a JSON object, as with HTML or an
    // array. An object without a usable error, as in the two 401 rows above, gives the shorter
    // text.
    QTest::newRow("503 with HTML") << 503 << QByteArray("<h1>Down</h1>") << QStringLiteral("An unknown server error occurred (Status 503).");
    QTest::newRow("400 with an array") << 400 << QByteArray(R"(["bad"])") << QStringLiteral("An unknown server error occurred (Status 400).");
    // A bare JSON text is a valid result, so callers can't assume that a success holds an object.
    QTest::newRow("200 with a JSON text") << 200 << QByteArray(R"("just text")") << QString();
}

void TestApiManager::error_table()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    ScriptedHttpServer server;
    server.answer({status, body, "text/html", {}, false});
    APIManager api(server.url(QStringLiteral("/api")));
    const auto [result, text] = api.check_for_updates();
    QCOMPARE(text, error);
    // Value and error exclude each other: there is a value exactly when the error text is empty.
    QCOMPARE(result.has_value(), error.isEmpty());
    QVERIFY(server.last_request().startsWith("GET /api/updates HTTP/1.1"));
}

void TestApiManager::login_needs_token_and_user()
{
    ScriptedHttpServer server;
    APIManager api(server.url(QStringLiteral("/api")));
    // Each body lacks the token, the user or both, and a 200 status must not hide that. The first
    // one also checks the order of work: if the token were stored before the user is looked for,
    // "t1" would remain in session_token after a failed login.
    for (const QByteArray& body : {QByteArray(R"({"token":"t1"})"), QByteArray("{}"), QByteArray(R"({"user":{"username":"a"}})")}) {
        server.answer({200, body, "application/json", {}, false});
        const auto [response, error] = api.login_with_key(QStringLiteral("k"));
        QVERIFY(!response);
        QCOMPARE(error, QStringLiteral("Login failed due to an unexpected server response."));
        QCOMPARE(api.session_token, QString());
    }
    server.answer({200, R"({"token":"t1","user":{"username":"ada","plan":"free"},"extra":1})", "application/json", {}, false});
    const auto [response, error] = api.login_with_key(QStringLiteral("secret key"));
    // QCOMPARE leaves the test when it fails, so the response below is read only after a login
    // without error.
    QCOMPARE(error, QString());
    QCOMPARE(response->value(QStringLiteral("user")).toObject().value(QStringLiteral("plan")).toString(), QStringLiteral("free"));
    // Fields the client has no use for are handed on with the rest of the response.
    QCOMPARE(response->value(QStringLiteral("extra")).toInt(), 1);
    QCOMPARE(api.session_token, QStringLiteral("t1"));
    const QByteArray request = server.last_request();
    QVERIFY(request.startsWith("POST /api/auth/login-with-key HTTP/1.1"));
    QVERIFY(request.toLower().contains("content-type: application/json"));
    // The body starts four bytes after the start of the blank line's "\r\n\r\n". Comparing whole
    // objects also shows that nothing but the key is sent.
    QCOMPARE(QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object(),
             QJsonObject({{QStringLiteral("key"), QStringLiteral("secret key")}}));
}

// Both logins use the same APIManager, since the test is about what the first leaves for the
// second. The first request has no token to send; the second carries "first", and its 401 must not
// clear or replace that token.
void TestApiManager::bearer_header_keeps_the_previous_token()
{
    ScriptedHttpServer server;
    APIManager api(server.url(QStringLiteral("/api")));
    server.answer({200, R"({"token":"first","user":{"username":"a"}})", "application/json", {}, false});
    QVERIFY(!api.login_with_key(QStringLiteral("k")).first->isEmpty());
    QVERIFY(!server.last_request().contains("Authorization"));
    server.answer({401, R"({"error":"nope"})", "application/json", {}, false});
    QCOMPARE(api.login_with_key(QStringLiteral("k2")).second, QStringLiteral("nope"));
    QVERIFY(server.last_request().contains("Authorization: Bearer first\r\n"));
    QCOMPARE(api.session_token, QStringLiteral("first"));
}

void TestApiManager::report_bug_message()
{
    ScriptedHttpServer server;
    APIManager api(server.url(QStringLiteral("/api")));
    server.answer({201, R"({"message":"Report received. Thank you!"})", "application/json", {}, false});
    QCOMPARE(api.report_bug(QStringLiteral("T"), QStringLiteral("D")), std::make_pair(true, QStringLiteral("Report received. Thank you!")));
    QVERIFY(server.last_request().startsWith("POST /api/bugs HTTP/1.1"));
    // 200 is as good as 201, and an answer without a message gives the text "Success".
    server.answer({200, R"({"id":5})", "application/json", {}, false});
    QCOMPARE(api.report_bug(QStringLiteral("T"), QStringLiteral("D")), std::make_pair(true, QStringLiteral("Success")));
    server.answer({500, R"({"error":"disk full"})", "application/json", {}, false});
    QCOMPARE(api.report_bug(QStringLiteral("T"), QStringLiteral("D")), std::make_pair(false, QStringLiteral("disk full")));
}

// The answer is labelled text/plain but must be parsed all the same: the body decides, not the
// content type.
void TestApiManager::update_response_of_any_type()
{
    ScriptedHttpServer server;
    APIManager api(server.url(QStringLiteral("/api")));
    server.answer({200, R"({"version":"1.1.0","notes":"- x"})", "text/plain", {}, false});
    const auto [result, error] = api.check_for_updates();
    QCOMPARE(error, QString());
    QCOMPARE(result->toObject().value(QStringLiteral("version")).toString(), QStringLiteral("1.1.0"));
}

void TestApiManager::timeouts_data()
{
    QTest::addColumn<bool>("post");
    QTest::newRow("GET") << false;
    QTest::newRow("POST") << true;
}

// The server accepts and never answers; shortened timeouts must end the wait.
void TestApiManager::timeouts()
{
    QFETCH(bool, post);
    ScriptedHttpServer server;
    // The last field makes the server keep silent after it has accepted the connection.
    server.answer({200, {}, "application/json", {}, true});
    APIManager api(server.url(QStringLiteral("/api")));
    // Only the timeout under test is short. If a call used the other one, it would wait 60000 ms
    // and miss the 10000 ms limit below, while the right one ends after about 300 ms and leaves
    // room for a slow machine.
    api.get_timeout_ms = post ? 60000 : 300;
    api.post_timeout_ms = post ? 300 : 60000;
    QElapsedTimer timer;
    timer.start();
    const QString error = post ? api.report_bug(QStringLiteral("T"), QStringLiteral("D")).second : api.check_for_updates().second;
    QCOMPARE(error, APIManager::CONNECTION_ERROR);
    QVERIFY2(timer.elapsed() < 10000, "the shortened timeout did not apply");
}

void TestApiManager::refused_port()
{
    // Port 0 lets the system pick a free port. Closing the probe leaves that number without a
    // listener, so connections to it are refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    APIManager api(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
    QCOMPARE(api.check_for_updates().second, APIManager::CONNECTION_ERROR);
    QCOMPARE(api.login_with_key(QStringLiteral("k")).second, APIManager::CONNECTION_ERROR);
}

void TestApiManager::redirect_is_followed()
{
    ScriptedHttpServer server;
    // The second argument ties an answer to a path, so both can be set up before the single call.
    // The Location has no host and is resolved against the server that sent it.
    server.answer({302, {}, "text/plain", {{"Location", "/api/v2/updates"}}, false}, "/api/updates");
    server.answer({200, R"({"version":"2.0.0"})", "application/json", {}, false}, "/api/v2/updates");
    APIManager api(server.url(QStringLiteral("/api")));
    const auto [result, error] = api.check_for_updates();
    QCOMPARE(error, QString());
    QCOMPARE(result->toObject().value(QStringLiteral("version")).toString(), QStringLiteral("2.0.0"));
    QVERIFY(server.last_request().startsWith("GET /api/v2/updates HTTP/1.1"));
}

void TestApiManager::redirect_to_another_origin_keeps_the_token()
{
    ScriptedHttpServer elsewhere;
    // This answer would be a valid update, so following the redirect would show up as a success
    // instead of the expected error.
    elsewhere.answer({200, R"({"version":"6.6.6"})", "application/json", {}, false});
    ScriptedHttpServer server;
    server.answer({302, {}, "text/plain", {{"Location", elsewhere.url(QStringLiteral("/steal")).toUtf8()}}, false});
    APIManager api(server.url(QStringLiteral("/api")));
    // Setting the token directly spares a login; the requests below then have one that could leak
    // to the other server.
    api.session_token = QStringLiteral("secret-token");
    QCOMPARE(api.check_for_updates().second, APIManager::CONNECTION_ERROR);
    QCOMPARE(api.report_bug(QStringLiteral("t"), QStringLiteral("d")).second, APIManager::CONNECTION_ERROR);
    QVERIFY(!elsewhere.last_request().contains("secret-token"));
    // The stronger check: no request at all arrived there, neither from the GET nor from the POST.
    QCOMPARE(elsewhere.requests(), 0);
}

void TestApiManager::an_answer_cut_short_is_no_answer_data()
{
    QTest::addColumn<QByteArray>("body");
    // The part that arrives is complete JSON and would parse without complaint. Only the missing
    // bytes tell that the answer was cut.
    QTest::newRow("a JSON prefix") << QByteArray(R"({"version":"1.2"})");
    QTest::newRow("nothing") << QByteArray();
}

// A body that ends before its announced length must not pass for the whole answer.
void TestApiManager::an_answer_cut_short_is_no_answer()
{
    QFETCH(QByteArray, body);
    ScriptedHttpServer server;
    ScriptedHttpServer::Response response;
    response.body = body;
    response.cut_short = 40;
    server.answer(response);
    APIManager api(server.url(QStringLiteral("/api")));
    const auto [result, error] = api.check_for_updates();
    QVERIFY(!result);
    QCOMPARE(error, APIManager::CONNECTION_ERROR);
}

void TestApiManager::self_signed_certificate_is_refused()
{
    // Given a certificate and a key, the server speaks HTTPS, which the check of BACKEND_URL
    // confirms before the call.
    ScriptedHttpServer server(QStringLiteral(TEST_DATA "/self_signed.crt"), QStringLiteral(TEST_DATA "/self_signed.key"));
    server.answer({200, R"({"version":"9.9.9"})", "application/json", {}, false});
    APIManager api(server.url(QStringLiteral("/api")));
    QVERIFY(api.BACKEND_URL.startsWith(QLatin1String("https://")));
    const auto [result, error] = api.check_for_updates();
    QVERIFY(!result);
    QCOMPARE(error, APIManager::CONNECTION_ERROR);
    // The refusal comes during the TLS handshake, before any HTTP request, and so before a key or
    // token could be sent.
    QCOMPARE(server.requests(), 0);
}

// No widgets are used, so an application without a GUI is enough and no display is needed.
QTEST_GUILESS_MAIN(TestApiManager)
#include "tst_api_manager.moc"
