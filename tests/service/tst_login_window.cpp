/*
 * Drives a LoginWindow with dropped and chosen key files and checks the status line, the drop
 * zone, the requests sent and the session left behind. Bad files and failing replies run against a
 * ScriptedHttpServer, whose request count and last request can be read back, and the successful
 * login runs against a ServiceThread where the build has one. Tests build their own APIManager and
 * window, but key files share one temporary directory, so a file stays for later rows until it is
 * overwritten or removed. Results are read as soon as the triggering call returns, so the window
 * has to finish a login attempt before handing control back.
 */
#include "service/api_manager.h"
#include "service/key_dropzone.h"
#include "service/login_window.h"
#include "service/service_address.h"
#include "support/scripted_http_server.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif

#include <QJsonDocument>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "build_settings.h"

class TestLoginWindow : public QObject
{
    Q_OBJECT

private slots:
    void invalid_key_files_send_nothing_data();
    void invalid_key_files_send_nothing();
    void service_errors_are_shown_data();
    void service_errors_are_shown();
    void loading_state_is_drawn_during_the_call();
    void drag_and_choose();
    void real_login_against_the_reference_service();
    void window_frame();

private:
    // Returns the full path. Rows that keep the default name overwrite the same file, because
    // opening it with WriteOnly truncates what was there.
    QString write_key_file(const QByteArray& bytes, const QString& name = QStringLiteral("key.json"));
    QTemporaryDir _dir;
};

QString TestLoginWindow::write_key_file(const QByteArray& bytes, const QString& name)
{
    QFile file(_dir.filePath(name));
    // QVERIFY leaves its function with a bare return, which does not compile in one that returns a
    // QString. The lambda gives it a void function to leave; a failed open is still recorded, but
    // the helper itself carries on.
    [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
    file.write(bytes);
    // The QFile is closed and flushed when it goes out of scope here, so the bytes are on disk
    // before the window opens the path.
    return file.fileName();
}

void TestLoginWindow::invalid_key_files_send_nothing_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "<missing>": no file
    QTest::addColumn<QString>("status");
    const QString not_found = QStringLiteral("Login Failed: Invalid key file. (Key not found in JSON file.)");
    QTest::newRow("missing file") << QByteArray("<missing>") << QStringLiteral("Login Failed: Invalid key file. (No such file or directory: 'key.json')");
    // The text before the bad byte, from the brace to the quote that opens the value, takes
    // offsets 0 to 7, hence position 8 in the message.
    QTest::newRow("not UTF-8") << QByteArray("{\"key\":\"\xff\"}")
                               << QStringLiteral("Login Failed: Invalid key file. (Cannot read 'key.json' as UTF-8 text: invalid byte 0xff at position 8.)");
    QTest::newRow("not JSON") << QByteArray("key=abc") << QStringLiteral("Login Failed: Invalid key file. (The file is not JSON: illegal value.)");
    QTest::newRow("array") << QByteArray(R"(["abc"])") << QStringLiteral("Login Failed: Invalid key file. (The file holds a JSON array, not an object.)");
    QTest::newRow("no key") << QByteArray(R"({"token":"abc"})") << not_found;
    // Values that are present but empty or zero count as no key at all. The value null gives the
    // file {"key":null} and the same message as a file without the member.
    for (const char* empty : {"\"\"", "null", "false", "0", "[]", "{}"})
        QTest::addRow("key %s", empty) << (QByteArray(R"({"key":)") + empty + "}") << not_found;
}

void TestLoginWindow::invalid_key_files_send_nothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);
    ScriptedHttpServer server;
    APIManager api(server.url(QStringLiteral("/api")));
    LoginWindow window(&api);
    QSignalSpy success(&window, &LoginWindow::login_successful);
    // The missing row needs the very path that other rows write to, since the message quotes
    // key.json. A file left there by an earlier row is therefore deleted first.
    const QString path = bytes == "<missing>" ? _dir.filePath(QStringLiteral("key.json")) : write_key_file(bytes);
    if (bytes == "<missing>")
        QFile::remove(path);
    window.handle_key_dropped(path);
    QCOMPARE(window.status_label->text(), status);
    // The file is judged before any network call, so a bad one costs no request.
    QCOMPARE(server.requests(), 0);
    QCOMPARE(success.count(), 0);
    // The drop zone must be back in its idle state, ready for another attempt.
    QCOMPARE(window.key_dropzone->text_label->text(), KeyDropzone::IDLE_TEXT);
}

void TestLoginWindow::service_errors_are_shown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown key") << 401 << QByteArray(R"({"error":"This key is not valid."})") << QStringLiteral("Login Failed: This key is not valid.");
    // Success is not decided by the status alone: a 200 whose object lacks the login data is still
    // a failure.
    QTest::newRow("unexpected answer") << 200 << QByteArray("{}") << QStringLiteral("Login Failed: Login failed due to an unexpected server response.");
    // The body is announced as JSON but does not parse, so the message has to be made from the
    // status number.
    QTest::newRow("server down") << 503 << QByteArray("<h1>down</h1>") << QStringLiteral("Login Failed: An unknown server error occurred (Status 503).");
}

void TestLoginWindow::service_errors_are_shown()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    ScriptedHttpServer server;
    server.answer({status, body, "application/json", {}, false});
    APIManager api(server.url(QStringLiteral("/api")));
    LoginWindow window(&api);
    window.show();
    // The note member must stay behind: the request has to end with an object that holds the key
    // member alone, its nested value intact.
    window.handle_key_dropped(write_key_file(R"({"key":{"nested":true},"note":"x"})"));
    QCOMPARE(window.status_label->text(), text);
    QVERIFY(window.isVisible());
    QCOMPARE(window.key_dropzone->text_label->text(), KeyDropzone::IDLE_TEXT);
    // A child widget reports itself visible only while its window is shown, which is why this test
    // calls show first.
    QVERIFY(window.key_dropzone->icon->isVisible());
    const QByteArray request = server.last_request();
    QVERIFY(request.endsWith(R"({"key":{"nested":true}})")); // any non-empty key goes out unchanged
}

void TestLoginWindow::loading_state_is_drawn_during_the_call()
{
    ScriptedHttpServer server;
    server.answer({401, R"({"error":"no"})", "application/json", {}, false});
    APIManager api(server.url(QStringLiteral("/api")));
    LoginWindow window(&api);
    window.show();
    // An old error that the next attempt has to clear before it starts its call.
    window.status_label->setText(QStringLiteral("Login Failed: old"));
    QString text_during;
    // These starting values fail the comparisons below, so a timer that never fires cannot pass
    // for a correct loading state.
    QString status_during = QStringLiteral("unset");
    bool icon_during = true;
    QTimer::singleShot(0, &window, [&] { // fires in the one pass over pending events before the call
        text_during = window.key_dropzone->text_label->text();
        status_during = window.status_label->text();
        icon_during = window.key_dropzone->icon->isVisible();
    });
    window.handle_key_dropped(write_key_file(R"({"key":"k"})"));
    QCOMPARE(text_during, QStringLiteral("Verifying key..."));
    QCOMPARE(status_during, QString());
    QVERIFY(!icon_during);
    QCOMPARE(window.status_label->text(), QStringLiteral("Login Failed: no"));
}

void TestLoginWindow::drag_and_choose()
{
    APIManager api(QStringLiteral("http://127.0.0.1:9/api"));
    LoginWindow window(&api);
    KeyDropzone* zone = window.key_dropzone;
    // Sends the zone a drag made by hand and returns its verdict. sendEvent delivers at once, so
    // the mime data on the stack outlives its use.
    const auto drag = [zone](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        return enter.isAccepted();
    };
    // Nothing here creates these files, so the zone decides on the URL alone: one local file whose
    // suffix is json in either case. Two such files, or a web address ending in .json, are
    // refused.
    QVERIFY(drag({QUrl::fromLocalFile(QStringLiteral("/tmp/KEY.JSON"))}));
    QVERIFY(!drag({QUrl::fromLocalFile(QStringLiteral("/tmp/key.txt"))}));
    QVERIFY(!drag({QUrl::fromLocalFile(QStringLiteral("/tmp/a.json")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.json"))}));
    QVERIFY(!drag({QUrl(QStringLiteral("https://example.com/key.json"))}));

    QSignalSpy chosen(zone, &KeyDropzone::fileDropped);
    window.status_label->setText(QStringLiteral("Login Failed: earlier"));
    // Replaces the file chooser, so no dialog can block the test. An empty path means that nothing
    // was chosen: no signal goes out and the earlier status stays.
    zone->choose_file = [](QWidget*) { return QString(); };
    QTest::mouseClick(zone, Qt::RightButton);
    QCOMPARE(chosen.count(), 0);
    QCOMPARE(window.status_label->text(), QStringLiteral("Login Failed: earlier"));
    QCOMPARE(zone->text_label->text(), KeyDropzone::IDLE_TEXT);
}

void TestLoginWindow::real_login_against_the_reference_service()
{
#if ZOZIR_TEST_SERVICE
    ServiceThread service;
    const QString key = service.add_user(QStringLiteral("demo"));
    QVERIFY(!key.isEmpty());
    APIManager api(service.api_url());
    LoginWindow window(&api);
    window.show();
    QSignalSpy success(&window, &LoginWindow::login_successful);
    // The key file is written at the moment the click asks for a path, and the path is handed back
    // as the user's choice.
    window.key_dropzone->choose_file = [&](QWidget*) {
        return write_key_file(QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson(), QStringLiteral("demo.txt"));
    };
    QTest::mouseClick(window.key_dropzone, Qt::LeftButton); // a chosen file is tried whatever its name
    QCOMPARE(success.count(), 1);
    const QJsonObject response = success.first().first().toJsonObject();
    QCOMPARE(response.value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString(), QStringLiteral("demo"));
    // The token kept for later calls must be the one in the reply that the signal carries.
    QCOMPARE(api.session_token, response.value(QStringLiteral("token")).toString());
    QVERIFY(!window.isVisible());
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

void TestLoginWindow::window_frame()
{
    APIManager api(*ServiceAddress::from_base_url(QStringLiteral("https://zozir.example.com/team")));
    LoginWindow window(&api);
    QCOMPARE(window.windowTitle(), QStringLiteral("Vantor Zozir - Login"));
    QCOMPARE(window.size(), QSize(900, 600));
    const QRect screen = window.screen()->geometry();
    // QRect::center rounds down because the right edge is left plus width minus one. On a 1920 by
    // 1080 screen at the origin the centre is (959, 539), which puts the window at (509, 239).
    QCOMPARE(window.pos(), QPoint(screen.center().x() - 450, screen.center().y() - 300));
    auto* link = window.findChild<QLabel*>(QStringLiteral("createKeyLink"));
    // The sign-up address keeps the path of the base URL: /team becomes /team/signup, not /signup
    // at the root of the host.
    QVERIFY(link->text().contains(QStringLiteral("href=\"https://zozir.example.com/team/signup\"")));
    QVERIFY(link->openExternalLinks());
}

QTEST_MAIN(TestLoginWindow)
#include "tst_login_window.moc"
