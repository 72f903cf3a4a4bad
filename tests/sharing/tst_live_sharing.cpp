#include "sharing/live_code_client.h"
#include "sharing/live_sharing.h"
#include "sharing/path_visibility.h"
#include "sharing/shared_tree_watcher.h"
#include "engine/snapshot_store.h"
#include "engine/text_id.h"
#include "support/http_client.h"
#include "support/live_endpoint.h"
#include "support/project_fixture.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif

#include <QJsonObject>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Live sharing as the window and `zozir share` drive it: the text follows the disk,
// bursts are coalesced, and only a text that differs goes out.
class TestLiveSharing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void a_burst_of_changes_is_one_refresh();
    void a_save_that_changes_nothing_sends_nothing();
    void a_changed_share_set_is_watched_anew();
    void follows_the_disk_by_rescans_past_the_watch_limit();
    void refresh_hands_over_even_an_unchanged_text();
    void page_url_data();
    void page_url();
    void a_saved_secret_waits_for_an_answer();
    void unshared_findings_leave_the_page();
    void left_out_without_asking();
    void withdrawing_what_is_shared_empties_the_page_data();
    void withdrawing_what_is_shared_empties_the_page();
    void a_text_over_the_service_limit_waits_for_one_that_fits();
    void a_text_a_reader_fetched_is_marked_read();

private:
#if ZOZIR_TEST_SERVICE
    // Starts sharing against the reference service as `name`; the page's address.
    QString start(ServiceThread& service, const QString& name = QStringLiteral("alice"))
    {
        const QString key = service.add_user(name);
        HttpClient http(service.base_url());
        const QString token = http.post(QStringLiteral("/api/auth/login-with-key"),
                                        QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson())
                                  .json()
                                  .value(QStringLiteral("token"))
                                  .toString();
        _sharing->console = [this](const QString& line) {
            const QMutexLocker lock(&_mutex);
            _lines.append(line);
        };
        _sharing->timing.retry_pause = 50ms;
        _sharing->start(token, QStringLiteral("ws://127.0.0.1:%1/").arg(service.port()));
        _sharing->refresh();
        return service.page_path(name);
    }
#endif
    void start(LiveEndpoint& endpoint)
    {
        _sharing->console = [this](const QString& line) {
            const QMutexLocker lock(&_mutex);
            _lines.append(line);
        };
        _sharing->start(QStringLiteral("token"), endpoint.url());
        QVERIFY(_sharing->client()->is_ready.wait(5s));
        _sharing->refresh();
        QTRY_COMPARE(endpoint.messages().size(), 1);
    }
    QStringList lines() const
    {
        const QMutexLocker lock(&_mutex);
        return _lines;
    }

    std::unique_ptr<ProjectFixture> _project;
    PathVisibility _visibility;
    std::unique_ptr<LiveSharing> _sharing;
    mutable QMutex _mutex;
    QStringList _lines;
};

void TestLiveSharing::init()
{
    _project = std::make_unique<ProjectFixture>();
    _project->write(QStringLiteral("src/a.txt"), "a\n");
    _project->write(QStringLiteral("other/o.txt"), "o\n");
    _visibility = PathVisibility();
    _visibility.toggle(QStringLiteral("src"));
    _sharing = std::make_unique<LiveSharing>(_project->root(), _visibility);
    _lines.clear();
}

void TestLiveSharing::cleanup()
{
    _sharing.reset();
    _project.reset();
}

// A checkout rewrites many files at once: the page gets the end state, not each step.
void TestLiveSharing::a_burst_of_changes_is_one_refresh()
{
    LiveEndpoint endpoint;
    start(endpoint);
    QSignalSpy handed(_sharing.get(), &LiveSharing::handed_over);
    QElapsedTimer burst; // from the first write: a busy machine may take a while to write them all
    burst.start();
    for (int i = 0; i < 500; ++i)
        _project->write(QStringLiteral("src/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i) + '\n');
    const qint64 writing = burst.elapsed();
    QTRY_VERIFY(endpoint.messages().size() >= 2);
    QTRY_VERIFY(endpoint.messages().last().contains(QLatin1String("--- FILE: src/f499.txt ---\n1 | 499")));
    // One refresh per burst limit while the writes went on, and the one after them.
    const qint64 allowed = 2 + writing / _sharing->max_delay.count();
    QVERIFY2(handed.count() <= allowed,
             qPrintable(QStringLiteral("%1 refreshes for writes of %2 ms").arg(handed.count()).arg(writing)));
    QCOMPARE(lines().count(QStringLiteral("Change detected. Sending updated code to live client.")),
             1 + handed.count());
}

void TestLiveSharing::a_save_that_changes_nothing_sends_nothing()
{
    LiveEndpoint endpoint;
    start(endpoint);
    QSignalSpy handed(_sharing.get(), &LiveSharing::handed_over);
    _project->write(QStringLiteral("src/a.txt"), "a\n");                // the same bytes again
    _project->write(QStringLiteral("other/o.txt"), "changed, not shared\n");
    _project->write(QStringLiteral("src/z.txt"), "z\n");                // then a real change
    QVERIFY(handed.wait(5000));
    QTRY_COMPARE(endpoint.messages().size(), 2);
    QCOMPARE(endpoint.messages().last(),
             QStringLiteral("--- FILE: src/a.txt ---\n1 | a\n\n\n--- FILE: src/z.txt ---\n1 | z"));
    QCOMPARE(handed.count(), 1);
}

void TestLiveSharing::a_changed_share_set_is_watched_anew()
{
    LiveEndpoint endpoint;
    start(endpoint);
    _visibility.toggle(QStringLiteral("other"));
    _sharing->watch_shared_paths();
    _sharing->refresh();
    QTRY_COMPARE(endpoint.messages().size(), 2);
    _project->write(QStringLiteral("other/o.txt"), "o\nsaved\n");
    QTRY_COMPARE(endpoint.messages().size(), 3);
    QVERIFY(endpoint.messages().last().startsWith(QLatin1String("--- FILE: other/o.txt ---\n1 | o\n2 | saved\n\n\n")));
}

void TestLiveSharing::follows_the_disk_by_rescans_past_the_watch_limit()
{
    LiveEndpoint endpoint;
    _sharing->watch_limit = 1;
    _sharing->rescan_interval = 50ms;
    start(endpoint);
    QVERIFY(_sharing->watcher()->polling());
    _project->write(QStringLiteral("src/a.txt"), "a\nrescanned\n");
    QTRY_COMPARE(endpoint.messages().size(), 2);
    QVERIFY(endpoint.messages().last().endsWith(QLatin1String("2 | rescanned")));
#ifdef Q_OS_WIN
    QCOMPARE(lines().filter(QStringLiteral("limit of file watches")).size(), 0); // rescans are the way there
#else
    QCOMPARE(lines().filter(QStringLiteral("limit of file watches")).size(), 1);
#endif
}

// A share click, a run and a revert always send, as they did before the watch.
void TestLiveSharing::refresh_hands_over_even_an_unchanged_text()
{
    LiveEndpoint endpoint;
    start(endpoint);
    _sharing->refresh();
    QTRY_COMPARE(endpoint.messages().size(), 2);
    QCOMPARE(endpoint.messages().at(0), endpoint.messages().at(1));
}

void TestLiveSharing::page_url_data()
{
    QTest::addColumn<QJsonObject>("user");
    QTest::addColumn<QString>("url");
    const QString by_name = QStringLiteral("https://zozir.example/alice");
    const auto with = [](const QJsonValue& live_url) {
        return QJsonObject{{QStringLiteral("username"), QStringLiteral("alice")}, {QStringLiteral("live_url"), live_url}};
    };
    QTest::newRow("private link") << with(QStringLiteral("https://zozir.example/alice/k3y")) << "https://zozir.example/alice/k3y";
    QTest::newRow("plain http link") << with(QStringLiteral("http://127.0.0.1:8765/alice/k3y")) << "http://127.0.0.1:8765/alice/k3y";
    QTest::newRow("no link") << QJsonObject{{QStringLiteral("username"), QStringLiteral("alice")}} << by_name;
    QTest::newRow("empty link") << with(QString()) << by_name;
    QTest::newRow("not a text") << with(42) << by_name;
    QTest::newRow("javascript") << with(QStringLiteral("javascript:alert(1)")) << by_name;
    QTest::newRow("file") << with(QStringLiteral("file:///etc/passwd")) << by_name;
    QTest::newRow("no host") << with(QStringLiteral("https:///alice")) << by_name;
}

void TestLiveSharing::page_url()
{
    QFETCH(QJsonObject, user);
    QFETCH(QString, url);
    QCOMPARE(LiveSharing::page_url(QStringLiteral("https://zozir.example"), user), url);
}

// A secret saved into a shared file goes nowhere until the user answers; changes
// meanwhile send nothing either. Allowed, it goes, and is not asked about again.
void TestLiveSharing::a_saved_secret_waits_for_an_answer()
{
    LiveEndpoint endpoint;
    start(endpoint);
    QSignalSpy asked(_sharing.get(), &LiveSharing::secrets_found);
    _project->write(QStringLiteral("src/config.py"), "AWS_KEY = 'AKIAQ3XZ7B2N5K8M4P6R'\n");
    QVERIFY(asked.wait(5000));
    const auto findings = asked.first().first().value<std::vector<SecretFinding>>();
    QCOMPARE(findings.size(), size_t(1));
    QCOMPARE(findings.front().path, QStringLiteral("src/config.py"));
    QCOMPARE(findings.front().line, 1);
    QVERIFY(_sharing->is_awaiting_answer());
    QVERIFY(_sharing->flagged_paths().contains(QStringLiteral("src/config.py")));
    // A change meanwhile is held as well: its refresh comes with the answer.
    QSignalSpy changed(_sharing->watcher(), &SharedTreeWatcher::changed);
    _project->write(QStringLiteral("src/a.txt"), "a\nb\n");
    QVERIFY(changed.wait(5000));
    QSignalSpy handed(_sharing.get(), &LiveSharing::handed_over);
    QVERIFY(!handed.wait(1500)); // past the quiet time and the burst limit
    QCOMPARE(endpoint.messages().size(), 1);

    _sharing->answer_secrets(LiveSharing::SecretAnswer::ShareAnyway);
    QTRY_COMPARE(endpoint.messages().size(), 2);
    QVERIFY(endpoint.messages().last().contains(QStringLiteral("AKIAQ3XZ7B2N5K8M4P6R")));
    QVERIFY(endpoint.messages().last().contains(QStringLiteral("1 | a\n2 | b")));
    _project->write(QStringLiteral("src/a.txt"), "a\nb\nc\n");
    QTRY_COMPARE(endpoint.messages().size(), 3);
    QCOMPARE(asked.size(), 1);
}

// "Unshare These Files": the caller unshares them, and the page goes on without them.
void TestLiveSharing::unshared_findings_leave_the_page()
{
    LiveEndpoint endpoint;
    start(endpoint);
    QSignalSpy asked(_sharing.get(), &LiveSharing::secrets_found);
    _project->write(QStringLiteral("src/.env"), "DEBUG=1\n");
    QVERIFY(asked.wait(5000));
    _visibility.toggle(QStringLiteral("src/.env"));
    _sharing->answer_secrets(LiveSharing::SecretAnswer::Unshared);
    QTRY_COMPARE(endpoint.messages().size(), 2);
    QCOMPARE(endpoint.messages().last(), QStringLiteral("--- FILE: src/a.txt ---\n1 | a"));
    QVERIFY(_sharing->flagged_paths().isEmpty());
}

// As zozir share runs it: the file is left out at once, and said so.
void TestLiveSharing::left_out_without_asking()
{
    _sharing->leave_out_secrets = true;
    LiveEndpoint endpoint;
    start(endpoint);
    QSignalSpy left_out(_sharing.get(), &LiveSharing::secrets_left_out);
    QSignalSpy asked(_sharing.get(), &LiveSharing::secrets_found);
    _project->write(QStringLiteral("src/id_rsa"), "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n");
    QVERIFY(left_out.wait(5000));
    QCOMPARE(asked.size(), 0);
    QCOMPARE(left_out.first().first().value<std::vector<SecretFinding>>().size(), size_t(2)); // name and block
    _project->write(QStringLiteral("src/a.txt"), "a\nb\n");
    QTRY_COMPARE(endpoint.messages().last(), QStringLiteral("--- FILE: src/a.txt ---\n1 | a\n2 | b"));
}

void TestLiveSharing::withdrawing_what_is_shared_empties_the_page_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("unshared") << QStringLiteral("unshare");
    QTest::newRow("deleted") << QStringLiteral("delete");
    QTest::newRow("left out for a secret") << QStringLiteral("secret");
}

// The page must not go on showing what the user took back: with nothing shared any
// more, the empty text goes out and the page says that nothing is shared.
void TestLiveSharing::withdrawing_what_is_shared_empties_the_page()
{
#if ZOZIR_TEST_SERVICE
    QFETCH(QString, how);
    ServiceThread service;
    _sharing->leave_out_secrets = true;
    const QString page = start(service);
    HttpClient http(service.base_url());
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | a"));
    if (how == QLatin1String("unshare")) {
        _visibility.toggle(QStringLiteral("src"));
        _sharing->watch_shared_paths();
        _sharing->refresh();
    } else if (how == QLatin1String("delete")) {
        QVERIFY(QFile::remove(_project->at(QStringLiteral("src/a.txt"))));
    } else {
        _project->write(QStringLiteral("src/a.txt"), "password = \"Xk9#mQ2$vL7pR4wZ\"\n");
    }
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray());
    const QByteArray html = http.get(page).body;
    QVERIFY2(html.contains("<pre id=\"code\" class=\"empty\"></pre>"), html.constData());
    QVERIFY(http.get(QStringLiteral("/static/style.css")).body.contains("Nothing is shared right now."));
    // Live off leaves the page as it is.
    _project->write(QStringLiteral("src/b.txt"), "b\n");
    _visibility = PathVisibility();
    _visibility.toggle(QStringLiteral("src/b.txt"));
    _sharing->refresh();
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/b.txt ---\n1 | b"));
    _sharing->stop();
    QCOMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/b.txt ---\n1 | b"));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// The service closes with 1009 on a text over its limit. Sending it again would be
// refused again: it waits, said once, until the shared files make one that fits.
void TestLiveSharing::a_text_over_the_service_limit_waits_for_one_that_fits()
{
#if ZOZIR_TEST_SERVICE
    ServiceServer::Options options;
    options.live.publisher_message_bytes = 4096;
    ServiceThread service(options);
    _project->write(QStringLiteral("src/a.txt"), QByteArray(6000, 'x'));
    QSignalSpy statuses(_sharing.get(), &LiveSharing::status_changed);
    const QString page = start(service);
    const QString refused = QStringLiteral("[WebSocket] The service refused the shared code as too large (5.9 KiB). "
                                           "It is sent again as soon as it is smaller.");
    QTRY_VERIFY2(lines().contains(refused), qPrintable(lines().join(QLatin1Char('\n'))));
    QTRY_VERIFY(_sharing->status().refused_size > 0);
    QVERIFY(_sharing->status().out_of_date());
    QVERIFY(_sharing->status().describe().contains(QLatin1String("too large (5.9 KiB)")));
    // Connected again, and not sending it again.
    QTRY_COMPARE(_sharing->status().state, LiveStatus::State::Connected);

    _project->write(QStringLiteral("src/a.txt"), "small\n");
    HttpClient http(service.base_url());
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | small"));
    QTRY_COMPARE(_sharing->status().refused_size, 0);
    QVERIFY(!_sharing->status().out_of_date());
    QCOMPARE(lines().count(refused), 1);
    QCOMPARE(lines().filter(QStringLiteral("Connection established.")).size(), 2);
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// Every text sent is kept; the one a reader fetched becomes the base that line
// numbers are carried over from, and a text sent later but never read does not.
void TestLiveSharing::a_text_a_reader_fetched_is_marked_read()
{
#if ZOZIR_TEST_SERVICE
    QTemporaryDir cache;
    _sharing->snapshot_folder = cache.path();
    ServiceThread service;
    const QString page = start(service);
    HttpClient http(service.base_url());
    SnapshotStore store(_project->root(), cache.path());
    QSignalSpy read(_sharing.get(), &LiveSharing::text_read);
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | a"));
    QTRY_VERIFY(!read.isEmpty());
    QCOMPARE(read.first().first().toString(), TextId::of("--- FILE: src/a.txt ---\n1 | a"));
    QTRY_VERIFY(store.base_for(QStringLiteral("src/a.txt")));
    QCOMPARE(store.base_for(QStringLiteral("src/a.txt"))->bytes, QByteArray("a\n"));
    // Saved after the read: the page follows, but nobody read it yet.
    _project->write(QStringLiteral("src/a.txt"), "a\nsaved\n");
    QTRY_COMPARE(service.current_text(1).value_or(std::string()).size(),
                 std::size_t(QByteArray("--- FILE: src/a.txt ---\n1 | a\n2 | saved").size()));
    QCOMPARE(store.base_for(QStringLiteral("src/a.txt"))->bytes, QByteArray("a\n"));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

QTEST_GUILESS_MAIN(TestLiveSharing)
#include "tst_live_sharing.moc"
