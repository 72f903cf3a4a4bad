/*
 * Checks what the user sees when an update answer arrives, with the service played by a server on
 * this machine. A test scripts its server first and then calls make_window() with the server's
 * URL, so init() builds just the project folder. startup_result() and on_demand_result() run one
 * check to its end and return the dialog's title; start_held_check() stops halfway, with the
 * request sent and the answer kept back. To show that no dialog comes, a test waits for
 * requests_in_flight() to reach 0 and then runs the event loop once more, since the window gets
 * the answer after the count drops.
 */
#include "service/api_manager.h"
#include "ui/settings_file.h"
#include "service/update_dialog.h"
#include "support/modal_dialog_watcher.h"
#include "support/project_fixture.h"
#include "support/scripted_http_server.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif
#include "widgets/custom_info_box.h"
#include "ui/vantor_zozir_app.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

// The update check of the main window: at start, silently and without blocking the
// window, and on demand from the settings menu.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void against_the_reference_service_data();
    void against_the_reference_service();
    void odd_answers_data();
    void odd_answers();
    void the_startup_check_runs_by_itself_after_two_seconds();
    void the_window_stays_responsive_during_the_startup_check();
    void a_window_closed_meanwhile_shows_nothing();
    void the_startup_offer_waits_until_the_window_is_idle();
    void a_check_on_demand_takes_the_place_of_the_startup_offer();

private:
    void make_window(const QString& api_url);
    // A window whose startup check waits on an answer of version 2.0 that `server` holds back.
    void start_held_check(ScriptedHttpServer& server);
    // What the startup check shows: the dialog's title, or nothing.
    QString startup_result();
    // What the check on demand shows.
    QString on_demand_result(QString* text = nullptr);

    std::unique_ptr<ProjectFixture> _project;
    std::unique_ptr<APIManager> _api;
    std::unique_ptr<VantorZozirApp> _window;
    QString _saved_cwd;
};

void TestUpdateCheck::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    _saved_cwd = QDir::currentPath();
}

void TestUpdateCheck::init()
{
    _project = std::make_unique<ProjectFixture>();
    QDir::setCurrent(_project->root());
}

void TestUpdateCheck::cleanup()
{
    _window.reset();
    _api.reset();
    QDir::setCurrent(_saved_cwd);
    _project.reset();
    QSettings(settings_file::path(), QSettings::IniFormat).clear();
}

// Call it once per test: _api is replaced first, while a window left from an earlier call would
// still point to the old one.
void TestUpdateCheck::make_window(const QString& api_url)
{
    _api = std::make_unique<APIManager>(api_url);
    _window = std::make_unique<VantorZozirApp>(QJsonObject{{QStringLiteral("username"), QStringLiteral("u")}}, _api.get());
    _window->show();
}

// Starts the check directly instead of waiting for the window's own timer. The watcher rejects the
// dialog it sees, since the dialog's nested event loop would otherwise not end; if none came, the
// result is "(nothing)".
QString TestUpdateCheck::startup_result()
{
    QString title;
    ModalDialogWatcher watcher([&title](QDialog* dialog) {
        title = dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text();
        dialog->reject();
    });
    _window->check_for_updates_on_startup();
    // QTRY_COMPARE contains a plain return, which does not compile in a function returning
    // QString; the lambda gives it a void function to leave.
    [this] { QTRY_COMPARE(_api->requests_in_flight(), 0); }();
    QCoreApplication::processEvents(); // hands the answer to the window, which may show a dialog
    return watcher.seen ? title : QStringLiteral("(nothing)");
}

QString TestUpdateCheck::on_demand_result(QString* text)
{
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    // No wait follows: the dialog opens and is closed within trigger(), so the watcher's fields
    // are filled when it returns.
    _window->action_update->trigger();
    if (text)
        *text = watcher.text;
    return watcher.title;
}

void TestUpdateCheck::against_the_reference_service_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("at_start");
    QTest::addColumn<QString>("on_demand");
    QTest::newRow("newer") << QStringLiteral("1.0.7") << QStringLiteral("A New Update is Available!")
                           << QStringLiteral("A New Update is Available!");
    QTest::newRow("newer by a part") << QStringLiteral("1.0.6.1") << QStringLiteral("A New Update is Available!")
                                     << QStringLiteral("A New Update is Available!");
    QTest::newRow("same, with a zero part") << QStringLiteral("1.0.6.0") << QStringLiteral("(nothing)")
                                            << QStringLiteral("You're Up to Date!");
    QTest::newRow("same") << QStringLiteral("1.0.6") << QStringLiteral("(nothing)") << QStringLiteral("You're Up to Date!");
    QTest::newRow("older") << QStringLiteral("1.0.5") << QStringLiteral("(nothing)") << QStringLiteral("You're Up to Date!");
    // Parts compare as numbers: 10 is above 6, so 1.0.10 is offered, though as text it sorts
    // before 1.0.6.
    QTest::newRow("older by numbers, newer by text") << QStringLiteral("1.0.10") << QStringLiteral("A New Update is Available!")
                                                     << QStringLiteral("A New Update is Available!");
}

void TestUpdateCheck::against_the_reference_service()
{
#if ZOZIR_TEST_SERVICE
    QFETCH(QString, latest);
    QFETCH(QString, at_start);
    QFETCH(QString, on_demand);
    ServiceServer::Options options;
    options.latest_version = latest;
    options.release_notes = QStringLiteral("Fixes.");
    ServiceThread service(options);
    make_window(service.api_url());
    QCOMPARE(startup_result(), at_start);
    QCOMPARE(on_demand_result(), on_demand);
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// The startup check must stay silent in each row, so the rows give just the outcome on demand.
// Version 9 or 9.0 appears where a lenient reader would offer an update: with a suffix, as a bare
// number, or with white space around it. An empty `text` means that the dialog's text is not
// compared.
void TestUpdateCheck::odd_answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("on_demand");
    QTest::addColumn<QString>("text");
    QTest::newRow("no version") << 200 << QByteArray("{}") << QStringLiteral("You're Up to Date!") << QString();
    QTest::newRow("empty version") << 200 << QByteArray(R"({"version":""})") << QStringLiteral("You're Up to Date!")
                                   << QString();
    QTest::newRow("not a version") << 200 << QByteArray(R"({"version":"soon"})") << QStringLiteral("You're Up to Date!")
                                   << QString();
    QTest::newRow("a version with a suffix") << 200 << QByteArray(R"({"version":"9.0-beta"})")
                                             << QStringLiteral("You're Up to Date!") << QString();
    QTest::newRow("a number") << 200 << QByteArray(R"({"version":9})") << QStringLiteral("You're Up to Date!") << QString();
    QTest::newRow("a leading space") << 200 << QByteArray(R"({"version":" 9.0"})") << QStringLiteral("You're Up to Date!")
                                     << QString();
    QTest::newRow("a line break after") << 200 << QByteArray(R"({"version":"9.0\n"})")
                                        << QStringLiteral("You're Up to Date!") << QString();
    // 1,100,000 bytes of notes exceed a MiB (1,048,576 bytes), so the answer is refused as a
    // connection error although its version is newer.
    QTest::newRow("over a MiB") << 200
                                << QByteArray(R"({"version":"9.0","notes":")") + QByteArray(1100000, 'x') + QByteArray(R"("})")
                                << QStringLiteral("Update Check Failed") << APIManager::CONNECTION_ERROR;
    // Valid JSON without a version counts as no news, unlike the last row, whose body is not JSON
    // and is reported as a failure.
    QTest::newRow("not an object") << 200 << QByteArray("[1]") << QStringLiteral("You're Up to Date!") << QString();
    QTest::newRow("server error") << 500 << QByteArray(R"({"error":"Down for maintenance."})")
                                  << QStringLiteral("Update Check Failed") << QStringLiteral("Down for maintenance.");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QStringLiteral("Update Check Failed")
                              << APIManager::CONNECTION_ERROR;
}

void TestUpdateCheck::odd_answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, on_demand);
    QFETCH(QString, text);
    ScriptedHttpServer server;
    ScriptedHttpServer::Response response;
    response.status = status;
    response.body = body;
    // Set once for two requests: the startup check and the one on demand get the same answer.
    server.answer(response);
    make_window(server.url(QStringLiteral("/api")));
    QCOMPARE(startup_result(), QStringLiteral("(nothing)"));
    QString shown_text;
    QCOMPARE(on_demand_result(&shown_text), on_demand);
    if (!text.isEmpty())
        QCOMPARE(shown_text, text);
}

void TestUpdateCheck::the_startup_check_runs_by_itself_after_two_seconds()
{
    ScriptedHttpServer server;
    ScriptedHttpServer::Response response;
    response.body = R"({"version":"2.0"})";
    server.answer(response);
    // In place before the window exists, because the dialog opens from within the event loop that
    // QTRY_VERIFY_WITH_TIMEOUT runs.
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    make_window(server.url(QStringLiteral("/api")));
    QCOMPARE(server.requests(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(watcher.seen, 6000);
    QCOMPARE(watcher.title, QStringLiteral("A New Update is Available!"));
    QVERIFY(server.last_request().startsWith("GET /api/updates "));
}

void TestUpdateCheck::start_held_check(ScriptedHttpServer& server)
{
    ScriptedHttpServer::Response held;
    held.body = R"({"version":"2.0"})";
    held.held = true;
    server.answer(held);
    make_window(server.url(QStringLiteral("/api")));
    _window->check_for_updates_on_startup();
    // Returns once the request has arrived, so callers know that the check is under way and not
    // merely queued.
    QTRY_COMPARE(server.requests(), 1);
}

// An unreachable or slow service must not freeze the window at every start.
void TestUpdateCheck::the_window_stays_responsive_during_the_startup_check()
{
    ScriptedHttpServer server;
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    start_held_check(server);
    bool timer_ran = false;
    // A zero timer fires when the event loop next turns; had the check blocked the thread, it
    // could not.
    QTimer::singleShot(0, this, [&timer_ran] { timer_ran = true; });
    QTRY_VERIFY(timer_ran); // the event loop runs while the answer is outstanding
    QVERIFY(!watcher.seen);
    server.release_held();
    QTRY_VERIFY(watcher.seen);
    QCOMPARE(watcher.title, QStringLiteral("A New Update is Available!"));
}

void TestUpdateCheck::a_window_closed_meanwhile_shows_nothing()
{
    ScriptedHttpServer server;
    start_held_check(server);
    // The API manager stays alive, so the answer still comes in, for a window that is gone.
    _window.reset();
    ModalDialogWatcher watcher;
    server.release_held();
    QTRY_COMPARE(_api->requests_in_flight(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!watcher.seen);
}

// The offer comes unasked: never over another dialog, where a key meant for that one
// would act on it, but once that dialog has closed.
void TestUpdateCheck::the_startup_offer_waits_until_the_window_is_idle()
{
    ScriptedHttpServer server;
    start_held_check(server);
    QStringList opened; // the titles of the dialogs that opened, in turn
    // A timer, because two dialogs must be followed in turn. The property marks a dialog already
    // noted, or a tick every 5 ms would list it again; the offer is closed here, while the notice
    // is left to `closer`.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&opened] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("seen").toBool())
            return;
        dialog->setProperty("seen", true);
        opened.append(dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text());
        if (opened.last() == QLatin1String("A New Update is Available!"))
            dialog->reject();
    });
    poll.start(5);

    CustomInfoBox notice(QStringLiteral("Notice"), QStringLiteral("Another window's question."), _window.get());
    // exec() below blocks, so the answer is released from inside its event loop, with the notice
    // already open.
    QTimer::singleShot(0, this, [&server] { server.release_held(); });
    QTimer closer; // once the answer has reached the window, with the notice still open
    // Looks every 50 ms and closes the notice after the answer is in, so an offer opened too early
    // would have had time to be listed before exec() returns.
    connect(&closer, &QTimer::timeout, this, [this, &notice] {
        if (_api->requests_in_flight() == 0)
            notice.accept();
    });
    closer.start(50);
    notice.exec();
    QCOMPARE(opened, QStringList{QStringLiteral("Notice")});
    QTRY_COMPARE(opened, (QStringList{QStringLiteral("Notice"), QStringLiteral("A New Update is Available!")}));
}

void TestUpdateCheck::a_check_on_demand_takes_the_place_of_the_startup_offer()
{
    ScriptedHttpServer server;
    start_held_check(server);
    ScriptedHttpServer::Response now;
    now.body = R"({"version":"2.0"})";
    // The first request still waits on its held answer; this one is for the request that follows.
    server.answer(now);
    QCOMPARE(on_demand_result(), QStringLiteral("A New Update is Available!"));
    ModalDialogWatcher watcher;
    // The older answer names 2.0 as well, but the user has just seen that offer.
    server.release_held();
    QTRY_COMPARE(_api->requests_in_flight(), 0);
    QCoreApplication::processEvents(); // an offer would open here, the window being idle
    QVERIFY(!watcher.seen);
}

QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
