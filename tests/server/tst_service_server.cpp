/*
 * Starts the real service in this process on a loopback port and checks it from outside, over
 * HTTP, WebSockets and raw TCP connections. Before a test body runs, init() prepares the database,
 * starts the service with small limits and adds the user alice, whose login key and page path the
 * tests share as fields. A test that needs other options calls stop() and then start(options): the
 * database stays, so alice's key and page hold, while the address and the HTTP client are
 * replaced. Texts go in through a publisher's socket opened with a login token and are looked for
 * at the page's addresses, mostly by polling, because storing and sending them takes place while
 * the test runs on.
 */
#include "server/service_database.h"
#include "server/service_server.h"
#include "engine/text_id.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/postgres_server.h"
#include "support/service_thread.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <QWebSocket>

// The real service on a loopback port with a temporary database: a SQLite file, or a
// database of a PostgreSQL server of the test's own when ZOZIR_TEST_ENGINE is
// "postgres" (the suite runs once per engine).
class TestServiceServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, and init() and cleanup() around each test
    // function. For a test with a data table they run around each row, so rows share neither a
    // running service nor its accounts.
    void initTestCase();
    void init();
    void cleanup();
    // Qt Test finds a table by its name: the slot called like a test plus "_data" fills the rows
    // of that test. Renaming one of the two without the other cuts the link between them.
    void login_data();
    void login();
    void login_with_the_right_key();
    void updates_with_and_without_notes();
    void bug_reports_data();
    void bug_reports();
    void bodies_over_the_limit_are_refused();
    void live_texts_reach_pages_in_order();
    void readers_are_reported_to_publishers_that_asked();
    void bad_tokens_are_refused_data();
    void bad_tokens_are_refused();
    void live_page_of_nobody_is_not_found();
    void page_addresses_data();
    void page_addresses();
    void a_new_link_closes_pages_on_the_old_one();
    void databases_from_before_page_keys_get_them();
    void oversized_live_message_closes_the_connection();
    void live_text_survives_a_restart();
    void hostile_text_stays_text();
    void signup_creates_an_account_with_a_key_file();
    void user_name_rules_data();
    void user_name_rules();
    void pages_and_logs();
    void log_shows_targets_as_received_data();
    void log_shows_targets_as_received();
    void page_keys_never_reach_the_log();
    void a_stuck_log_holds_up_no_answer();
    void texts_are_bytes_whatever_they_hold();
    void a_long_text_is_read_whole_part_by_part();
    void parts_follow_new_texts();
    void a_part_of_an_older_text_is_never_another_texts();
    void part_addresses_data();
    void part_addresses();
    void a_busy_database_holds_up_only_what_needs_it_data();
    void a_busy_database_holds_up_only_what_needs_it();

private:
    // Any value other than "postgres", an unset variable included, selects SQLite.
    static bool on_postgres() { return qgetenv("ZOZIR_TEST_ENGINE") == "postgres"; }
    void publish(const QString& text);
    void start(ServiceServer::Options options = {});
    void stop();
    QString login_token(const QString& key);
    QJsonObject new_link(const QString& token);
    std::unique_ptr<QWebSocket> open_socket(const QString& path_and_query);
    static ServiceServer::Options small_limits();

    // Lives as long as the test object, so files in it outlast a single test; init() removes the
    // service's SQLite file for that reason.
    QTemporaryDir _dir;
    PostgresServer _postgres;
    // A file path with SQLite, a connection address with PostgreSQL. It is set in init() and left
    // alone by stop() and start(), which is how a restarted service finds its accounts and texts
    // again.
    QString _database;
    // Null between stop() and start(); the helpers that use it or _http may only be called while a
    // service runs.
    std::unique_ptr<ServiceThread> _service;
    std::unique_ptr<HttpClient> _http;
    // Scheme, host and port without a trailing slash, so a path that starts with a slash can be
    // appended as it is. It is read anew at each start, as the port belongs to the running
    // service.
    QString _base;
    QString _key;
    // A path without the host: "/alice/" and the page key. It goes stale once a test takes a new
    // link, after which _service->page_path() gives the current one.
    QString _page; // alice's live page
};

// Limits small enough to reach quickly.
ServiceServer::Options TestServiceServer::small_limits()
{
    // A body may have 65,536 bytes and a published message 262,144. The message limit also has to
    // leave room for the long texts of the part tests: the largest has 1,830 numbered lines of
    // about 40 characters, far below it.
    ServiceServer::Options options;
    options.http.body_bytes = 64 * 1024;
    options.live.publisher_message_bytes = 256 * 1024;
    return options;
}

// Builds a service on the database already chosen in _database, then points _base and _http at it.
// The client is created last because it needs the address of the service that now runs.
void TestServiceServer::start(ServiceServer::Options options)
{
    _service = std::make_unique<ServiceThread>(std::move(options), _database);
    QVERIFY(_service->port() != 0);
    _base = _service->base_url();
    _http = std::make_unique<HttpClient>(_base);
}

// Drops the client before the service it talks to. Calling it twice does no harm, since resetting
// an empty pointer does nothing; cleanup() relies on that after a test that has stopped the
// service itself.
void TestServiceServer::stop()
{
    _http.reset();
    _service.reset();
}

void TestServiceServer::initTestCase()
{
    // The PostgreSQL server is only started when the suite runs for that engine. start() returns
    // an error text, and an empty one means that it worked.
    if (on_postgres()) {
        const QString error = _postgres.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

// The order matters: the database must be known before start() opens it, and alice must exist
// before her page path can be asked for.
void TestServiceServer::init()
{
    QVERIFY(_dir.isValid());
    // The result is ignored, because before the first test there is no such file to remove.
    QFile::remove(_dir.filePath(QStringLiteral("service.sqlite")));
    _database = on_postgres() ? _postgres.new_database() : _dir.filePath(QStringLiteral("service.sqlite"));
    QVERIFY(!_database.isEmpty());
    start(small_limits());
    _key = _service->add_user(QStringLiteral("alice"));
    QVERIFY(!_key.isEmpty());
    _page = _service->page_path(QStringLiteral("alice"));
}

// Qt Test also calls this after a failed test, so a service left running by an early return is
// stopped before the next init().
void TestServiceServer::cleanup()
{
    stop();
}

// Logs in and returns the token, or an empty string when the login is refused, because a missing
// JSON value reads as empty. Callers can therefore use it to check that a key works at all.
QString TestServiceServer::login_token(const QString& key)
{
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                      QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson());
    return response.json().value(QStringLiteral("token")).toString();
}

// Takes a new page link for the token's user and returns the answer's JSON. Anything but status
// 200 gives an empty object, so callers notice a failure as an empty "live_url". After a success
// _page names the old link.
QJsonObject TestServiceServer::new_link(const QString& token)
{
    const auto response = _http->post(QStringLiteral("/api/live/new-link"), QByteArray(), "application/json",
                                      {{"Authorization", "Bearer " + token.toLatin1()}});
    return response.status == 200 ? response.json() : QJsonObject();
}

// Opens a WebSocket at a path that starts with a slash and waits up to 5 seconds for the
// handshake. Messages that arrive during this wait have no listener yet, so a test that needs a
// page's very first message builds its own QWebSocket and attaches a spy before opening it.
std::unique_ptr<QWebSocket> TestServiceServer::open_socket(const QString& path_and_query)
{
    auto socket = std::make_unique<QWebSocket>();
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    QString url = _base;
    url.replace(QLatin1String("http://"), QLatin1String("ws://"));
    socket->open(QUrl(url + path_and_query));
    // QVERIFY leaves the function with a plain return, which does not compile where a value is
    // returned. Inside this void lambda it marks the test as failed, and the socket is returned
    // all the same.
    [&] { QVERIFY(connected.wait(5000)); }();
    return socket;
}

// The rows separate two refusals: 401 for a well-formed body whose key is unknown, and 400 for a
// body that holds no key as a string.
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
    // Each row is a refusal, so an error text must be there and a token must not.
    QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    QVERIFY(!response.json().contains(QStringLiteral("token")));
}

void TestServiceServer::login_with_the_right_key()
{
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                      QJsonDocument(QJsonObject{{QStringLiteral("key"), _key}}).toJson());
    QCOMPARE(response.status, 200);
    const QJsonObject body = response.json();
    // Base64url carries 6 bits per character and is written here without padding: 32 bytes give 43
    // characters, and the 16 bytes of the page key checked below give 22.
    QCOMPARE(body.value(QStringLiteral("token")).toString().size(), 43); // 256 bits, base64url
    QCOMPARE(body.value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString(), QStringLiteral("alice"));
    QVERIFY(!body.value(QStringLiteral("user")).toObject().value(QStringLiteral("created_at")).toString().isEmpty());
    QCOMPARE(body.value(QStringLiteral("user")).toObject().value(QStringLiteral("live_url")).toString(), _base + _page);
    QCOMPARE(_page.section(QLatin1Char('/'), 2).size(), 22); // 128 bits, base64url
    // Only hashes are stored: neither the key nor the token is in the database file.
    if (on_postgres())
        return; // the file is SQLite's
    // The service is stopped before its file is read, so that no running connection is still
    // writing to it. cleanup() calls stop() again, which is harmless.
    stop();
    QFile file(_dir.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    // With a write-ahead log, recent rows can be in this second file instead of the main one, so
    // both are searched. SQLite normally removes it when the last connection closes, hence a
    // failed open is not an error.
    QFile wal(_dir.filePath(QStringLiteral("service.sqlite-wal")));
    if (wal.open(QIODevice::ReadOnly))
        bytes += wal.readAll();
    // Searching the raw bytes finds a plain key or token in whatever table or column it might have
    // been put.
    QVERIFY(!bytes.contains(_key.toLatin1()));
    QVERIFY(!bytes.contains(body.value(QStringLiteral("token")).toString().toLatin1()));
}

void TestServiceServer::updates_with_and_without_notes()
{
    auto response = _http->get(QStringLiteral("/api/updates"));
    QCOMPARE(response.status, 200);
    // The whole object is compared, so a "notes" member, even an empty one, would fail here.
    // small_limits() sets no version, which makes 1.0.6 the service's default answer.
    QCOMPARE(response.json(), QJsonObject({{QStringLiteral("version"), QStringLiteral("1.0.6")}}));

    stop();
    // Version and notes are options given when the service is built, so changing them takes a
    // restart.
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
    // Qt Test fills this table before init() has started a service, when no token can exist yet.
    // The words "good" and "expired" therefore stand in the rows and are turned into real tokens
    // by the test.
    QTest::addColumn<QString>("token"); // "good", "expired", or the literal token
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray good(R"({"title":"Crash","description":"It crashed on start."})");
    QTest::newRow("valid") << QStringLiteral("good") << good << 201;
    QTest::newRow("no token") << QString() << good << 401;
    QTest::newRow("unknown token") << QStringLiteral("forged") << good << 401;
    QTest::newRow("expired token") << QStringLiteral("expired") << good << 401;
    // A title of one space counts as empty.
    QTest::newRow("empty title") << QStringLiteral("good") << QByteArray(R"({"title":" ","description":"x"})") << 400;
    QTest::newRow("no description") << QStringLiteral("good") << QByteArray(R"({"title":"x"})") << 400;
    QTest::newRow("not JSON") << QStringLiteral("good") << QByteArray("title=x") << 400;
}

// Sends one report per row and checks both the answer and what is stored, so a report that is
// refused but still written would be noticed.
void TestServiceServer::bug_reports()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QString bearer = token;
    if (token == QLatin1String("good") || token == QLatin1String("expired"))
        bearer = login_token(_key);
    // An expired token starts as a valid login; then the service's clock is moved past the
    // session's life. A session of one day would take 86,401 seconds, one more than its length, so
    // the moment of expiry itself is not what is tested. The cast makes the product 64 bits wide.
    if (token == QLatin1String("expired"))
        _service->advance_clock(qint64(ServiceDatabase::SESSION_DAYS) * 86400 + 1);
    QList<std::pair<QByteArray, QByteArray>> headers;
    // An empty token means that no Authorization header is sent at all, rather than one with an
    // empty value.
    if (!bearer.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer.toLatin1()});
    const auto response = _http->post(QStringLiteral("/api/bugs"), body, "application/json", headers);
    QCOMPARE(response.status, status);
    if (status == 201)
        QCOMPARE(response.json(), QJsonObject({{QStringLiteral("message"), QStringLiteral("Report received. Thank you!")}}));
    else
        QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    // The count can be compared exactly because init() gives each row its own database.
    QCOMPARE(_service->bug_reports().size(), status == 201 ? 1 : 0);
}

void TestServiceServer::bodies_over_the_limit_are_refused()
{
    // The JSON around the key takes 10 bytes, 8 before it and 2 after. With a limit of 65,536 this
    // body has 65,546 bytes and is too long, while the next one, with 65,526 letters, has exactly
    // 65,536 and is accepted as a body. Its key is unknown, so the answer then is 401 instead of
    // 413.
    const QByteArray big = "{\"key\":\"" + QByteArray(qsizetype(small_limits().http.body_bytes), 'k') + "\"}";
    const auto response = _http->post(QStringLiteral("/api/auth/login-with-key"), big);
    QCOMPARE(response.status, 413);
    QVERIFY(!response.json().value(QStringLiteral("error")).toString().isEmpty());
    // A body just within the limit is read and answered.
    const QByteArray fits = "{\"key\":\"" + QByteArray(qsizetype(small_limits().http.body_bytes) - 10, 'k') + "\"}";
    QCOMPARE(_http->post(QStringLiteral("/api/auth/login-with-key"), fits).status, 401);
}

// A reader fetching the page, its plain text or its WebSocket is reported to the
// publisher as the text's id and a time, once per text and second, and only to a
// publisher that asked for it.
void TestServiceServer::readers_are_reported_to_publishers_that_asked()
{
    // Both sockets log in as the same user and differ only in receipts=1. That lets the test show
    // at the end that the second one heard nothing while the first got its receipts.
    const QString token = login_token(_key);
    auto asked = open_socket(QStringLiteral("/?receipts=1&token=") + token);
    auto silent = open_socket(QStringLiteral("/?token=") + token);
    QSignalSpy receipts(asked.get(), &QWebSocket::textMessageReceived);
    QSignalSpy nothing(silent.get(), &QWebSocket::textMessageReceived);
    // A spy keeps the arguments of each signal, so the first argument of entry `index` is the
    // receipt's JSON text.
    const auto received = [&receipts](int index) {
        return QJsonDocument::fromJson(receipts.at(index).first().toString().toUtf8()).object();
    };
    const QString text = QStringLiteral("--- FILE: a.txt ---\n1 | \u00e9");
    asked->sendTextMessage(text);
    // The request is repeated until the text comes back, and the answer that carries it is the
    // reading that gives the receipt checked next.
    QTRY_COMPARE(_http->get(_page + QStringLiteral("/raw")).body, text.toUtf8());
    QTRY_COMPARE(receipts.size(), 1);
    const QString id = TextId::of(text.toUtf8());
    QCOMPARE(received(0).value(QStringLiteral("read")).toString(), id);
    QVERIFY(QDateTime::fromString(received(0).value(QStringLiteral("at")).toString(), Qt::ISODateWithMs).isValid());
    // The page shows the same id; within the second no second receipt comes for it.
    QVERIFY(_http->get(_page).body.contains("<code id=\"text-id\">" + id.toLatin1() + "</code>"));
    // A new text, read through the plain text.
    silent->sendTextMessage(QStringLiteral("second text"));
    // The text came from the socket that did not ask, yet its receipt goes to the one that did:
    // receipts follow the user's text, not the connection that published it.
    QTRY_COMPARE(_http->get(_page + QStringLiteral("/raw")).body, QByteArray("second text"));
    QTRY_COMPARE(receipts.size(), 2);
    QCOMPARE(received(1).value(QStringLiteral("read")).toString(), TextId::of("second text"));
    // And one read by opening a page's WebSocket: a page open before only follows it.
    QWebSocket follower; // listened to before it opens: the text may come with the handshake's answer
    QSignalSpy followed(&follower, &QWebSocket::textMessageReceived);
    follower.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + _page));
    // Its first message is the text current when it opened; only after that is it a
    // follower (otherwise it may first see, and so read, the third text).
    QTRY_VERIFY(!followed.isEmpty());
    QVERIFY(followed.first().first().toString().contains(QLatin1String("second text")));
    asked->sendTextMessage(QStringLiteral("third text"));
    QTRY_VERIFY(!followed.isEmpty() && followed.last().first().toString().contains(QLatin1String("third text")));
    // From here on ids are looked up instead of counting receipts. Opening the follower is itself
    // a reading of the second text, and it adds a receipt when it falls into a later second than
    // the one before.
    const auto ids = [&] {
        QStringList read;
        for (int i = 0; i < receipts.size(); ++i)
            read.append(received(i).value(QStringLiteral("read")).toString());
        return read;
    };
    // The follower has received the third text by now, so a receipt for that delivery would be the
    // wrong behaviour. Only the page opened next counts as a reader of it.
    QVERIFY(!ids().contains(TextId::of("third text")));
    auto reader = open_socket(_page);
    QTRY_VERIFY(ids().contains(TextId::of("third text")));
    // Checked last, so that it covers all the readings above.
    QCOMPARE(nothing.size(), 0);
}

void TestServiceServer::live_texts_reach_pages_in_order()
{
    const QString token = login_token(_key);
    auto viewer = open_socket(_page);
    QSignalSpy seen(viewer.get(), &QWebSocket::textMessageReceived);
    auto publisher = open_socket(QStringLiteral("/?token=") + token);
    auto second = open_socket(QStringLiteral("/?token=") + token); // several connections of one user
    // Each page message is a JSON object; this collects the "text" member of all messages so far,
    // in the order they came.
    const auto texts = [&seen] {
        QStringList heard;
        for (const QList<QVariant>& message : seen)
            heard.append(QJsonDocument::fromJson(message.first().toString().toUtf8()).object().value(QStringLiteral("text")).toString());
        return heard;
    };
    const QStringList sent{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("fourth")};
    for (const QString& text : sent) {
        publisher->sendTextMessage(text);
        // Binary messages between the texts must not show up at the page or take the place of a
        // text.
        publisher->sendBinaryMessage("ignored");
    }
    // A page may skip texts that come faster than it reads, never the last one, and
    // never shows them out of order.
    QTRY_COMPARE_WITH_TIMEOUT(texts().value(texts().size() - 1), sent.last(), 5000);
    // Checks that the heard texts appear in the order sent, with gaps allowed. For "first",
    // "third", "fourth", the loop drops "first" and "second" on reaching "third", then "third" on
    // reaching "fourth". If "second" came after "third", nothing in the rest would match, the list
    // would run empty and the check would fail. A text heard twice in a row passes, because a
    // match stays in the list.
    QStringList rest = sent;
    for (const QString& text : texts()) {
        while (!rest.isEmpty() && rest.first() != text)
            rest.removeFirst();
        QVERIFY2(!rest.isEmpty(), qPrintable(texts().join(QLatin1Char(','))));
    }
    // Sent over the other connection of the same user, with a two-byte character and one outside
    // the basic plane, so that the conversion between UTF-16 and UTF-8 is tested on the way to the
    // page and in the plain text.
    second->sendTextMessage(QStringLiteral("third \u00e9\U0001F600"));
    QTRY_COMPARE_WITH_TIMEOUT(texts().value(texts().size() - 1), QStringLiteral("third \u00e9\U0001F600"), 5000);
    const auto raw = _http->get(_page + QStringLiteral("/raw"));
    QCOMPARE(raw.header("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(QString::fromUtf8(raw.body), QStringLiteral("third \u00e9\U0001F600"));

    // A page opened later starts with the current text, while another page watches,
    // and again once none does.
    for (int round = 0; round < 2; ++round) {
        QWebSocket later; // listened to before it opens: the text may come with the handshake's answer
        QSignalSpy first(&later, &QWebSocket::textMessageReceived);
        later.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + _page));
        QVERIFY(first.wait(5000));
        QCOMPARE(QJsonDocument::fromJson(first.first().first().toString().toUtf8()).object().value(QStringLiteral("text")).toString(),
                 QStringLiteral("third \u00e9\U0001F600"));
        // Closes the page that has been open since the start, so the second round opens its page
        // while no other one is watching. In that round the pointer is already empty and the reset
        // does nothing.
        viewer.reset();
    }
}

void TestServiceServer::bad_tokens_are_refused_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("missing") << QString();
    QTest::newRow("unknown") << QStringLiteral("?token=forged");
    // A marker, not a query: the test replaces it with a real token and moves the clock past the
    // session's end.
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
    // The raw connection shows the HTTP status of the refused handshake and that the server then
    // closes. The QWebSocket below shows the same refusal from a client's side: an error, and no
    // connected signal.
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
    // Nothing may have been stored for alice by the refused connections.
    QCOMPARE(_http->get(_page + QStringLiteral("/raw")).body, QByteArray());
}

// An existing user without the page key, or with a wrong one, must get the same 404 as a name that
// does not exist. The handshakes are sent raw to read that status.
void TestServiceServer::live_page_of_nobody_is_not_found()
{
    for (const QByteArray& target : {QByteArray("/nobody"), QByteArray("/alice"), QByteArray("/alice/raw"),
                                     QByteArray("/alice/not-the-key"), QByteArray("/a/b")}) {
        RawConnection raw(_service->port());
        QVERIFY(raw.send(WebSocketFrame::handshake(target)));
        QCOMPARE(raw.read_status(), 404);
    }
}

void TestServiceServer::oversized_live_message_closes_the_connection()
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    QSignalSpy closed(socket.get(), &QWebSocket::disconnected);
    // One character more than the limit, 262,145 in all. Each "x" is one byte in UTF-8, so
    // characters and bytes count the same here.
    socket->sendTextMessage(QString(qsizetype(small_limits().live.publisher_message_bytes) + 1, QLatin1Char('x')));
    QVERIFY(closed.wait(30000));
    // The close code tells the client why it was cut off, and the empty page below shows that no
    // part of the message was kept.
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QCOMPARE(_http->get(_page + QStringLiteral("/raw")).body, QByteArray());
}

void TestServiceServer::page_addresses_data()
{
    // Names a kind of address, which the test turns into a path once the keys are known.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("public_pages");
    QTest::addColumn<bool>("found");
    QTest::newRow("right key") << "right" << false << true;
    QTest::newRow("wrong key") << "wrong" << false << false;
    QTest::newRow("key one character short") << "short" << false << false;
    QTest::newRow("no key") << "none" << false << false;
    QTest::newRow("other user's key") << "other" << false << false;
    QTest::newRow("old key after a new link") << "old" << false << false;
    QTest::newRow("new key after a new link") << "new" << false << true;
    // Public pages open the address without a key, but a wrong key stays a 404 even then, as the
    // next row checks.
    QTest::newRow("no key, public pages") << "none" << true << true;
    QTest::newRow("wrong key, public pages") << "wrong" << true << false;
}

// Every form of a page (HTML, plain text, WebSocket) answers at its link only; every
// other address answers as an unknown name does.
void TestServiceServer::page_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, public_pages);
    QFETCH(bool, found);
    stop();
    ServiceServer::Options options = small_limits();
    options.public_pages = public_pages;
    start(options);
    _service->add_user(QStringLiteral("bob"));
    // Splitting "/alice/KEY" at the slashes gives an empty field 0, "alice" as field 1 and the key
    // as field 2.
    const QString key = _page.section(QLatin1Char('/'), 2);
    QString path;
    if (address == QLatin1String("right"))
        path = _page;
    else if (address == QLatin1String("wrong"))
        path = QStringLiteral("/alice/") + QString(key).replace(0, 1, QLatin1Char(key[0] == QLatin1Char('A') ? 'B' : 'A'));
    else if (address == QLatin1String("short"))
        path = _page.chopped(1);
    else if (address == QLatin1String("none"))
        path = QStringLiteral("/alice");
    else if (address == QLatin1String("other"))
        path = QStringLiteral("/alice/") + _service->page_path(QStringLiteral("bob")).section(QLatin1Char('/'), 2);
    else {
        // The rows "old" and "new" both take a new link first and then differ only in which of the
        // two addresses they try.
        const QJsonObject answer = new_link(login_token(_key));
        const QString live_url = answer.value(QStringLiteral("live_url")).toString();
        QVERIFY(live_url.startsWith(_base + QStringLiteral("/alice/")));
        QVERIFY(live_url != _base + _page);
        // Cutting the length of _base off the full address leaves the path, which is the form used
        // by _http and the handshake below.
        path = address == QLatin1String("old") ? _page : live_url.mid(_base.size());
    }
    {
        // The publish() helper waits for its text at _page, which no longer answers in the rows
        // with a new link. So the text is published here and looked for at the user's current
        // path.
        auto publisher = open_socket(QStringLiteral("/?token=") + login_token(_key));
        publisher->sendTextMessage(QStringLiteral("secret code"));
        QTRY_COMPARE(_http->get(_service->page_path(QStringLiteral("alice")) + QStringLiteral("/raw")).body, QByteArray("secret code"));
    }
    // The answer for an unknown name is the yardstick: a refused page must have the same body, so
    // that the reply does not reveal whether the user exists.
    const HttpClient::Response unknown = _http->get(QStringLiteral("/nobody"));
    for (const QString& form : {QString(), QStringLiteral("/raw")}) {
        const HttpClient::Response page = _http->get(path + form);
        QCOMPARE(page.status, found ? 200 : 404);
        QCOMPARE(page.body.contains("secret code"), found);
        if (!found)
            QCOMPARE(page.body, unknown.body);
    }
    RawConnection raw(_service->port());
    QVERIFY(raw.send(WebSocketFrame::handshake(path.toLatin1())));
    // A WebSocket handshake that is accepted answers 101 where the other forms answer 200.
    QCOMPARE(raw.read_status(), found ? 101 : 404);
}

void TestServiceServer::a_new_link_closes_pages_on_the_old_one()
{
    auto page = open_socket(_page);
    // The spy is attached before the new link is requested, because the close can arrive while
    // that request is still waiting for its answer.
    QSignalSpy closed(page.get(), &QWebSocket::disconnected);
    const QString live_url = new_link(login_token(_key)).value(QStringLiteral("live_url")).toString();
    QVERIFY(!live_url.isEmpty());
    QTRY_VERIFY(closed.count() > 0); // perhaps while the request above waited
    QCOMPARE(_http->get(_page + QStringLiteral("/raw")).status, 404);
    // No text has been published in this test, so the new link answers 200 for an empty page as
    // well.
    QCOMPARE(_http->get(live_url.mid(_base.size()) + QStringLiteral("/raw")).status, 200);
    // The next login hands out the new link; a bad token gets none.
    const auto login = _http->post(QStringLiteral("/api/auth/login-with-key"),
                                   QJsonDocument(QJsonObject{{QStringLiteral("key"), _key}}).toJson());
    QCOMPARE(login.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("live_url")).toString(), live_url);
    QCOMPARE(_http->post(QStringLiteral("/api/live/new-link"), QByteArray(), "application/json",
                         {{"Authorization", "Bearer nonsense"}}).status, 401);
    // The address exists but does not take GET, hence 405 and not 404.
    QCOMPARE(_http->get(QStringLiteral("/api/live/new-link")).status, 405);
}

// A database as the service wrote it before page keys: its accounts get keys, which
// stay the same at the next start.
void TestServiceServer::databases_from_before_page_keys_get_them()
{
    if (on_postgres())
        QSKIP("A SQLite file of an older schema; the instance tests migrate PostgreSQL.");
    stop();
    const QString path = _dir.filePath(QStringLiteral("old.sqlite"));
    {
        // The connection and its query live in a block of their own: Qt wants every object using a
        // named connection gone before removeDatabase() is called for it.
        QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        old.setDatabaseName(path);
        QVERIFY(old.open());
        QSqlQuery query(old);
        // The first user inserted gets id 1 from SQLite, so the live text stored for user 1 is
        // carol's. The last statement writes the number 5 into the file as its user_version.
        for (const char* statement :
             {"CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL)",
              "CREATE TABLE keys (hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
              "created_at TEXT NOT NULL)",
              "CREATE TABLE sessions (hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
              "created_at TEXT NOT NULL, expires_at INTEGER NOT NULL)",
              "CREATE TABLE live_texts (user_id INTEGER PRIMARY KEY REFERENCES users(id), text TEXT NOT NULL, "
              "updated_at TEXT NOT NULL)",
              "CREATE TABLE bug_reports (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), "
              "title TEXT NOT NULL, description TEXT NOT NULL, created_at TEXT NOT NULL)",
              "INSERT INTO users (username, created_at) VALUES ('carol', '2026-01-01T00:00:00.000Z')",
              "INSERT INTO users (username, created_at) VALUES ('dave', '2026-01-01T00:00:00.000Z')",
              "INSERT INTO live_texts VALUES (1, 'old text', '2026-01-01T00:00:00.000Z')", "PRAGMA user_version = 5"})
            QVERIFY2(query.exec(QString::fromLatin1(statement)), qPrintable(query.lastError().text()));
        old.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    QString carol_key;
    // The first round opens the old file and has it converted; the second opens the converted file
    // and must find the same keys.
    for (int start = 0; start < 2; ++start) {
        ServiceDatabase db;
        QCOMPARE(db.open(path), std::nullopt);
        const auto carol = db.user_by_name(QStringLiteral("carol"));
        const auto dave = db.user_by_name(QStringLiteral("dave"));
        QVERIFY(carol && dave);
        // 22 base64url characters, the same form that a new account's page key has.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(carol->page_key).hasMatch());
        QVERIFY(carol->page_key != dave->page_key);
        // Kept from the first round only, so the comparison below is a real one in the second.
        if (start == 0)
            carol_key = carol->page_key;
        QCOMPARE(carol->page_key, carol_key);
        QVERIFY(db.user_by_page(QStringLiteral("carol"), carol_key));
        QVERIFY(!db.user_by_page(QStringLiteral("carol"), dave->page_key));
        QVERIFY(db.live_text(carol->id)->text == "old text");
        // Texts count their versions from here on.
        QCOMPARE(db.live_text(carol->id)->version, qint64(start));
        // The converted text has version 0. Storing it makes 1, which the second round reads back
        // before it stores version 2. store_live_texts() writes the new version into the entry
        // passed to it. The text must be the same one again, because the second round checks for
        // it.
        std::vector<std::pair<qint64, LiveText>> newer{{carol->id, LiveText{std::make_shared<const Bytes>(std::string_view("old text")), "t"}}};
        QCOMPARE(db.store_live_texts(newer), DbStatus::Ok);
        QCOMPARE(newer[0].second.version, qint64(start + 1));
    }
}

void TestServiceServer::live_text_survives_a_restart()
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    socket->sendTextMessage(QStringLiteral("kept"));
    QTRY_COMPARE(_http->get(_page + QStringLiteral("/raw")).body, QByteArray("kept"));
    socket.reset();
    stop();
    // Starts with the default options, not the small limits, on the same database. The page path
    // is still valid, as the page key is stored there too.
    start();
    QCOMPARE(_http->get(_page + QStringLiteral("/raw")).body, QByteArray("kept"));
    QVERIFY(_http->get(_page).body.contains("<pre id=\"code\">kept</pre>"));
}

void TestServiceServer::hostile_text_stays_text()
{
    // Tries to close the page's code element, to run a script, and to use an event handler of an
    // image. The "&amp;" at the end is already escaped and must come out as "&amp;amp;"; if it
    // were passed through, the reader would see a plain "&".
    const QString hostile = QStringLiteral("</pre><script>alert(1)</script><img src=x onerror=alert(2)>&amp; \"q\"");
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    socket->sendTextMessage(hostile);
    // Plain text is served unchanged; escaping belongs to the HTML page alone.
    QTRY_COMPARE(QString::fromUtf8(_http->get(_page + QStringLiteral("/raw")).body), hostile);
    const auto page = _http->get(_page);
    QVERIFY(page.body.contains("&lt;/pre&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;"
                               "&amp;amp; &quot;q&quot;"));
    // The page may hold script elements of its own, so the check looks for the opening of the
    // published one.
    QVERIFY(!page.body.contains("<script>alert"));
    // A second line of defence: with this policy a browser runs scripts from the service's own
    // address, but no inline ones.
    QVERIFY(page.header("content-security-policy").contains("script-src 'self'"));
}

void TestServiceServer::signup_creates_an_account_with_a_key_file()
{
    QCOMPARE(_http->get(QStringLiteral("/signup")).status, 200);
    const auto created = _http->post(QStringLiteral("/signup"), "username=bob-2", "application/x-www-form-urlencoded");
    QCOMPARE(created.status, 200);
    QVERIFY(created.header("content-disposition").startsWith("attachment; filename=\"vantor-key-bob-2.json\""));
    const QString key = created.json().value(QStringLiteral("key")).toString();
    // The downloaded key is proved by logging in with it; a refused key would give an empty token.
    QVERIFY(!login_token(key).isEmpty());

    // Four names that are refused: one just taken, one reserved for the service's own page, one
    // with a capital letter, and "<b>" in its encoded form. The last must not come back as markup
    // in the error page.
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
    // The longest name allowed; the next row is one character over.
    QTest::newRow("32 characters") << QString(32, QLatin1Char('a')) << true;
    QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("starts with a dash") << QStringLiteral("-a") << false;
    QTest::newRow("capital letter") << QStringLiteral("Alice") << false;
    QTest::newRow("dot") << QStringLiteral("a.b") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("\u00e9") << false;
    // A user's pages are found under the name as the first part of the path, so a user called
    // "api" or "static" would collide with the service's own addresses.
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
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/account"), QStringLiteral("/download"), _page,
                                QStringLiteral("/static/live.js"), QStringLiteral("/static/account.js"),
                                QStringLiteral("/static/style.css")})
        QCOMPARE(_http->get(path).status, 200);
    QCOMPARE(_http->get(QStringLiteral("/nobody")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/nobody/raw")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/api/unknown")).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/api/bugs")).status, 405);
    auto socket = open_socket(QStringLiteral("/?token=") + token);

    const QStringList log = _service->log();
    // Thirteen requests were made by now: the login, seven pages, four refusals and one WebSocket.
    // The check asks for eleven lines at least.
    QVERIFY(log.size() >= 11);
    for (const QString& line : log) {
        // A question mark would mean that a query was logged, and a token travels in the query of
        // the live endpoint.
        QVERIFY2(!line.contains(token) && !line.contains(_key) && !line.contains(QLatin1Char('?')), qPrintable(line));
        QVERIFY2(!line.contains(_page.section(QLatin1Char('/'), 2)), qPrintable(line)); // nor the page key
        // One line is a stamp, the method, the target, a three-digit status and the duration. The
        // target may hold no white space, so a line cannot be made to look like two.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\S+ (GET|POST) /\\S* \\d{3} [0-9.]+ms$")).match(line).hasMatch(),
                 qPrintable(line));
    }
}

void TestServiceServer::log_shows_targets_as_received_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("logged");
    // The escaped line feed stays "%0A", so one request cannot write a second log line. The second
    // part of the path is where a page key would be, so everything after the second slash is shown
    // as "-".
    QTest::newRow("encoded line feed") << QByteArray("/a%0A2026-01-01%20GET%20/admin%20200%201.0ms")
                                       << QStringLiteral("/a%0A2026-01-01%20GET%20/-");
    // An escaped slash separates parts as well: "%2F" itself is kept, and what follows it is
    // hidden.
    QTest::newRow("encoded line feed, one part")
        << QByteArray("/a%0A2026-01-01%20GET%20%2Fadmin%20200%201.0ms")
        << QStringLiteral("/a%0A2026-01-01%20GET%20%2F-");
    QTest::newRow("encoded NUL") << QByteArray("/a%00b") << QStringLiteral("/a%00b");
    QTest::newRow("escape sequence") << QByteArray("/a%1B[2Jb") << QStringLiteral("/a%1B[2Jb");
    QTest::newRow("query left out") << QByteArray("/?token=secret") << QStringLiteral("/");
    // Escapes are not decoded, not even once: "%251b" stays as it is instead of becoming "%1b".
    QTest::newRow("percent signs") << QByteArray("/a%251b%252c") << QStringLiteral("/a%251b%252c");
    QTest::newRow("non-ASCII") << QByteArray("/\xc3\xa9") << QStringLiteral("/\\xc3\\xa9");
    // Bytes outside ASCII are written as a backslash, "x" and two hex digits. A backslash in the
    // target is written the same way, so it cannot be mistaken for the start of such an escape.
    QTest::newRow("backslash") << QByteArray("/a\\b") << QStringLiteral("/a\\x5cb");
    QTest::newRow("page key left out") << QByteArray("/alice/k3y") << QStringLiteral("/alice/-");
    QTest::newRow("page key of /raw left out") << QByteArray("/alice/k3y/raw") << QStringLiteral("/alice/-/raw");
    // Empty parts between doubled slashes are not counted: "k3y" is still the second part and is
    // hidden, and the parts after it are kept.
    QTest::newRow("page key after a doubled slash") << QByteArray("//alice//k3y/2/raw") << QStringLiteral("//alice//-/2/raw");
    QTest::newRow("page key after an escaped slash") << QByteArray("/alice%2Fk3y") << QStringLiteral("/alice%2F-");
    QTest::newRow("escaped page key") << QByteArray("/alice/%6B3y") << QStringLiteral("/alice/-");
    // Here the second part is "live", not a page key, so addresses under /api are logged in full.
    QTest::newRow("API path kept") << QByteArray("/api/live/new-link") << QStringLiteral("/api/live/new-link");

}

void TestServiceServer::log_shows_targets_as_received()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, logged);
    // The raw connection sends the target byte for byte, where an HTTP client could encode or
    // normalise it first.
    RawConnection raw(_service->port());
    QVERIFY(raw.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    QVERIFY(raw.read_status() != 0);
    // Polled, because the line can be written after the answer has been sent. It is the only one,
    // since init() makes no HTTP requests.
    QTRY_COMPARE(_service->log().size(), 1);
    const QString line = _service->log().constFirst();
    // The spaces on both sides make this a comparison of the whole target; without them a longer
    // one containing it would pass too.
    QVERIFY2(line.contains(QStringLiteral(" GET ") + logged + QLatin1Char(' ')), qPrintable(line));
    QVERIFY(QRegularExpression(QStringLiteral("^\\S+ GET \\S+ \\d{3} [0-9.]+ms$")).match(line).hasMatch());
}

// The real key in every form of address the service reads: whatever it answers, the
// log never shows the key.
void TestServiceServer::page_keys_never_reach_the_log()
{
    publish(QStringLiteral("shared"));
    const QByteArray key = _page.section(QLatin1Char('/'), 2).toLatin1();
    // Among the forms are full addresses, one with the scheme in capitals and another port, a
    // backslash as separator, dot segments, doubled and escaped slashes, and a key with its
    // letters A and a escaped.
    const QList<QByteArray> targets{
        "http://127.0.0.1/alice/" + key + "/1/raw", "/alice\\" + key + "/1", "/alice/./" + key + "/1",
        "/alice/../alice/" + key + "/raw", "//alice//" + key + "/1/raw", "/alice%2F" + key, "/alice/" + key + "%2Fraw",
        "/alice/" + QByteArray(key).replace('A', "%41").replace('a', "%61"), "HTTP://127.0.0.1:1/alice/" + key};
    QStringList answered;
    for (const QByteArray& target : targets) {
        RawConnection raw(_service->port());
        QVERIFY(raw.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        // The statuses are not checked; they are only gathered for the failure message.
        answered << QString::number(raw.read_status());
    }
    const QStringList log = _service->log();
    QVERIFY(log.size() >= targets.size());
    for (const QString& line : log)
        QVERIFY2(!line.contains(QString::fromLatin1(key)), qPrintable(line + QLatin1Char(' ') + answered.join(QLatin1Char(','))));
}

// The log's output stops taking lines (a pipe nobody reads): answers go on, lines
// beyond what may wait are dropped, and once the output moves one line counts them.
void TestServiceServer::a_stuck_log_holds_up_no_answer()
{
    stop();
    ServiceServer::Options options = small_limits();
    // Ten lines may wait for the output before further ones are dropped.
    options.log_lines = 10;
    start(options);
    std::mutex mutex;
    std::condition_variable moved;
    bool stuck = true;
    QStringList lines;
    _service->run([&] {
        _service->server().set_log([&](const QString& line) {
            std::unique_lock lock(mutex);
            // The log's output blocks here until the test clears `stuck`. If answers waited for
            // it, the forty requests below would not get through.
            moved.wait(lock, [&] { return !stuck; });
            lines.append(line);
        });
        return 0;
    });
    constexpr int REQUESTS = 40;
    for (int i = 0; i < REQUESTS; ++i)
        QCOMPARE(_http->get(QStringLiteral("/api/updates")).status, 200);
    {
        // The flag changes under the mutex that the waiting callback uses, so the wake-up cannot
        // fall between its check and its wait.
        std::lock_guard lock(mutex);
        stuck = false;
        moved.notify_all();
    }
    // Waits up to 10 seconds for the remaining lines. The mutex must be free during this call,
    // because the callback needs it to append a line; it is locked again only afterwards, to read
    // the list.
    QVERIFY(_service->server().flush_log(std::chrono::seconds(10)));
    std::lock_guard lock(mutex);
    // Twelve is the most there can be: one line held in the blocked callback, ten waiting, and the
    // one that counts the dropped lines.
    QVERIFY2(lines.size() <= 12, qPrintable(lines.join(QLatin1Char('\n'))));
    static const QRegularExpression dropped(QStringLiteral("^(\\d+) log lines were dropped"));
    const QRegularExpressionMatch match = dropped.match(lines.constLast());
    QVERIFY2(match.hasMatch(), qPrintable(lines.constLast()));
    // Each request is either a written line or a dropped one, and the counting line itself is
    // taken off. With 11 request lines written and 29 dropped the list has 12 entries: 29 + 12 - 1
    // = 40.
    QCOMPARE(match.captured(1).toInt() + lines.size() - 1, REQUESTS);
}

// Publishes as alice and returns once /raw gives the text back, so a caller can rely on the
// service having it. It needs _page to be the current link, and it closes its socket on return.
void TestServiceServer::publish(const QString& text)
{
    auto socket = open_socket(QStringLiteral("/?token=") + login_token(_key));
    socket->sendTextMessage(text);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(_http->get(_page + QStringLiteral("/raw")).body), text, 10000);
}

// Any valid UTF-8 is stored and served as it came, U+0000 included, and one user's
// text never holds back another's.
void TestServiceServer::texts_are_bytes_whatever_they_hold()
{
    const QString with_nul = QStringLiteral("--- FILE: a.bin ---\n1 | before") + QChar(0) + QStringLiteral("after \u00e9\U0001F600");
    const QString bob_key = _service->add_user(QStringLiteral("bob"));
    const QString bob_page = _service->page_path(QStringLiteral("bob"));
    auto alice = open_socket(QStringLiteral("/?token=") + login_token(_key));
    auto bob = open_socket(QStringLiteral("/?token=") + login_token(bob_key));
    // The two users' texts are interleaved, and each page must end on the last text of its own
    // user.
    alice->sendTextMessage(with_nul);
    bob->sendTextMessage(QStringLiteral("bob's first"));
    alice->sendTextMessage(with_nul + QStringLiteral(" again"));
    bob->sendTextMessage(QStringLiteral("bob's second"));
    QTRY_COMPARE(_http->get(_page + QStringLiteral("/raw")).body, (with_nul + QStringLiteral(" again")).toUtf8());
    QTRY_COMPARE(_http->get(bob_page + QStringLiteral("/raw")).body, QByteArray("bob's second"));
    alice.reset();
    bob.reset();
    // Read back from the database after a restart, byte for byte.
    stop();
    // The new service has only the database to take the texts from.
    start(small_limits());
    QCOMPARE(_http->get(_page + QStringLiteral("/raw")).body, (with_nul + QStringLiteral(" again")).toUtf8());
    QCOMPARE(_http->get(bob_page + QStringLiteral("/raw")).body, QByteArray("bob's second"));
    // The length is needed because the literal holds a NUL, at which it would otherwise end: 6 + 1
    // + 5 = 12 bytes.
    QVERIFY(_http->get(_page).body.contains(QByteArray("before\0after", 12)));
}

namespace {

// A combined code text of `files` files: one long, the others short.
QString combined_text(int files, int long_lines)
{
    QStringList sections;
    for (int file = 0; file < files; ++file) {
        QString section = QStringLiteral("--- FILE: src/file_%1.c ---").arg(file);
        // The long file is the middle one: of 12 files it is number 6, and the other eleven have
        // 30 lines each. With 1,500 long lines that makes 1,830 numbered lines.
        const int lines = file == files / 2 ? long_lines : 30;
        for (int line = 1; line <= lines; ++line)
            section += QStringLiteral("\n%1 | int value_%2_%1 = %1; /* <&> */").arg(line).arg(file);
        sections.append(section);
    }
    return sections.join(QStringLiteral("\n\n\n"));
}

// The numbered lines of a text in parts, as "<file>:<line>": headers, "(continued)"
// ones too, say which file the lines after them belong to.
QStringList numbered_lines(const QString& code)
{
    // The file name is matched as short as possible, so that " (continued)" falls into the
    // optional group and not into the name. A continued header then yields the same name as the
    // first.
    static const QRegularExpression header(QStringLiteral("^--- FILE: (.*?)( \\(continued\\))? ---$"));
    static const QRegularExpression numbered(QStringLiteral("^(\\d+) \\| "));
    QStringList found;
    QString file;
    for (const QString& line : code.split(QLatin1Char('\n'))) {
        if (const auto match = header.match(line); match.hasMatch())
            file = match.captured(1);
        else if (const auto number = numbered.match(line); number.hasMatch())
            found.append(file + QLatin1Char(':') + number.captured(1));
    }
    return found;
}

QString unescaped(QString html)
{
    // "&amp;" has to come last. Done first, it would turn "&amp;lt;" into "&lt;", which the next
    // step would make "<", although the code really contained "&lt;".
    return html.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

} // namespace

// A reader that keeps only the first 100,000 characters of a page, and follows the
// "Next part" address each part ends with, reads every line exactly once.
void TestServiceServer::a_long_text_is_read_whole_part_by_part()
{
    constexpr int PART = 10'000;
    stop();
    ServiceServer::Options options = small_limits();
    options.page_part_chars = PART;
    start(options);
    const QString text = combined_text(12, 1500);
    publish(text);

    QStringList read;
    QString address = _base + _page;
    int parts = 0;
    // The limit of 100 ends the loop even if the addresses led in a circle; normally it ends when
    // a part has no next address.
    for (int part = 1; part <= 100 && !address.isEmpty(); ++part) {
        QVERIFY(address.startsWith(_base));
        const HttpClient::Response page = _http->get(address.mid(_base.size()));
        QCOMPARE(page.status, 200);
        const QString html = QString::fromUtf8(page.body);
        QVERIFY(html.size() < 100'000);
        QString visible = html.section(QStringLiteral("<body>"), 1);
        // Tags are removed before the escapes are resolved. The other way round, the "<&>" in the
        // code would look like a tag and be cut out.
        visible = unescaped(visible.remove(QRegularExpression(QStringLiteral("<script[^>]*></script>|<[^>]*>"))));
        QVERIFY2(visible.trimmed().startsWith(QStringLiteral("Part %1 of ").arg(part)), qPrintable(visible.left(200)));
        // Beyond the part itself, up to 4,000 characters are left for the text around the code.
        QVERIFY(visible.size() < PART + 4000);
        const QRegularExpressionMatch code = QRegularExpression(QStringLiteral("<pre id=\"code\"[^>]*>(.*)</pre>"),
                                                                QRegularExpression::DotMatchesEverythingOption).match(html);
        QVERIFY(code.hasMatch());
        // Escaping turns the 3 characters of "<&>" into 13, which adds 10 to a line of about 40.
        // Twice the part size is therefore enough for this text.
        QVERIFY(code.captured(1).size() <= PART * 2); // escaped
        read += numbered_lines(unescaped(code.captured(1)));
        const QRegularExpressionMatch next = QRegularExpression(QStringLiteral("Next part: <a href=\"([^\"]+)\">")).match(html);
        // The address stands in an HTML attribute, so its escapes are resolved before it is
        // requested. Without a link it becomes empty, which ends the loop, and the page must then
        // say that the code ends here.
        address = next.hasMatch() ? unescaped(next.captured(1)) : QString();
        if (!next.hasMatch())
            QVERIFY(visible.contains(QStringLiteral("End of the shared code.")));
        parts = part;
    }
    QVERIFY(parts >= 5);
    // The lists are compared in full, so a line that is missing, repeated or out of place between
    // two parts fails the test.
    QCOMPARE(read, numbered_lines(text));

    // The same parts as plain text, and the whole text byte for byte.
    const QString second = QString::fromUtf8(_http->get(_page + QStringLiteral("/2/raw")).body);
    QVERIFY(second.startsWith(QStringLiteral("Part 2 of %1\n").arg(parts)));
    const QString id = TextId::of(text.toUtf8());
    // Part 2 points to part 3 in the same plain form and names the text by its id, so the service
    // can tell whether the next part still belongs to what was read.
    QVERIFY2(second.endsWith(QStringLiteral("Next part: %1%2/3/raw?text=%3\n").arg(_base, _page, id)), qPrintable(second.right(200)));
    QCOMPARE(QString::fromUtf8(_http->get(_page + QStringLiteral("/raw")).body), text);
    const QString last = QString::fromUtf8(_http->get(_page + QStringLiteral("/%1/raw").arg(parts)).body);
    QVERIFY(last.endsWith(QStringLiteral("End of the shared code.\n")));

    // A page of part 2 follows it, and only it.
    QWebSocket page; // listened to before it opens: the text may come with the handshake's answer
    QSignalSpy heard(&page, &QWebSocket::textMessageReceived);
    page.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + _page + QStringLiteral("/2")));
    QTRY_VERIFY(!heard.isEmpty());
    const QJsonObject message = QJsonDocument::fromJson(heard.last().first().toString().toUtf8()).object();
    QCOMPARE(message.value(QStringLiteral("part")).toInt(), 2);
    QCOMPARE(message.value(QStringLiteral("parts")).toInt(), parts);
    QVERIFY(message.value(QStringLiteral("text")).toString().size() <= PART);
    QVERIFY(second.contains(message.value(QStringLiteral("text")).toString()));
}

// A reader who read part 1 follows "Next part" after a new text arrived: the address
// names the text it read, and the answer says the code changed rather than give part 2
// of the new text (which would not fit with part 1).
void TestServiceServer::a_part_of_an_older_text_is_never_another_texts()
{
    stop();
    ServiceServer::Options options = small_limits();
    options.page_part_chars = 10'000;
    start(options);
    const QString first = combined_text(6, 1000);
    publish(first);
    const QString part_1 = QString::fromUtf8(_http->get(_page + QStringLiteral("/1/raw")).body);
    // The address in the plain text ends at the first white space.
    const QRegularExpressionMatch next = QRegularExpression(QStringLiteral("Next part: (\\S+)")).match(part_1);
    QVERIFY(next.hasMatch());
    const QString address = next.captured(1).mid(_base.size());
    QVERIFY(address.endsWith(QStringLiteral("/2/raw?text=") + TextId::of(first.toUtf8())));
    // As long as the text named in the address is still the current one, the part is served.
    QCOMPARE(_http->get(address).status, 200);

    // The new text is long enough to have a part 2 as well. A 404 for a missing part is thus ruled
    // out, and the refusal comes from the changed id alone.
    publish(combined_text(6, 1100));
    const HttpClient::Response stale = _http->get(address);
    QCOMPARE(stale.status, 409);
    QVERIFY2(stale.body.startsWith("The shared code changed") && stale.body.contains(_page.toUtf8() + "/1/raw"), stale.body.constData());
    // Taking "/raw" out leaves the HTML form of the same part, with the text's id still in the
    // query.
    const HttpClient::Response stale_page = _http->get(QString(address).replace(QLatin1String("/raw"), QString()));
    QCOMPARE(stale_page.status, 409);
    QVERIFY(stale_page.body.contains("The shared code changed"));
    // Without a text named, the part of the current text, as before.
    QCOMPARE(_http->get(_page + QStringLiteral("/2/raw")).status, 200);
}

// A page of part 2 follows the user's texts as they change length; a text that fits
// one part is shown as it is, without parts.
void TestServiceServer::parts_follow_new_texts()
{
    stop();
    ServiceServer::Options options = small_limits();
    options.page_part_chars = 10'000;
    start(options);
    publish(combined_text(4, 1200));
    QWebSocket page;
    QSignalSpy heard(&page, &QWebSocket::textMessageReceived);
    page.open(QUrl(QString(_base).replace(QLatin1String("http://"), QLatin1String("ws://")) + _page + QStringLiteral("/2")));
    // Before the first message this gives an empty object, whose numbers read as 0, so the polling
    // below simply goes on.
    const auto last = [&heard] {
        return heard.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(heard.last().first().toString().toUtf8()).object();
    };
    QTRY_VERIFY(last().value(QStringLiteral("parts")).toInt() > 3);

    const QString shorter = combined_text(2, 500);
    // The expected number comes from the layout code itself, with the same part size as the
    // service was given. The next check makes sure that the shorter text still has a part 2, and
    // fewer parts than before, so that the change can be seen.
    const int parts = int(PageLayout::of(shorter.toStdString(), 10'000)->count());
    QVERIFY(parts >= 2 && parts < last().value(QStringLiteral("parts")).toInt());
    publish(shorter);
    QTRY_COMPARE(last().value(QStringLiteral("parts")).toInt(), parts);
    QCOMPARE(last().value(QStringLiteral("part")).toInt(), 2);
    // The first line is left out, because a part that starts inside a file opens with a
    // "(continued)" header that the original text does not contain.
    QVERIFY(shorter.contains(last().value(QStringLiteral("text")).toString().section(QLatin1Char('\n'), 1)));
    QVERIFY(_http->get(_page + QStringLiteral("/%1").arg(parts)).body.contains("End of the shared code."));

    publish(QStringLiteral("--- FILE: a.c ---\n1 | int a;"));
    // The open page of part 2 is told that one part is left and gets an empty text, while a new
    // request for that part gives 404 below.
    QTRY_COMPARE(last().value(QStringLiteral("parts")).toInt(), 1);
    QCOMPARE(last().value(QStringLiteral("text")).toString(), QString()); // part 2 is gone
    const QByteArray whole = _http->get(_page).body;
    QVERIFY(whole.contains("<pre id=\"code\">--- FILE: a.c ---\n1 | int a;</pre>"));
    QVERIFY(!whole.contains("Part 1 of"));
    QVERIFY(!whole.contains("Next part"));
    QCOMPARE(_http->get(_page + QStringLiteral("/2")).status, 404);
}

void TestServiceServer::part_addresses_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("status");
    QTest::newRow("part 1") << QStringLiteral("/1") << 200;
    QTest::newRow("part 1 as plain text") << QStringLiteral("/1/raw") << 200;
    // This row needs a text of exactly three parts. A change to the text generator, the part size
    // or the line count in the test can move the last part.
    QTest::newRow("the last part") << QStringLiteral("/3") << 200;
    QTest::newRow("past the last part") << QStringLiteral("/9") << 404;
    QTest::newRow("past the last part, plain") << QStringLiteral("/9/raw") << 404;
    QTest::newRow("part 0") << QStringLiteral("/0") << 404;
    // A part has one way of being written: a zero in front or a slash behind makes the address
    // unknown.
    QTest::newRow("a leading zero") << QStringLiteral("/01") << 404;
    QTest::newRow("not a number") << QStringLiteral("/two") << 404;
    QTest::newRow("a trailing slash") << QStringLiteral("/2/") << 404;
    QTest::newRow("raw then a part") << QStringLiteral("/raw/2") << 404;
}

// Parts only exist behind the private link, and only as many as the text has.
void TestServiceServer::part_addresses()
{
    QFETCH(QString, suffix);
    QFETCH(int, status);
    stop();
    ServiceServer::Options options = small_limits();
    options.page_part_chars = 10'000;
    start(options);
    publish(combined_text(3, 700)); // three parts
    QCOMPARE(_http->get(_page + suffix).status, status);
    // Fields 0 to 1 of "/alice/KEY" give "/alice". The key put behind it has the usual 22
    // characters, so only its value is wrong.
    const QString wrong_key = _page.section(QLatin1Char('/'), 0, 1) + QStringLiteral("/AAAAAAAAAAAAAAAAAAAAAA");
    QCOMPARE(_http->get(wrong_key + suffix).status, 404);
    QCOMPARE(_http->get(QStringLiteral("/alice") + suffix).status, 404); // no public pages
}

// With the database busy, a request that needs it waits for it, and one that needs
// none is answered at once meanwhile; once its wait is over, it is answered 503 with
// Retry-After.
void TestServiceServer::a_busy_database_holds_up_only_what_needs_it_data()
{
    QTest::addColumn<int>("wait_ms"); // how long requests wait for the database
    QTest::addColumn<int>("signup");  // what the sign-up sent while it is busy gets
    // A wait far longer than the test: what needs no database cannot have waited.
    QTest::newRow("waiting") << 60'000 << 200;
    QTest::newRow("given up") << 300 << 503;
}

void TestServiceServer::a_busy_database_holds_up_only_what_needs_it()
{
    QFETCH(int, wait_ms);
    QFETCH(int, signup);
    if (on_postgres())
        QSKIP("The instance tests freeze PostgreSQL instead.");
    stop();
    ServiceServer::Options options = small_limits();
    options.database_wait = std::chrono::milliseconds(wait_ms);
    start(options);
    {
        // A second connection to the same file plays the other user of the database. It has its
        // own name, so it does not disturb the connections that the service uses.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(_database);
        QVERIFY(holder.open());
        QSqlQuery lock(holder);
        // While this transaction is open no other connection can write, and a sign-up has to
        // write.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(_base + QStringLiteral("/signup")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        // The post returns at once and leaves the request pending, so the test can make others
        // meanwhile.
        std::unique_ptr<QNetworkReply> pending(manager.post(request, QByteArray("username=carol")));
        if (signup == 200) {
            QTest::qWait(0); // the request goes out
            QCOMPARE(_http->get(QStringLiteral("/api/updates")).status, 200);
            QCOMPARE(_http->get(QStringLiteral("/signup")).status, 200);
            // The sign-up is still waiting although both other requests have been answered. Ending
            // the transaction then lets it go through with 200.
            QVERIFY(!pending->isFinished());
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        // In the row that gives up, the lock is still held here: the 300 ms run out first and the
        // answer is 503. Releasing it earlier would let the sign-up succeed.
        QTRY_VERIFY_WITH_TIMEOUT(pending->isFinished(), 30000);
        QCOMPARE(pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), signup);
        if (signup == 503) {
            QCOMPARE(pending->rawHeader("Retry-After"), QByteArray("5"));
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
    }
    // Called after the block, when the connection and its query are gone, as Qt requires.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // Shows that sign-ups work again after either outcome. It uses another name, because "carol"
    // is taken in the row where the first sign-up went through.
    const auto again = _http->post(QStringLiteral("/signup"), "username=dave", "application/x-www-form-urlencoded");
    QVERIFY2(again.status == 200, again.body.constData());
}

// Provides a main() without a graphical application, so the tests run without a display. The moc
// file is included below because the class with Q_OBJECT is defined in a source file, not in a
// header.
QTEST_GUILESS_MAIN(TestServiceServer)
#include "tst_service_server.moc"
