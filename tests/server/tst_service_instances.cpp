#include "support/http_client.h"
#include "support/nginx_process.h"
#include "support/postgres_server.h"
#include "support/raw_connection.h"
#include "support/service_thread.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace {

// A live page's or a publisher's WebSocket, with the texts a page heard so far.
class Socket
{
public:
    explicit Socket(const QString& url)
    {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& message) {
            texts.append(QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("text")).toString());
        });
        QSignalSpy connected(&_socket, &QWebSocket::connected);
        _socket.open(QUrl(url));
        opened = connected.wait(10000);
    }
    void send(const QString& text) { _socket.sendTextMessage(text); }
    bool is_open() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    QString last() const { return texts.value(texts.size() - 1); }

    bool opened = false;
    QStringList texts;

private:
    QWebSocket _socket;
};

QString ws(const QString& http_url)
{
    return QString(http_url).replace(QLatin1String("http://"), QLatin1String("ws://"));
}

QString login(const QString& base_url, const QString& key)
{
    HttpClient http(base_url);
    return http.post(QStringLiteral("/api/auth/login-with-key"), QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson())
        .json()
        .value(QStringLiteral("token"))
        .toString();
}

// The live endpoint's address at `base_url`, for the account of `key`, logged in there.
QString publisher_url(const QString& base_url, const QString& key)
{
    return ws(base_url) + QStringLiteral("/?token=") + login(base_url, key);
}

// The service as a process of its own, which a test can kill outright.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QString& database)
    {
        _process.start(QStringLiteral(SERVICE_EXECUTABLE),
                       {QStringLiteral("serve"), QStringLiteral("--database"), database, QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:0"), QStringLiteral("--max-connections-per-address"), QStringLiteral("65536")});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:([0-9]+)"));
        while (_process.waitForReadyRead(10000)) {
            _output += _process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(_output));
            if (match.hasMatch()) {
                port = quint16(match.captured(1).toUInt());
                break;
            }
        }
    }
    ~ServiceProcess()
    {
        _process.kill();
        _process.waitForFinished();
    }
    void kill()
    {
        ::kill(pid_t(_process.processId()), SIGKILL);
        _process.waitForFinished();
    }
    // SIGTERM; whether it ended within `wait` ms.
    bool terminate(int wait)
    {
        ::kill(pid_t(_process.processId()), SIGTERM);
        return _process.waitForFinished(wait);
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // What it wrote so far: the start line, then one line per request.
    QByteArray output()
    {
        _output += _process.readAllStandardOutput();
        return _output;
    }

    quint16 port = 0;

private:
    QProcess _process;
    QByteArray _output;
};

} // namespace

// Several service instances on one PostgreSQL database (a server of the test's own):
// logins, live texts and page links hold across them, and they ride out a database
// restart and a killed instance.
class TestServiceInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void a_login_at_one_instance_works_at_another();
    void texts_published_at_one_instance_reach_pages_at_another();
    void pages_keep_each_users_order_under_many_publishers();
    void a_killed_instance_loses_nothing_stored();
    void instances_ride_out_a_database_restart();
    void commands_take_a_postgresql_address();
    void two_instances_behind_nginx();
    void a_frozen_database_holds_up_only_what_needs_it();
    void sigterm_stops_the_service_while_the_database_is_frozen();
    void texts_become_bytes_in_a_database_of_the_old_schema();
    void a_new_link_races_page_connects();

private:
    PostgresServer _postgres;
    QString _uri;
};

void TestServiceInstances::initTestCase()
{
    const QString error = _postgres.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestServiceInstances::init()
{
    _postgres.resume(); // after a test that stopped it and failed
    _uri = _postgres.new_database();
    QVERIFY(!_uri.isEmpty());
}

void TestServiceInstances::a_login_at_one_instance_works_at_another()
{
    ServiceThread a({}, _uri);
    ServiceThread b({}, _uri);
    const QString key = a.add_user(QStringLiteral("alice"));
    const QString token = login(a.base_url(), key);
    QVERIFY(!token.isEmpty());
    const QList<std::pair<QByteArray, QByteArray>> bearer{{"Authorization", "Bearer " + token.toLatin1()}};
    HttpClient at_b(b.base_url());
    const auto report = at_b.post(QStringLiteral("/api/bugs"), R"({"title":"t","description":"d"})", "application/json", bearer);
    QCOMPARE(report.status, 201);
    QCOMPARE(PostgresServer::query(_uri, QStringLiteral("SELECT title FROM bug_reports")), QByteArray("t"));

    // A new link made at B closes the pages open at A, and the old link is gone there.
    const QString old_page = a.page_path(QStringLiteral("alice"));
    Socket page(ws(a.base_url()) + old_page);
    QVERIFY(page.opened);
    const auto link = at_b.post(QStringLiteral("/api/live/new-link"), {}, "application/json", bearer);
    QCOMPARE(link.status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!page.is_open(), 10000);
    HttpClient at_a(a.base_url());
    QCOMPARE(at_a.get(old_page).status, 404);
    QCOMPARE(at_a.get(a.page_path(QStringLiteral("alice"))).status, 200);
}

void TestServiceInstances::texts_published_at_one_instance_reach_pages_at_another()
{
    // Large, yet one part: pages hear it whole.
    ServiceServer::Options options;
    options.page_part_chars = PageLayout::MAX_PART_CHARS;
    ServiceThread a(options, _uri);
    ServiceThread b(options, _uri);
    const QString key = a.add_user(QStringLiteral("alice"));
    const QString page_path = a.page_path(QStringLiteral("alice"));
    Socket page_at_b(ws(b.base_url()) + page_path);
    Socket page_at_a(ws(a.base_url()) + page_path);
    Socket publisher(publisher_url(a.base_url(), key));
    QVERIFY(page_at_b.opened && page_at_a.opened && publisher.opened);

    QString large;
    while (large.size() < 990'000)
        large += QStringLiteral("caf\u00e9 \u20ac \"quoted\" \\ line %1\n").arg(large.size());
    publisher.send(QStringLiteral("one"));
    publisher.send(large);
    QTRY_COMPARE_WITH_TIMEOUT(page_at_b.last(), large, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(page_at_a.last(), large, 10000);
    QCOMPARE(QString::fromUtf8(HttpClient(b.base_url()).get(page_path + QStringLiteral("/raw")).body), large);
    // A page opened later at B starts with it.
    Socket late(ws(b.base_url()) + page_path);
    QTRY_COMPARE_WITH_TIMEOUT(late.last(), large, 10000);
}

// Four users publish 40 texts each, two of them at both instances at once: every page
// hears each user's texts in the order they were stored, and ends on the stored one.
void TestServiceInstances::pages_keep_each_users_order_under_many_publishers()
{
    ServiceThread a({}, _uri);
    ServiceThread b({}, _uri);
    const QList<ServiceThread*> instances{&a, &b};
    std::vector<std::unique_ptr<Socket>> publishers;
    std::vector<std::unique_ptr<Socket>> pages;
    for (int user = 0; user < 4; ++user) {
        const QString name = QStringLiteral("user%1").arg(user);
        const QString key = a.add_user(name);
        ServiceThread* home = instances[user % 2];
        ServiceThread* other = instances[(user + 1) % 2];
        publishers.push_back(std::make_unique<Socket>(publisher_url(home->base_url(), key)));
        if (user < 2) // a second publisher of the same user, at the other instance
            publishers.push_back(std::make_unique<Socket>(publisher_url(other->base_url(), key)));
        for (ServiceThread* instance : instances)
            pages.push_back(std::make_unique<Socket>(ws(instance->base_url()) + a.page_path(name)));
    }
    for (const auto& socket : publishers)
        QVERIFY(socket->opened);
    for (const auto& socket : pages)
        QVERIFY(socket->opened);

    for (int n = 0; n < 40; ++n) {
        for (std::size_t p = 0; p < publishers.size(); ++p)
            publishers[p]->send(QStringLiteral("%1 %2").arg(p).arg(n, 3, 10, QLatin1Char('0')));
        QTest::qWait(1); // lets the sockets write as they go
    }
    for (int user = 0; user < 4; ++user) {
        for (int instance = 0; instance < 2; ++instance) {
            const Socket& page = *pages[std::size_t(user * 2 + instance)];
            QTRY_VERIFY_WITH_TIMEOUT(page.last().endsWith(QLatin1String(" 039")) &&
                                         PostgresServer::query(_uri, QStringLiteral("SELECT convert_from(text, 'UTF8') FROM live_texts JOIN users ON "
                                                                                    "users.id = user_id WHERE username = 'user%1'")
                                                                         .arg(user)) == page.last().toUtf8(),
                                     20000);
            // Per publisher, numbers only go up.
            QMap<QString, QString> last_of;
            for (const QString& text : page.texts) {
                const QString publisher = text.section(QLatin1Char(' '), 0, 0);
                QVERIFY2(last_of.value(publisher) < text.section(QLatin1Char(' '), 1), qPrintable(text));
                last_of[publisher] = text.section(QLatin1Char(' '), 1);
            }
        }
    }
}

void TestServiceInstances::a_killed_instance_loses_nothing_stored()
{
    ServiceThread b({}, _uri);
    const QString key = b.add_user(QStringLiteral("alice"));
    const QString page_path = b.page_path(QStringLiteral("alice"));
    Socket page(ws(b.base_url()) + page_path);
    QVERIFY(page.opened);
    {
        ServiceProcess a(_uri);
        QVERIFY(a.port != 0);
        Socket publisher(publisher_url(a.base_url(), key));
        QVERIFY(publisher.opened);
        publisher.send(QStringLiteral("before the kill"));
        QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("before the kill"), 10000);
        a.kill();
        QTRY_VERIFY(!publisher.is_open());
    }
    QCOMPARE(PostgresServer::query(_uri, QStringLiteral("SELECT convert_from(text, 'UTF8') FROM live_texts")), QByteArray("before the kill"));
    // The publisher's client connects again, this time to B.
    Socket publisher(publisher_url(b.base_url(), key));
    QVERIFY(publisher.opened);
    publisher.send(QStringLiteral("after the kill"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("after the kill"), 10000);
    QVERIFY(page.is_open());
}

void TestServiceInstances::instances_ride_out_a_database_restart()
{
    ServiceThread a({}, _uri);
    ServiceThread b({}, _uri);
    const QString key = a.add_user(QStringLiteral("alice"));
    const QString page_path = a.page_path(QStringLiteral("alice"));
    Socket page(ws(b.base_url()) + page_path);
    Socket publisher(publisher_url(a.base_url(), key));
    QVERIFY(page.opened && publisher.opened);
    publisher.send(QStringLiteral("before"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("before"), 10000);

    _postgres.stop();
    const auto refused = HttpClient(a.base_url()).post(QStringLiteral("/api/auth/login-with-key"),
                                                       QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson());
    QCOMPARE(refused.status, 503);
    QVERIFY(refused.json().value(QStringLiteral("error")).toString().contains(QLatin1String("database")));
    QCOMPARE(HttpClient(b.base_url()).get(page_path).status, 503);
    QCOMPARE(HttpClient(b.base_url()).get(QStringLiteral("/api/updates")).status, 200);
    publisher.send(QStringLiteral("while the database is away"));
    QTest::qWait(300);
    QVERIFY(page.is_open());
    QCOMPARE(page.last(), QStringLiteral("before"));

    QCOMPARE(_postgres.resume(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("while the database is away"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!login(a.base_url(), key).isEmpty(), 20000);
    publisher.send(QStringLiteral("after"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("after"), 10000);

    // A restart between two requests: the first finds its connection gone. Until the
    // service is connected again it answers 503, never that the key is wrong.
    _postgres.stop();
    QCOMPARE(_postgres.resume(), QString());
    const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson();
    QList<int> statuses;
    for (int attempt = 0; attempt < 200 && !statuses.contains(200); ++attempt) {
        statuses.append(HttpClient(a.base_url()).post(QStringLiteral("/api/auth/login-with-key"), request).status);
        if (!statuses.contains(200))
            QTest::qWait(50);
    }
    QVERIFY(statuses.contains(200));
    for (const int status : statuses)
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));
}

void TestServiceInstances::commands_take_a_postgresql_address()
{
    QTemporaryDir dir;
    const auto run = [&dir](const QStringList& arguments) {
        QProcess service;
        service.setWorkingDirectory(dir.path());
        service.start(QStringLiteral(SERVICE_EXECUTABLE), arguments);
        service.waitForFinished(30000);
        return std::make_pair(service.exitCode(), QString::fromUtf8(service.readAllStandardOutput() + service.readAllStandardError()));
    };
    const QString with_password = QString(_uri).replace(QLatin1String("zozir@"), QLatin1String("zozir:Hunter2Secret@"));
    // libpq also reads a password from the query.
    const QString with_query_password = QString(_uri) + QStringLiteral("&password=Query3Secret");
    const auto added = run({QStringLiteral("add-user"), QStringLiteral("carol"), QStringLiteral("--key-file"),
                            dir.filePath(QStringLiteral("carol.json")), QStringLiteral("--database"), with_password});
    QCOMPARE(added.first, 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("carol.json"))));
    const auto taken = run({QStringLiteral("add-user"), QStringLiteral("carol"), QStringLiteral("--key-file"),
                            dir.filePath(QStringLiteral("again.json")), QStringLiteral("--database"), _uri});
    QCOMPARE(taken.first, 2);
    QVERIFY(taken.second.contains(QLatin1String("is taken")));

    // Whatever fails, the password stays out of the message.
    for (QString missing : {with_password, with_query_password}) {
        missing.replace(QRegularExpression(QStringLiteral("/test[0-9]+\\?")), QStringLiteral("/nothing?"));
        for (const QString& command : {QStringLiteral("serve"), QStringLiteral("add-user")}) {
            const QStringList arguments = command == QLatin1String("serve")
                                              ? QStringList{command, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}
                                              : QStringList{command, QStringLiteral("dave"), QStringLiteral("--key-file"),
                                                            dir.filePath(QStringLiteral("d.json"))};
            const auto failed = run(arguments + QStringList{QStringLiteral("--database"), missing});
            QCOMPARE(failed.first, 2);
            QVERIFY2(failed.second.contains(QLatin1String("nothing")), qPrintable(failed.second));
            QVERIFY2(!failed.second.contains(QLatin1String("Hunter2Secret")), qPrintable(failed.second));
            QVERIFY2(!failed.second.contains(QLatin1String("Query3Secret")), qPrintable(failed.second));
        }
    }
    // Another scheme is refused, not taken for a file name.
    const auto other = run({QStringLiteral("serve"), QStringLiteral("--database"), QStringLiteral("mysql://zozir@localhost/x")});
    QCOMPARE(other.first, 2);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("mysql:"))));
}

// The shipped nginx files with two instances upstream: the publisher and a page land on
// different instances; when the publisher's instance goes, its client reaches the other.
void TestServiceInstances::two_instances_behind_nginx()
{
    QTemporaryDir dir;
    ServiceProcess first(_uri);
    ServiceProcess second(_uri);
    QVERIFY(first.port && second.port);
    QByteArray http = NginxProcess::shipped_http_conf();
    QVERIFY(http.contains("least_conn;"));
    QVERIFY(http.contains("server 127.0.0.1:8765 max_fails="));
    QVERIFY(http.contains("server 127.0.0.1:8766 max_fails="));
    http.replace("127.0.0.1:8765", "127.0.0.1:" + QByteArray::number(first.port));
    http.replace("127.0.0.1:8766", "127.0.0.1:" + QByteArray::number(second.port));
    NginxProcess proxy;
    const QString failure = proxy.start(dir.path(), http);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port);
    ServiceDatabase db;
    QCOMPARE(db.open(_uri), std::nullopt);
    QString error;
    const QString key = db.add_user(QStringLiteral("alice"), &error).value_or(QString());
    const QString page_path = QStringLiteral("/alice/") + db.user_by_name(QStringLiteral("alice"))->page_key;
    auto publisher = std::make_unique<Socket>(publisher_url(base, key));
    Socket page(ws(base) + page_path);
    QVERIFY(publisher->opened && page.opened);
    const auto has_publisher = [](ServiceProcess& instance) { return instance.output().contains(" GET / 101 "); };
    // Spread by least connections: the page is served by the instance without the publisher.
    QTRY_VERIFY(has_publisher(first) || has_publisher(second));
    ServiceProcess& publishers = has_publisher(first) ? first : second;
    ServiceProcess& pages = &publishers == &first ? second : first;
    QVERIFY(!has_publisher(pages));
    QTRY_VERIFY2(pages.output().contains(" GET /alice/- 101 "), pages.output().right(600).constData());
    QVERIFY(!publishers.output().contains(" GET /alice/- 101 "));
    publisher->send(QStringLiteral("one"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("one"), 10000);

    // The publisher's instance goes; its client, after its pause, reaches the other.
    publishers.kill();
    QTRY_VERIFY(!publisher->is_open());
    publisher = std::make_unique<Socket>(publisher_url(base, key));
    QVERIFY(publisher->opened);
    publisher->send(QStringLiteral("two"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("two"), 10000);
    QVERIFY(page.is_open());
}

// Every PostgreSQL process stopped: what needs no database is answered at once, what
// does is answered 503 once its wait is over, and texts sent meanwhile reach the pages
// once the database is back.
void TestServiceInstances::a_frozen_database_holds_up_only_what_needs_it()
{
    ServiceServer::Options options;
    options.database_wait = std::chrono::milliseconds(1000);
    ServiceThread a(options, _uri);
    const QString key = a.add_user(QStringLiteral("alice"));
    const QString page_path = a.page_path(QStringLiteral("alice"));
    Socket page(ws(a.base_url()) + page_path);
    Socket publisher(publisher_url(a.base_url(), key));
    QVERIFY(page.opened && publisher.opened);
    publisher.send(QStringLiteral("before"));
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("before"), 10000);

    // An instance that waits a minute for the database: a login sent to it while the
    // database is frozen is still waiting when its /api/updates has answered.
    ServiceServer::Options patient;
    patient.database_wait = std::chrono::minutes(1);
    ServiceThread b(patient, _uri);
    _postgres.freeze(true);
    QNetworkAccessManager manager;
    QNetworkRequest login_request(QUrl(b.base_url() + QStringLiteral("/api/auth/login-with-key")));
    login_request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    std::unique_ptr<QNetworkReply> waiting(
        manager.post(login_request, QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson()));
    QTest::qWait(0); // the request goes out
    QCOMPARE(HttpClient(b.base_url()).get(QStringLiteral("/api/updates")).status, 200);
    QVERIFY(!waiting->isFinished());

    HttpClient http(a.base_url());
    const HttpClient::Response held = http.get(page_path);
    QCOMPARE(held.status, 503);
    QCOMPARE(held.header("retry-after"), QByteArray("5"));
    QCOMPARE(http.get(QStringLiteral("/api/updates")).status, 200);
    QCOMPARE(http.get(QStringLiteral("/signup")).status, 200);
    QCOMPARE(http.post(QStringLiteral("/api/auth/login-with-key"), QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson()).status,
             503);
    QCOMPARE(http.get(QStringLiteral("/api/updates")).status, 200);
    publisher.send(QStringLiteral("while frozen"));
    _postgres.freeze(false);
    QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 30000);
    QCOMPARE(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QTRY_COMPARE_WITH_TIMEOUT(page.last(), QStringLiteral("while frozen"), 30000);
    QCOMPARE(http.get(page_path + QStringLiteral("/raw")).body, QByteArray("while frozen"));
}

// A text that cannot be stored does not hold up a stop: the service ends and says how
// many texts it could not store.
void TestServiceInstances::sigterm_stops_the_service_while_the_database_is_frozen()
{
    QString key;
    {
        ServiceDatabase db;
        QVERIFY(!db.open(_uri));
        key = db.add_user(QStringLiteral("alice")).value_or(QString());
    }
    ServiceProcess service(_uri);
    QVERIFY(service.port != 0);
    QWebSocket publisher;
    QSignalSpy connected(&publisher, &QWebSocket::connected);
    publisher.open(QUrl(publisher_url(service.base_url(), key)));
    QVERIFY(connected.wait(10000));
    _postgres.freeze(true);
    publisher.sendTextMessage(QStringLiteral("waits for the database"));
    // The service reads a ping after the text before it: its answer says the text is in.
    QSignalSpy pong(&publisher, &QWebSocket::pong);
    publisher.ping();
    QVERIFY(pong.wait(10000));
    // The stop gives up on the frozen database 2 s after it starts; the margin is the
    // process's own end.
    const bool ended = service.terminate(4000);
    _postgres.freeze(false);
    QVERIFY(ended);
    QVERIFY2(service.output().contains("1 live text could not be stored before the stop."), service.output().constData());
}

// A database from before texts were bytes: its texts are converted as they are, and
// read back the same.
void TestServiceInstances::texts_become_bytes_in_a_database_of_the_old_schema()
{
    qint64 user_id = 0;
    {
        ServiceDatabase db;
        QVERIFY(!db.open(_uri));
        db.add_user(QStringLiteral("alice"));
        user_id = db.user_by_name(QStringLiteral("alice"))->id;
    }
    // Today's schema as the previous release left it: texts in a text column.
    PostgresServer::query(_uri, QStringLiteral("ALTER TABLE live_texts ALTER COLUMN text TYPE TEXT USING convert_from(text, 'UTF8'); "
                                               "UPDATE schema_version SET version = 7; "
                                               "INSERT INTO live_texts (user_id, text, updated_at, version) "
                                               "VALUES (%1, 'old text \u00e9', 't', 3)").arg(user_id));
    QCOMPARE(PostgresServer::query(_uri, QStringLiteral("SELECT data_type FROM information_schema.columns "
                                                        "WHERE table_name = 'live_texts' AND column_name = 'text'")),
             QByteArray("text"));
    ServiceDatabase db;
    QVERIFY(!db.open(_uri));
    QCOMPARE(PostgresServer::query(_uri, QStringLiteral("SELECT data_type FROM information_schema.columns "
                                                        "WHERE table_name = 'live_texts' AND column_name = 'text'")),
             QByteArray("bytea"));
    const DbResult<StoredText> text = db.live_text(user_id);
    QVERIFY(text);
    QCOMPARE(QByteArray::fromStdString(text->text), QByteArray("old text \xc3\xa9"));
    QCOMPARE(text->version, qint64(3));
}

// A page whose address an instance checked with the old key, and that joins only after
// the user took a new link at another instance, is closed: the check is held until the
// other instance has heard of the new link, so the race goes the bad way every time.
void TestServiceInstances::a_new_link_races_page_connects()
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    ServiceServer::Options holding;
    holding.page_checked = [&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    ServiceThread a({}, _uri);
    ServiceThread b(holding, _uri);
    const QString key = a.add_user(QStringLiteral("alice"));
    const QString token = login(a.base_url(), key);
    const QString old_path = a.page_path(QStringLiteral("alice"));

    QWebSocket page;
    page.open(QUrl(ws(b.base_url()) + old_path));
    QTRY_VERIFY_WITH_TIMEOUT(([&] { std::lock_guard lock(mutex); return held; }()), 10000);
    const std::uint64_t before = b.run([&b] { return b.server().hub().generation(); });
    HttpClient http(a.base_url());
    const HttpClient::Response link = http.post(QStringLiteral("/api/live/new-link"), QByteArray(), "application/json",
                                                {{"Authorization", "Bearer " + token.toLatin1()}});
    QCOMPARE(link.status, 200);
    // b hears of the new link while the page's check is still held.
    QTRY_VERIFY_WITH_TIMEOUT(b.run([&b] { return b.server().hub().generation(); }) > before, 10000);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    QSignalSpy disconnected(&page, &QWebSocket::disconnected);
    QVERIFY(page.state() == QAbstractSocket::UnconnectedState || disconnected.wait(10000));

    // The new link works at both.
    const QString path = QUrl(link.json().value(QStringLiteral("live_url")).toString()).path();
    Socket at_a(ws(a.base_url()) + path);
    Socket at_b(ws(b.base_url()) + path);
    QVERIFY(at_a.opened && at_b.opened);
}

QTEST_GUILESS_MAIN(TestServiceInstances)
#include "tst_service_instances.moc"
