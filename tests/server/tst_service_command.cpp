#include "support/program_run.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

private:
    using Result = ProgramRun;
    Result service(const QStringList& arguments) const
    {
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
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QFile file(key_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("key")).toString().size(), 43);
}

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
    QTest::newRow("busy port") << QStringList{QStringLiteral("serve"), db, QStringLiteral("busy")} << QStringLiteral("Cannot listen on");
    QTest::newRow("taken user name") << QStringList{QStringLiteral("add-user"), QStringLiteral("erin"), QStringLiteral("taken"), db}
                                     << QStringLiteral("The user name 'erin' is taken.");
}

void TestServiceCommand::refusals_exit_2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTcpServer occupant;
    if (arguments.contains(QStringLiteral("busy"))) {
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        arguments.replace(arguments.indexOf(QStringLiteral("busy")), QStringLiteral("--listen=127.0.0.1:%1").arg(occupant.serverPort()));
    }
    if (arguments.contains(QStringLiteral("taken"))) {
        QStringList first = arguments;
        first.replace(first.indexOf(QStringLiteral("taken")), QStringLiteral("--key-file=erin1.json"));
        QCOMPARE(service(first).exit_code, 0);
        arguments.replace(arguments.indexOf(QStringLiteral("taken")), QStringLiteral("--key-file=erin2.json"));
    }
    const Result result = service(arguments);
    QCOMPARE(result.exit_code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(!QFileInfo::exists(_dir.filePath(QStringLiteral("erin2.json"))));
}

void TestServiceCommand::serve_stops_cleanly_on_sigterm()
{
    QProcess process;
    process.start(QStringLiteral(SERVICE_EXECUTABLE),
                  {QStringLiteral("serve"), QStringLiteral("--listen=127.0.0.1:0"),
                   QStringLiteral("--database=") + _dir.filePath(QStringLiteral("c.sqlite"))});
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("listening on 127.0.0.1:"), 10000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServiceCommand)
#include "tst_service_command.moc"
