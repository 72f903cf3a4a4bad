#include "service/api_manager.h"
#include "service/service_address.h"
#include "sharing/live_code_client.h"
#include "sharing/live_sharing.h"
#include "support/http_client.h"
#include "support/live_endpoint.h"
#include "support/modal_dialog_watcher.h"
#include "support/project_fixture.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif
#include "ui/live_link_dialog.h"
#include "ui/live_status_badge.h"
#include "ui/results_panel.h"
#include "ui/secret_findings_dialog.h"
#include "ui/vantor_zozir_app.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

using namespace std::chrono_literals;

// Live sharing from the main window: the Live button, the refreshes after share
// toggles and runs, and what the reference service ends up holding.
class TestLiveSharingControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void live_on_without_a_token_is_an_error();
    void live_on_publishes_and_refreshes_after_toggles_and_runs();
    void a_refresh_before_the_connection_goes_out_once_connected();
    void the_page_follows_the_disk_and_never_shows_a_journal();
    void secrets_are_asked_about_before_they_leave_data();
    void secrets_are_asked_about_before_they_leave();
    void marks_are_true_with_live_off_and_on_folders();
    void closing_the_window_ends_the_client_at_once();
    void the_window_says_when_the_page_is_out_of_date();

private:
    void make_window(const QString& api_url, const QString& token,
                     const QJsonObject& user = {{QStringLiteral("username"), QStringLiteral("tester")}});
    QStringList console_lines() const
    {
        const QMutexLocker lock(&_console_mutex);
        return _console;
    }
    QString share_and_wait_for_dialog(QString* link = nullptr);

    std::unique_ptr<ProjectFixture> _project;
    std::unique_ptr<APIManager> _api;
    std::unique_ptr<VantorZozirApp> _window;
    QString _saved_cwd;
    mutable QMutex _console_mutex;
    QStringList _console;
};

void TestLiveSharingControl::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    _saved_cwd = QDir::currentPath();
}

void TestLiveSharingControl::init()
{
    _project = std::make_unique<ProjectFixture>();
    _project->write(QStringLiteral("src/a.txt"), "one\ntwo\n");
    _project->write(QStringLiteral("src/b.txt"), "bee\n");
    QDir::setCurrent(_project->root());
    _console.clear();
}

void TestLiveSharingControl::cleanup()
{
    _window.reset();
    _api.reset();
    QDir::setCurrent(_saved_cwd);
    _project.reset();
}

void TestLiveSharingControl::make_window(const QString& api_url, const QString& token, const QJsonObject& user)
{
    _api = std::make_unique<APIManager>(api_url);
    _api->session_token = token;
    _window = std::make_unique<VantorZozirApp>(user, _api.get());
    _window->live_sharing->console = [this](const QString& line) {
        const QMutexLocker lock(&_console_mutex);
        _console.append(line);
    };
    _window->live_sharing->timing.retry_pause = 50ms;
    _window->show();
}

void TestLiveSharingControl::live_on_without_a_token_is_an_error()
{
    make_window(QStringLiteral("http://127.0.0.1:1/api"), QString());
    ModalDialogWatcher watcher;
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QVERIFY(watcher.seen);
    QCOMPARE(watcher.title, QStringLiteral("Error"));
    QCOMPARE(watcher.text, QStringLiteral("No session token found. Please log in again."));
    QVERIFY(!_window->live_button->isChecked());
    QVERIFY(!_window->live_client_thread());
    QCOMPARE(console_lines(), QStringList());
}

void TestLiveSharingControl::live_on_publishes_and_refreshes_after_toggles_and_runs()
{
#if ZOZIR_TEST_SERVICE
    ServiceThread service;
    const QString key = service.add_user(QStringLiteral("tester"));
    APIManager login(service.api_url());
    const std::optional<QJsonObject> user = login.login_with_key(key).first;
    QVERIFY(user);
    make_window(service.api_url(), login.session_token, user->value(QStringLiteral("user")).toObject());
    const QString public_url = ServiceAddress::from_api_url(service.api_url()).public_url;
    const QString page = service.page_path(QStringLiteral("tester"));
    HttpClient http(public_url);
    const auto raw = [&http, &page] { return http.get(page + QStringLiteral("/raw")).body; };

    _window->toggle_visibility(_project->at(QStringLiteral("src/a.txt")));
    QString link;
    ModalDialogWatcher watcher([&link](QDialog* dialog) {
        link = dialog->findChild<QLineEdit*>(QStringLiteral("liveLinkInput"))->text();
        dialog->reject();
    });
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QVERIFY(watcher.seen);
    QCOMPARE(watcher.title, QStringLiteral("Share Your Live Code"));
    QCOMPARE(link, public_url + page); // the private link the login gave
    QVERIFY(_window->live_button->isChecked());
    QTRY_COMPARE(raw(), QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two"));
    QVERIFY(console_lines().contains(QStringLiteral("[WebSocket] Connection established.")));

    // A share toggle while Live is on pushes the new text.
    _window->toggle_visibility(_project->at(QStringLiteral("src/b.txt")));
    QTRY_COMPARE(raw(), QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two\n\n\n--- FILE: src/b.txt ---\n1 | bee"));
    // The explorer tells each shared file's and folder's part of it.
    QTRY_COMPARE(_window->shared_size.characters, qint64(raw().size()));
    QCOMPARE(_window->share_of(QStringLiteral("src/b.txt")),
             QStringLiteral("31 characters, \u2248 9 tokens: 42% of the shared text"));
    QVERIFY(_window->share_of(QStringLiteral("src")).endsWith(QStringLiteral(": 96% of the shared text")));
    QCOMPARE(_window->share_of(QStringLiteral("src/c.txt")), QString());
    QCOMPARE(_window->share_of(QStringLiteral("sr")), QString());

    // So does a completed run.
    const QString plan = _project->base() + QStringLiteral("/plan.json");
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([{"operation":"create","mode":"line","path":"src/b.txt","content":{"2":"buzz"}}])");
    file.close();
    _window->on_file_dropped(plan);
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QCOMPARE(_window->results_panel->summary_label->text(), QStringLiteral("1 operations finished. Live code updated."));
    QTRY_COMPARE(raw(), QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two\n\n\n--- FILE: src/b.txt ---\n1 | bee\n2 | buzz"));

    // Live off stops the client; the service keeps the last text.
    QPointer<LiveCodeClient> client = _window->live_client_thread();
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QVERIFY(!_window->live_button->isChecked());
    QVERIFY(!_window->live_client_thread());
    QVERIFY(client.isNull());
    QVERIFY(console_lines().contains(QStringLiteral("[WebSocket] Connection loop terminated.")));
    _window->toggle_visibility(_project->at(QStringLiteral("src/a.txt")));
    QCOMPARE(raw(), QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two\n\n\n--- FILE: src/b.txt ---\n1 | bee\n2 | buzz"));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// The service is not there when Live goes on: the window does not wait for it, and
// the text goes out as soon as the client connects.
void TestLiveSharingControl::a_refresh_before_the_connection_goes_out_once_connected()
{
    const quint16 port = LiveEndpoint::free_port();
    make_window(QStringLiteral("http://127.0.0.1:%1/api").arg(port), QStringLiteral("token"));
    _window->toggle_visibility(_project->at(QStringLiteral("src/b.txt")));
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    _window->live_sharing->not_ready_after = 300ms;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QVERIFY(watcher.seen);
    QVERIFY2(clock.elapsed() < 2500, "the window waited for the connection");
    // A first connection takes a moment: only one that keeps the text waiting is said.
    const QString not_ready = QStringLiteral("Cannot send live update: WebSocket client is not ready.");
    if (clock.elapsed() < 250)
        QVERIFY(!console_lines().contains(not_ready));
    QTRY_VERIFY(console_lines().contains(not_ready));

    LiveEndpoint endpoint(port);
    QTRY_COMPARE(endpoint.messages(), QStringList{QStringLiteral("--- FILE: src/b.txt ---\n1 | bee")});
#ifdef Q_OS_WIN
    // wine tells a refused connection late: attempts made before the endpoint listened
    // may reach it too, each as the same request; the text still goes out once.
    const QStringList targets = endpoint.request_targets();
    QVERIFY(!targets.isEmpty());
    QVERIFY2(targets.count(QStringLiteral("/?receipts=1&token=token")) == targets.size(),
             qPrintable(targets.join(QLatin1Char(' '))));
#else
    QCOMPARE(endpoint.request_targets(), QStringList{QStringLiteral("/?receipts=1&token=token")});
#endif
}

// Files changed by other programs reach the page without a click; a run's own refresh
// comes after its journal is gone, so the journal never reaches the page.
void TestLiveSharingControl::the_page_follows_the_disk_and_never_shows_a_journal()
{
    LiveEndpoint endpoint;
    make_window(QStringLiteral("http://127.0.0.1:%1/api").arg(endpoint.port()), QStringLiteral("token"));
    QList<QByteArray> handed;
    connect(_window->live_sharing, &LiveSharing::handed_over, this, [&handed](const QByteArray& text) { handed.append(text); });
    _window->toggle_visibility(_project->at(QStringLiteral("src")));
    _window->visibility.share(QStringLiteral("."));
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QTRY_COMPARE(endpoint.messages().value(0), QStringLiteral("--- FILE: src/a.txt ---\n1 | one\n2 | two\n\n\n"
                                                              "--- FILE: src/b.txt ---\n1 | bee"));

    _project->write(QStringLiteral("src/b.txt"), "bee\nsaved elsewhere\n");
    QTRY_VERIFY(endpoint.messages().last().endsWith(QStringLiteral("2 | saved elsewhere")));

    const QString plan = _project->base() + QStringLiteral("/plan.json");
    QFile file(plan);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([{"operation":"create","mode":"line","path":"src/a.txt","content":{"3":"three"}}])");
    file.close();
    _window->on_file_dropped(plan);
    QTest::mouseClick(_window->action_button, Qt::LeftButton);
    QTRY_VERIFY(endpoint.messages().last().contains(QStringLiteral("3 | three")));
    // The backup holds what runs deleted: never shared, though the whole project is.
    QVERIFY(QFileInfo::exists(_project->at(QStringLiteral(".backup/plan.bak"))));
    QVERIFY(!endpoint.messages().last().contains(QStringLiteral(".backup")));
    for (const QByteArray& text : std::as_const(handed))
        QVERIFY2(!text.contains(".journal"), text.constData());
}

void TestLiveSharingControl::secrets_are_asked_about_before_they_leave_data()
{
    QTest::addColumn<bool>("share_anyway");
    QTest::newRow("Unshare These Files") << false;
    QTest::newRow("Share Anyway") << true;
}

// Switching Live on with a secret in a shared file: the question comes first, and the
// page gets the file only when the user shares it anyway.
void TestLiveSharingControl::secrets_are_asked_about_before_they_leave()
{
    QFETCH(bool, share_anyway);
    LiveEndpoint endpoint;
    make_window(QStringLiteral("http://127.0.0.1:%1/api").arg(endpoint.port()), QStringLiteral("token"));
    _project->write(QStringLiteral("src/.env"), "STRIPE=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n");
    _window->toggle_visibility(_project->at(QStringLiteral("src")));
    QStringList rows;
    QString default_button;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        auto* secrets = qobject_cast<SecretFindingsDialog*>(dialog);
        if (!secrets) {
            dialog->reject(); // the link dialog, after the question
            return;
        }
        for (int i = 0; i < secrets->findings_list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = secrets->findings_list->topLevelItem(i);
            rows.append(row->text(0) + QLatin1Char(':') + row->text(1) + QLatin1Char(':') + row->text(2));
        }
        default_button = secrets->unshare_button->isDefault() ? secrets->unshare_button->text() : QString();
        QTest::mouseClick(share_anyway ? secrets->share_button : secrets->unshare_button, Qt::LeftButton);
    });
    answer.start(5);
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QCOMPARE(rows, (QStringList{QStringLiteral("src/.env:1:environment file"), QStringLiteral("src/.env:1:Stripe live key")}));
    QCOMPARE(default_button, QStringLiteral("Unshare These Files"));
    QTRY_COMPARE(endpoint.messages().size(), 1); // nothing before the answer, one text after it
    QCOMPARE(endpoint.messages().first().contains(QStringLiteral("sk_live_")), share_anyway);
    QCOMPARE(_window->is_path_visible(QStringLiteral("src/.env")), share_anyway);
    QCOMPARE(_window->holds_findings(QStringLiteral("src/.env")), share_anyway);

    // Allowed ones are not asked about again in this window.
    rows.clear();
    _project->write(QStringLiteral("src/b.txt"), "bee\nagain\n");
    QTRY_VERIFY(endpoint.messages().last().contains(QStringLiteral("2 | again")));
    QCOMPARE(rows, QStringList());
}

// The explorer's "!" without Live: found when a file is shared, gone when it is not,
// and shown on the folder that holds it, so a collapsed folder shows it too.
void TestLiveSharingControl::marks_are_true_with_live_off_and_on_folders()
{
    make_window(QStringLiteral("http://127.0.0.1:9/api"), QStringLiteral("token"));
    _project->write(QStringLiteral("src/deep/.env"), "STRIPE=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n");
    QVERIFY(!_window->live_button->isChecked());
    _window->toggle_visibility(_project->at(QStringLiteral("src")));
    for (const char* path : {"src/deep/.env", "src/deep", "src", "."})
        QVERIFY2(_window->holds_findings(QLatin1String(path)), path);
    QVERIFY(!_window->holds_findings(QStringLiteral("src/b.txt")));
    QVERIFY(!_window->holds_findings(QStringLiteral("sr")));
    _window->toggle_visibility(_project->at(QStringLiteral("src")));
    QVERIFY(!_window->holds_findings(QStringLiteral("src")));
}

void TestLiveSharingControl::closing_the_window_ends_the_client_at_once()
{
    make_window(QStringLiteral("http://127.0.0.1:%1/api").arg(LiveEndpoint::free_port()), QStringLiteral("token"));
    _window->live_sharing->timing.retry_pause = 60s;
    _window->live_sharing->not_ready_after = 100ms;
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->reject(); });
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QPointer<LiveCodeClient> client = _window->live_client_thread();
    QVERIFY(client);
    QTRY_VERIFY(console_lines().size() >= 2); // not ready, then the refused attempt: the pause runs
    _window->close();
    QVERIFY(!_window->live_client_thread());
    QVERIFY(client.isNull());
    QCOMPARE(console_lines().last(), QStringLiteral("[WebSocket] Connection loop terminated."));
}

// While the connection is down the page shows older code: the Live control says so,
// and since when, and the link dialog says when the page last got the code.
void TestLiveSharingControl::the_window_says_when_the_page_is_out_of_date()
{
#if ZOZIR_TEST_SERVICE
    auto service = std::make_unique<ServiceThread>();
    const QString key = service->add_user(QStringLiteral("tester"));
    APIManager login(service->api_url());
    const std::optional<QJsonObject> user = login.login_with_key(key).first;
    QVERIFY(user);
    make_window(service->api_url(), login.session_token, user->value(QStringLiteral("user")).toObject());
    _window->toggle_visibility(_project->at(QStringLiteral("src/a.txt")));
    QString status;
    ModalDialogWatcher watcher([&status](QDialog* dialog) {
        auto* link = qobject_cast<LiveLinkDialog*>(dialog);
        QTRY_VERIFY(link->status_label->text().startsWith(QLatin1String("The page got your code at ")));
        status = link->status_label->text();
        dialog->reject();
    });
    QTest::mouseClick(_window->live_button, Qt::LeftButton);
    QVERIFY(watcher.seen);
    QVERIFY(status.endsWith(QLatin1Char('.')));
    QTRY_COMPARE(_window->live_sharing->status().state, LiveStatus::State::Connected);
    QVERIFY(!_window->live_status_badge->isVisible());
    QVERIFY(_window->live_button->toolTip().startsWith(QLatin1String("Connected, the page shows your code as of ")));

    service.reset();
    QTRY_VERIFY(_window->live_status_badge->isVisible());
    QCOMPARE(_window->live_status_badge->text(), QStringLiteral("Offline"));
    QVERIFY2(_window->live_status_badge->toolTip().startsWith(QLatin1String("Reconnecting since ")),
             qPrintable(_window->live_status_badge->toolTip()));
    QVERIFY(_window->live_status_badge->toolTip().contains(QLatin1String(", the page shows your code as of ")));
    QCOMPARE(_window->live_button->toolTip(), _window->live_status_badge->toolTip());

    QTest::mouseClick(_window->live_button, Qt::LeftButton); // off
    QVERIFY(!_window->live_status_badge->isVisible());
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

QTEST_MAIN(TestLiveSharingControl)
#include "tst_live_sharing_control.moc"
