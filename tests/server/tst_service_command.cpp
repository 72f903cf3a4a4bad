/*
 * Runs the built service executable as a child process and judges it from outside: exit code,
 * error output, the files it leaves and the answers on its port. Commands that end by themselves
 * go through service(), which returns their result; serving ones go through start_serving(), which
 * hands back the port so that a test can connect and later send SIGTERM. The refusal test is
 * driven by a table of argument lists and expected messages. The tests share one temporary
 * directory but not their database files.
 */
#include "support/http_client.h"
#include "support/program_run.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWebSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

// The real `vantor-zozir-service` executable: its commands, options and exit codes.
class TestServiceCommand : public QObject
{
    Q_OBJECT

private slots:
    void add_user_writes_an_owner_only_key_file();
    void refusals_exit_2_data();
    void refusals_exit_2();
    void serve_stops_cleanly_on_sigterm();
    void accounts_added_while_it_serves_leave_the_database_whole();

private:
    // `serve` on `database` and a free port; its port once it listens (0 when it did not).
    static quint16 start_serving(QProcess& process, const QString& database);
    using Result = ProgramRun;
    Result service(const QStringList& arguments) const
    {
        // Key files in the refusal table have relative names, and the later look for erin2.json in
        // _dir counts on the program having run there.
        return ProgramRun::of(QStringLiteral(SERVICE_EXECUTABLE), arguments, _dir.path());
    }
    QTemporaryDir _dir;
};

void TestServiceCommand::add_user_writes_an_owner_only_key_file()
{
    const QString key_file = _dir.filePath(QStringLiteral("carol.json"));
    const Result result = service({QStringLiteral("add-user"), QStringLiteral("carol"), QStringLiteral("--key-file"), key_file,
                                   QStringLiteral("--database"), _dir.filePath(QStringLiteral("a.sqlite"))});
    QCOMPARE(result.exit_code, 0);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(key_file).constData(), &info), 0);
    // The mask drops the file type bits, so a regular file's 0100600 compares as 0600. Equality
    // also rules out any right for group or others.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QFile file(key_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("key")).toString().size(), 43);
}

// Qt Test calls this before refusals_exit_2(), which then runs once for each row. The words "busy"
// and "taken" in the last rows are no real arguments: the test swaps them for an option, because
// the occupied port and the existing account are only made when the row runs.
void TestServiceCommand::refusals_exit_2_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString db = QStringLiteral("--database=") + _dir.filePath(QStringLiteral("b.sqlite"));
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << QStringLiteral("Unknown option");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("launch"), db} << QStringLiteral("Unknown command 'launch'");
    QTest::newRow("bad listen address") << QStringList{QStringLiteral("serve"), db, QStringLiteral("--listen=localhost")}
                                        << QStringLiteral("--listen wants HOST:PORT");
    QTest::newRow("database cannot be opened")
        << QStringList{QStringLiteral("serve"), QStringLiteral("--database=/proc/none/x.sqlite"), QStringLiteral("--listen=127.0.0.1:0")}
        << QStringLiteral("Cannot open the database");
    QTest::newRow("bad user name") << QStringList{QStringLiteral("add-user"), QStringLiteral("Bad Name"), QStringLiteral("--key-file=k.json"), db}
                                   << QStringLiteral("is not allowed");
    QTest::newRow("key file missing") << QStringList{QStringLiteral("add-user"), QStringLiteral("dave"), db}
                                      << QStringLiteral("Usage: vantor-zozir-service add-user");
    // One value for each way to miss the form: no number at all, a letter as the last part, an
    // empty part, a suffix and nothing. addRow() formats the row's name, so a failure names the
    // value.
    for (const char* version : {"latest", "1.0.x", "1..0", "1.0.0-rc1", ""}) {
        QTest::addRow("latest version '%s'", version)
            << QStringList{QStringLiteral("serve"), db, QStringLiteral("--latest-version=") + QLatin1String(version)}
            << QStringLiteral("--latest-version wants a dotted version");
    }
    for (const char* count : {"0", "-1", "many"}) {
        QTest::addRow("connections per address '%s'", count)
            << QStringList{QStringLiteral("serve"), db, QStringLiteral("--max-connections-per-address=") + QLatin1String(count)}
            << QStringLiteral("--max-connections-per-address wants a positive number");
    }
    for (const char* seconds : {"0", "forever", "3601"}) {
        QTest::addRow("stop timeout '%s'", seconds)
            << QStringList{QStringLiteral("serve"), db, QStringLiteral("--stop-timeout=") + QLatin1String(seconds)}
            << QStringLiteral("--stop-timeout wants a number of seconds");
    }
    // A password that libpq cannot parse the address around: no piece of it is shown.
    QTest::newRow("password with ? and /")
        << QStringList{QStringLiteral("serve"), QStringLiteral("--database=postgresql://zozir:pa?ss/wordsecret@127.0.0.1:1/x")}
        << QStringLiteral("Cannot open the database");
    QTest::newRow("busy port") << QStringList{QStringLiteral("serve"), db, QStringLiteral("busy")} << QStringLiteral("Cannot listen on");
    QTest::newRow("taken user name") << QStringList{QStringLiteral("add-user"), QStringLiteral("erin"), QStringLiteral("taken"), db}
                                     << QStringLiteral("The user name 'erin' is taken.");
}

void TestServiceCommand::refusals_exit_2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Declared out here so that it still holds the port when the service runs below; inside the if
    // it would already be closed.
    QTcpServer occupant;
    if (arguments.contains(QStringLiteral("busy"))) {
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        arguments.replace(arguments.indexOf(QStringLiteral("busy")), QStringLiteral("--listen=127.0.0.1:%1").arg(occupant.serverPort()));
    }
    if (arguments.contains(QStringLiteral("taken"))) {
        // The same command runs twice with different key files. The first run has to create the
        // account, or the second would meet no clash; erin2.json must then not exist, which is
        // checked at the end.
        QStringList first = arguments;
        first.replace(first.indexOf(QStringLiteral("taken")), QStringLiteral("--key-file=erin1.json"));
        QCOMPARE(service(first).exit_code, 0);
        arguments.replace(arguments.indexOf(QStringLiteral("taken")), QStringLiteral("--key-file=erin2.json"));
    }
    const Result result = service(arguments);
    QCOMPARE(result.exit_code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Pieces of the password in the table: one past its slash, one across the slash and a short
    // one from the middle, which would turn up even in a cut-off copy.
    for (const char* piece : {"wordsecret", "ss/word", "dsec"})
        QVERIFY2(!result.err.contains(QLatin1String(piece)), qPrintable(result.err));
    QVERIFY(!QFileInfo::exists(_dir.filePath(QStringLiteral("erin2.json"))));
}

// The service is told to listen on port 0, so the system picks a free one and the port is read
// from the line the service prints. The process stays the caller's and must outlive the use of the
// port, since destroying a QProcess kills its program.
quint16 TestServiceCommand::start_serving(QProcess& process, const QString& database)
{
    process.start(QStringLiteral(SERVICE_EXECUTABLE),
                  {QStringLiteral("serve"), QStringLiteral("--listen=127.0.0.1:0"), QStringLiteral("--database=") + database});
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:([0-9]+)"));
    QByteArray output;
    while (process.waitForReadyRead(10000)) {
        // The line may arrive in pieces, so the match runs over everything read so far. What is
        // read here is gone from the process's buffer for the caller.
        output += process.readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            return quint16(match.captured(1).toUInt());
    }
    return 0;
}

// With nothing to store, a stop takes no longer than the process needs to end.
void TestServiceCommand::serve_stops_cleanly_on_sigterm()
{
    QProcess process;
    QVERIFY(start_serving(process, _dir.filePath(QStringLiteral("c.sqlite"))) != 0);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(2000));
    // A program killed by an unhandled SIGTERM is reported as CrashExit, so this and the 0 show
    // that the service caught the signal and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// add-user and a reader of the database's file while the service serves and texts
// arrive: neither may take the service's locks away (closing any descriptor of the
// file drops them), or a reader removes the live write-ahead log and the database is
// malformed after the stop.
void TestServiceCommand::accounts_added_while_it_serves_leave_the_database_whole()
{
    const QString database = _dir.filePath(QStringLiteral("busy.sqlite"));
    QProcess serving;
    const quint16 port = start_serving(serving, database);
    QVERIFY(port != 0);
    // Runs add-user as a separate process on the file the service has open. Returns the new key,
    // or an empty string when the command fails or the key file cannot be read.
    const auto add_user = [this, &database](const QString& name) {
        const QString key_file = _dir.filePath(name + QStringLiteral(".json"));
        const Result added = service({QStringLiteral("add-user"), name, QStringLiteral("--key-file"), key_file,
                                      QStringLiteral("--database"), database});
        QFile file(key_file);
        file.open(QIODevice::ReadOnly);
        return added.exit_code == 0 ? QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("key")).toString()
                                    : QString();
    };
    const QString key = add_user(QStringLiteral("alice"));
    QVERIFY(!key.isEmpty());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    HttpClient http(base);
    const QString token = http.post(QStringLiteral("/api/auth/login-with-key"),
                                    QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson())
                              .json()
                              .value(QStringLiteral("token"))
                              .toString();
    QWebSocket publisher;
    QSignalSpy connected(&publisher, &QWebSocket::connected);
    publisher.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port).arg(token)));
    QVERIFY(connected.wait(10000));

    QString last;
    for (int i = 1; i <= 100; ++i) {
        last = QStringLiteral("--- FILE: a.txt ---\n1 | text %1\n").arg(i).repeated(50);
        publisher.sendTextMessage(last);
        if (i % 25 == 0) {
            // The service has stored text i before the others open the file.
            QSignalSpy pong(&publisher, &QWebSocket::pong);
            publisher.ping();
            QVERIFY(pong.wait(10000));
            QVERIFY(!add_user(QStringLiteral("user%1").arg(i)).isEmpty());
            {
                // The inner block ends the query and the handle before removeDatabase(), which
                // must not be called while either is in use. Removing the connection closes the
                // file, and that closing is part of what is tested.
                QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
                reader.setDatabaseName(database);
                QVERIFY(reader.open());
                QSqlQuery count(QStringLiteral("SELECT count(*) FROM users"), reader);
                QVERIFY(count.next());
                // alice plus one account for each round so far: at i = 50 that is 1 + 2 = 3.
                QCOMPARE(count.value(0).toInt(), 1 + i / 25);
            }
            QSqlDatabase::removeDatabase(QStringLiteral("reader"));
        }
    }
    QSignalSpy pong(&publisher, &QWebSocket::pong);
    publisher.ping();
    QVERIFY(pong.wait(10000));
    ::kill(static_cast<pid_t>(serving.processId()), SIGTERM);
    QVERIFY(serving.waitForFinished(30000));
    QCOMPARE(serving.exitCode(), 0);
    // start_serving() has already taken the output up to the listening line; this is the rest,
    // written while the texts came in and during the stop.
    QVERIFY2(!serving.readAllStandardOutput().contains("could not be stored"), "every text was stored");

    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(database);
        QVERIFY(check.open());
        QSqlQuery integrity(QStringLiteral("PRAGMA integrity_check"), check);
        QVERIFY(integrity.next());
        // SQLite answers with the single row "ok" for a sound file, and otherwise with rows that
        // describe the damage.
        QCOMPARE(integrity.value(0).toString(), QStringLiteral("ok"));
        // The cast hands over the stored bytes, which are then decoded as UTF-8 here. The first
        // row must hold text 100, the last one sent.
        QSqlQuery text(QStringLiteral("SELECT CAST(text AS BLOB) FROM live_texts"), check);
        QVERIFY(text.next());
        QCOMPARE(QString::fromUtf8(text.value(0).toByteArray()), last);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

QTEST_GUILESS_MAIN(TestServiceCommand)
#include "tst_service_command.moc"
