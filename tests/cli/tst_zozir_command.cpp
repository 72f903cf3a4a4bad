#include "sharing/text_size.h"
#include "support/fake_live_service.h"
#include "support/http_client.h"
#include "support/program_run.h"
#include "support/project_fixture.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// How soon a stopped share ends. Under wine a stop while the connection is still being
// opened waits for the open's timeout (5 s) first.
// Fewer stops there too, to stay within a test function's time.
#ifdef Q_OS_WIN
constexpr int STOP_WITHIN_MS = 6000;
constexpr int STOP_ROUNDS = 16;
#else
constexpr int STOP_WITHIN_MS = 2000;
constexpr int STOP_ROUNDS = 50;
#endif

// What a user does to stop a command: SIGINT or SIGTERM on Linux; on Windows Ctrl+C in
// its console for both (no other program can close a console, which the command takes
// as SIGTERM, and wine delivers no Ctrl+Break to a console's processes).
void stop_process(QProcess& process, int signal_number)
{
#ifdef Q_OS_WIN
    Q_UNUSED(signal_number)
    const DWORD pid = DWORD(process.processId());
    ::FreeConsole();
    if (::AttachConsole(pid)) {
        ::SetConsoleCtrlHandler(nullptr, TRUE); // this test program ignores it
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        ::FreeConsole();
        ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
#else
    ::kill(pid_t(process.processId()), signal_number);
#endif
}

} // namespace

// Runs the real `zozir` executable in a temporary project folder.
class TestZozirCommand : public QObject
{
    Q_OBJECT

private slots:
    void preview_prints_actions_and_changes_nothing();
    void apply_then_revert();
    void apply_stops_at_failure();
    void load_failures_go_to_standard_error_data();
    void load_failures_go_to_standard_error();
    void unusable_backup_is_a_revert_error();
    void usage_errors_data();
    void usage_errors();
    void help_and_version();
    void pack_data();
    void pack();
    void pack_usage_errors_data();
    void pack_usage_errors();
    void share_follows_the_disk_until_terminated();
    void pack_lists_secrets_on_standard_error();
    void pack_stats_add_up_to_the_packed_text();
    void a_cache_inside_the_project_is_never_packed();
    void share_refuses_secrets_unless_allowed();
    void share_login_failures_data();
    void share_login_failures();
    void share_closes_normally_on_a_signal_data();
    void apply_reads_the_answer_on_standard_input_data();
    void apply_reads_the_answer_on_standard_input();
    void a_failed_line_delete_reports_the_lines_around_it();
    void share_closes_normally_on_a_signal();
    void share_ends_cleanly_whenever_it_is_stopped();
    void apply_carries_lines_over_from_the_packed_text_data();
    void apply_carries_lines_over_from_the_packed_text();
    void apply_carries_lines_over_from_what_the_page_read();

private:
    // `zozir share` running in the background, with what it printed so far.
    struct Sharing
    {
        QProcess process;
        QString out;
        const QString& read()
        {
            out += QString::fromUtf8(process.readAllStandardOutput());
            return out;
        }
        bool ended_normally() const { return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0; }
        // How it ended, with what it printed on standard error (a sanitizer's report).
        QString problem()
        {
            return QStringLiteral("%1 %2; standard error:\n%3")
                .arg(process.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit status") : QStringLiteral("crashed, signal"))
                .arg(process.exitCode())
                .arg(QString::fromUtf8(process.readAllStandardError()).left(8000)); // a sanitizer report starts with its first stack
        }
    };
    static void start_share(Sharing& sharing, const ProjectFixture& project, const QStringList& arguments)
    {
        sharing.process.setWorkingDirectory(project.root());
        sharing.process.start(QStringLiteral(ZOZIR_EXECUTABLE), QStringList{QStringLiteral("share")} + arguments);
        QVERIFY(sharing.process.waitForStarted());
    }
    static QString key_file(const ProjectFixture& project, const QByteArray& key)
    {
        const QString file = project.base() + QStringLiteral("/key.json");
        QFile out(file);
        [&] { QVERIFY(out.open(QIODevice::WriteOnly)); }();
        out.write(R"({"key": ")" + key + R"("})");
        return file;
    }

    static QString plan(const ProjectFixture& project, const QByteArray& json)
    {
        const QString file = project.base() + QStringLiteral("/plan.json");
        QFile out(file);
        [&] { QVERIFY(out.open(QIODevice::WriteOnly)); }();
        out.write(json);
        return file;
    }

    using Result = ProgramRun;
    static Result zozir(const ProjectFixture& project, const QStringList& arguments)
    {
        return ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), arguments, project.root());
    }
};

void TestZozirCommand::preview_prints_actions_and_changes_nothing()
{
    ProjectFixture project;
    project.write(QStringLiteral("changes.json"),
                  R"([{"operation":"create","mode":"line","path":"a.txt","content":{"2":"caf\u00e9 \"q\"","1":"x\ty"}},
                      {"path":"d","operation":"create","mode":"folder","why":"tests"}])");
    const QStringList before = project.snapshot();
    const Result result = zozir(project, {QStringLiteral("preview"), QStringLiteral("changes.json")});
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, QStringLiteral(R"({"operation":"create","mode":"line","path":"a.txt","line":1,"content":"x\ty"})"
                                        "\n"
                                        R"({"operation":"create","mode":"line","path":"a.txt","line":2,"content":"café \"q\""})"
                                        "\n"
                                        R"({"path":"d","operation":"create","mode":"folder","why":"tests"})"
                                        "\n"));
    QCOMPARE(project.snapshot(), before);
}

void TestZozirCommand::apply_then_revert()
{
    ProjectFixture project;
    project.write(QStringLiteral("src/main.txt"), "one\ntwo\n");
    project.write(QStringLiteral("plan/changes.json"),
                  R"([{"operation":"create","mode":"folder","path":"lib"},
                      {"operation":"create","mode":"file","path":"lib/new.txt","content":"hello\n"},
                      {"operation":"create","mode":"line","path":"src/main.txt","content":{"2":"1.5"}}])");
    const Result applied = zozir(project, {QStringLiteral("apply"), QStringLiteral("plan/changes.json")});
    QCOMPARE(applied.exit_code, 0);
    QCOMPARE(applied.out, QStringLiteral("\u2713 [1/3] Created folder: lib\n"
                                         "\u2713 [2/3] Created file: lib/new.txt\n"
                                         "\u2713 [3/3] Added line: 2 to src/main.txt\n"
                                         "Execution Complete\n"
                                         "3 operations finished. Live sync is off.\n"));
    QCOMPARE(project.read(QStringLiteral("src/main.txt")), QByteArray("one\n1.5\ntwo\n"));
    QCOMPARE(project.read(QStringLiteral("lib/new.txt")), native_text("hello\n"));
    QVERIFY(project.exists(QStringLiteral(".backup/changes.bak")));

    const Result reverted = zozir(project, {QStringLiteral("revert"), QStringLiteral(".backup/changes.bak")});
    QCOMPARE(reverted.exit_code, 0);
    QCOMPARE(reverted.out, QStringLiteral("\u2713 [1/3] Removed line: 2 from src/main.txt\n"
                                          "\u2713 [2/3] Deleted file: lib/new.txt\n"
                                          "\u2713 [3/3] Deleted folder: lib\n"
                                          "Revert Complete\n"
                                          "Operations undone. Live sync is off.\n"));
    QCOMPARE(project.read(QStringLiteral("src/main.txt")), QByteArray("one\ntwo\n"));
    QVERIFY(!project.exists(QStringLiteral("lib")));
}

void TestZozirCommand::apply_stops_at_failure()
{
    ProjectFixture project;
    project.write(QStringLiteral("changes.json"),
                  R"([{"operation":"create","mode":"folder","path":"a"},
                      {"operation":"delete","mode":"file","path":"missing.txt"},
                      {"operation":"create","mode":"folder","path":"b"}])");
    const Result result = zozir(project, {QStringLiteral("apply"), QStringLiteral("changes.json")});
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.out, QStringLiteral("\u2713 [1/3] Created folder: a\n"
                                        "\u2717 [2/3] FAILED: Cannot delete file 'missing.txt': It does not exist.\n"
                                        "Execution Failed\n"
                                        "Error at operation 2.\n"));
    QVERIFY(!project.exists(QStringLiteral("b")));
    QVERIFY(project.exists(QStringLiteral(".backup/changes.bak")));
}

void TestZozirCommand::load_failures_go_to_standard_error_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("preview, empty list") << QStringLiteral("preview") << QByteArray("[]")
                                         << QStringLiteral("JSON file contains no valid operations.\n");
    QTest::newRow("apply, empty list") << QStringLiteral("apply") << QByteArray("[]")
                                       << QStringLiteral("JSON file contains no valid operations.\n");
    QTest::newRow("preview, a number beyond double")
        << QStringLiteral("preview") << QByteArray("[1e400]")
        << QStringLiteral("Invalid JSON: number overflow parsing '1e400'\n");
    QTest::newRow("revert, a number beyond double")
        << QStringLiteral("revert") << QByteArray("[1e400]") << QString();
    QTest::newRow("apply, missing file") << QStringLiteral("apply") << QByteArray()
                                         << QStringLiteral("No such file or directory: 'changes.json'\n");
}

void TestZozirCommand::load_failures_go_to_standard_error()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    ProjectFixture project;
    if (!bytes.isNull())
        project.write(QStringLiteral("changes.json"), bytes);
    const QStringList before = project.snapshot();
    const Result result = zozir(project, {command, QStringLiteral("changes.json")});
    QCOMPARE(result.exit_code, 1);
    if (command == QLatin1String("revert")) { // a revert reports on standard output, as a run does
        QVERIFY2(result.out.contains(QLatin1String("Revert Error")), qPrintable(result.out));
    } else {
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.startsWith(message), qPrintable(result.err));
        // apply adds the report for the AI, which names the load's message once more
        if (command == QLatin1String("apply"))
            QVERIFY(result.err.contains(QStringLiteral("\nError: ") + message));
        else
            QCOMPARE(result.err, message);
    }
    QCOMPARE(project.snapshot(), before);
}

void TestZozirCommand::unusable_backup_is_a_revert_error()
{
    ProjectFixture project;
    project.write(QStringLiteral(".backup/changes.bak"), "[{");
    const Result result = zozir(project, {QStringLiteral("revert"), QStringLiteral(".backup/changes.bak")});
    QCOMPARE(result.exit_code, 1);
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("Details: ")), qPrintable(result.out));
    QCOMPARE(lines.mid(1), QStringList({QStringLiteral("Revert Error"),
                                        QStringLiteral("Could not read the backup file to undo changes."), QString()}));
}

void TestZozirCommand::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList() << QStringLiteral("A command is missing.");
    QTest::newRow("unknown command") << QStringList({QStringLiteral("frob"), QStringLiteral("x.json")})
                                     << QStringLiteral("Unknown command 'frob'.");
    QTest::newRow("file missing") << QStringList({QStringLiteral("apply")}) << QStringLiteral("'apply' takes exactly one file.");
    QTest::newRow("two files") << QStringList({QStringLiteral("apply"), QStringLiteral("a"), QStringLiteral("b")})
                               << QStringLiteral("'apply' takes exactly one file.");
    QTest::newRow("unknown option") << QStringList({QStringLiteral("--force"), QStringLiteral("apply"), QStringLiteral("a")})
                                    << QStringLiteral("Unknown option 'force'.");
    QTest::newRow("a share option elsewhere")
        << QStringList({QStringLiteral("pack"), QStringLiteral("--key-file"), QStringLiteral("k.json")})
        << QStringLiteral("--key-file is only for 'share'.");
    QTest::newRow("share without a key file") << QStringList({QStringLiteral("share")})
                                              << QStringLiteral("'share' needs --key-file FILE.");
    QTest::newRow("share with a service that is not http")
        << QStringList({QStringLiteral("share"), QStringLiteral("--key-file"), QStringLiteral("k.json"),
                        QStringLiteral("--service"), QStringLiteral("ws://127.0.0.1:1")})
        << QStringLiteral("'ws://127.0.0.1:1' is not an http or https URL.");
    QTest::newRow("share outside the project")
        << QStringList({QStringLiteral("share"), QStringLiteral("--key-file"), QStringLiteral("k.json"), QStringLiteral("..")})
        << QStringLiteral("'..' is not inside the project.");
}

void TestZozirCommand::usage_errors()
{
    QFETCH(QStringList, arguments);
    ProjectFixture project;
    const Result result = zozir(project, arguments);
    QFETCH(QString, message);
    QCOMPARE(result.exit_code, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err, QStringLiteral("zozir: %1\nTry 'zozir --help' for more information.\n").arg(message));
}

void TestZozirCommand::help_and_version()
{
    ProjectFixture project;
    const Result version = zozir(project, {QStringLiteral("--version")});
    QCOMPARE(version.exit_code, 0);
    QCOMPARE(version.out, QStringLiteral("zozir 1.0.6\n"));
    const Result help = zozir(project, {QStringLiteral("--help")});
    QCOMPARE(help.exit_code, 0);
    for (const char* command : {"preview FILE", "apply FILE", "revert BACKUP", "pack [--stats] [PATH...]",
                                "share --key-file FILE [--service URL] [--allow-secrets] [--budget N] [PATH...]",
                                "ZOZIR_SERVICE_URL", "--allow-secrets", "--budget"})
        QVERIFY2(help.out.contains(QLatin1String(command)), command);
}

void TestZozirCommand::pack_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray a = "--- FILE: src/a.txt ---\n1 | one\n2 | two";
    const QByteArray b = "--- FILE: src/lib/b.txt ---\n1 | b";
    const QByteArray top = "--- FILE: top.md ---\n1 | \xc3\xa9t\xc3\xa9";
    const QByteArray gap = "\n\n\n";
    QTest::newRow("the whole project") << QStringList() << a + gap + b + gap + top;
    QTest::newRow("one file") << QStringList{QStringLiteral("src/lib/b.txt")} << b;
    QTest::newRow("a folder, given with ./ and a trailing slash") << QStringList{QStringLiteral("./src/")} << a + gap + b;
    QTest::newRow("absolute path") << QStringList{QStringLiteral("@/top.md")} << top;
    QTest::newRow("a shared path stays shared") << QStringList{QStringLiteral("src"), QStringLiteral("src/lib")}
                                                << a + gap + b;
    QTest::newRow("a partly shared folder given is shared whole")
        << QStringList{QStringLiteral("src/lib/b.txt"), QStringLiteral("src")} << a + gap + b;
    QTest::newRow("the root") << QStringList{QStringLiteral(".")} << a + gap + b + gap + top;
    QTest::newRow("only a binary file") << QStringList{QStringLiteral("logo.png")} << QByteArray();
    QTest::newRow("a file over --max-file-size")
        << QStringList{QStringLiteral("--max-file-size"), QStringLiteral("8"), QStringLiteral("src")}
        << "--- FILE: src/a.txt ---\n(File too large to share: 9 bytes, over the limit of 8 bytes)" + gap + b;
}

void TestZozirCommand::pack()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, expected);
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\r\ntwo\n");
    project.write(QStringLiteral("src/lib/b.txt"), "b");
    project.write(QStringLiteral("top.md"), "\xc3\xa9t\xc3\xa9\n");
    project.write(QStringLiteral("logo.png"), QByteArray("\x89PNG\0\0", 6));
    project.write(QStringLiteral(".backup/changes.bak"), "[]"); // never shared
    paths.replaceInStrings(QStringLiteral("@"), project.root());
    const Result result = zozir(project, QStringList{QStringLiteral("pack")} + paths);
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out_bytes, expected);
}

void TestZozirCommand::pack_usage_errors_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("message");
    QTest::newRow("outside") << QStringList{QStringLiteral("../elsewhere")}
                             << QStringLiteral("'../elsewhere' is not inside the project.");
    QTest::newRow("outside, after a good one") << QStringList{QStringLiteral("a.txt"), QStringLiteral("/")}
                                               << QStringLiteral("'/' is not inside the project.");
    QTest::newRow("missing") << QStringList{QStringLiteral("nope.txt")} << QStringLiteral("'nope.txt' does not exist.");
    QTest::newRow("the backup folder") << QStringList{QStringLiteral(".backup/")}
                                       << QStringLiteral("'.backup/' holds the backups of runs, which are never shared.");
    QTest::newRow("a size that is none") << QStringList{QStringLiteral("--max-file-size"), QStringLiteral("lots")}
                                         << QStringLiteral("'lots' is not a size such as 8M or 512K.");
}

void TestZozirCommand::pack_usage_errors()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, message);
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a");
    const Result result = zozir(project, QStringList{QStringLiteral("pack")} + paths);
    QCOMPARE(result.exit_code, 2);
    QCOMPARE(result.out, QString());
    QCOMPARE(result.err, QStringLiteral("zozir: %1\nTry 'zozir --help' for more information.\n").arg(message));
}

// One line per file, largest first; the total is the text pack prints, counted.
void TestZozirCommand::pack_stats_add_up_to_the_packed_text()
{
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\ntwo\n");
    project.write(QStringLiteral("src/big.txt"), QByteArray("caf\xc3\xa9 line\n").repeated(300));
    project.write(QStringLiteral("top.md"), "x\n");
    const Result packed = zozir(project, {QStringLiteral("pack")});
    const Result stats = zozir(project, {QStringLiteral("pack"), QStringLiteral("--stats")});
    QCOMPARE(stats.exit_code, 0);
    const QStringList lines = QString::fromUtf8(stats.out_bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[1].endsWith(QStringLiteral(" src/big.txt")));
    QVERIFY(lines[1].contains(QStringLiteral(" 300 ")));
    const QStringList total = lines[4].simplified().split(QLatin1Char(' '));
    const QLocale english(QLocale::English);
    QCOMPARE(english.toLongLong(total[0]), QString::fromUtf8(packed.out_bytes).toUcs4().size());
    QCOMPARE(english.toLongLong(total[1]), packed.out_bytes.count('\n') + 1);
    QCOMPARE(total[2], QStringLiteral("\u2248") + english.toString(TextSize::estimate_tokens(packed.out_bytes)));
    QCOMPARE(lines[4].section(QStringLiteral("total"), 1), QStringLiteral(" (1 part)"));
    QCOMPARE(zozir(project, {QStringLiteral("share"), QStringLiteral("--stats"), QStringLiteral("--key-file"), QStringLiteral("k")}).exit_code, 2);
}

// The text stays exactly what the page would get; the findings go to standard error.
// A project in the home folder holds the user's cache: what the AI read is kept there,
// and is never part of the text (nor of the next one).
void TestZozirCommand::a_cache_inside_the_project_is_never_packed()
{
    ProjectFixture project;
#ifdef Q_OS_WIN
    QSKIP("the cache is in the user's %LOCALAPPDATA% there, which no test can move into a project");
#endif
    project.write(QStringLiteral("a.txt"), "one\n");
    const auto pack = [&project](const QStringList& paths) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), project.at(QStringLiteral(".cache")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(project.root());
        process.start(QStringLiteral(ZOZIR_EXECUTABLE), QStringList{QStringLiteral("pack")} + paths);
        process.waitForFinished(30000);
        return std::pair{process.exitCode(), process.readAllStandardOutput() + process.readAllStandardError()};
    };
    QCOMPARE(pack({}).first, 0);
    QVERIFY(project.exists(QStringLiteral(".cache/vantor-zozir")));
    const auto [status, again] = pack({});
    QCOMPARE(status, 0);
    QVERIFY2(!again.contains(".cache"), again.constData());
    QVERIFY(again.contains("--- FILE: a.txt ---"));
    QCOMPARE(pack({QStringLiteral(".cache/vantor-zozir")}).first, 2);
}

void TestZozirCommand::pack_lists_secrets_on_standard_error()
{
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "key = AKIAQ3XZ7B2N5K8M4P6R\n");
    const Result result = zozir(project, {QStringLiteral("pack"), QStringLiteral("src")});
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.out_bytes, QByteArray("--- FILE: src/a.txt ---\n1 | key = AKIAQ3XZ7B2N5K8M4P6R"));
    QCOMPARE(result.err, QStringLiteral("Likely secret: src/a.txt, line 1: AWS access key id\n"));
}

// Secrets there at the start stop the command unless allowed; one that appears later
// keeps its file off the page, with a line that says so.
void TestZozirCommand::share_refuses_secrets_unless_allowed()
{
#if ZOZIR_TEST_SERVICE
    ServiceThread service;
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\n");
    project.write(QStringLiteral("src/.env"), "DEBUG=1\n");
    const QString key = key_file(project, service.add_user(QStringLiteral("tester")).toUtf8());
    const QStringList arguments{QStringLiteral("share"), QStringLiteral("--key-file"), key,
                                QStringLiteral("--service"), service.base_url(), QStringLiteral("src")};
    const Result refused = zozir(project, arguments);
    QCOMPARE(refused.exit_code, 3);
    QCOMPARE(refused.out, QString());
    QVERIFY2(refused.err.startsWith(QStringLiteral("Likely secret: src/.env, line 1: environment file\n")),
             qPrintable(refused.err));
    QVERIFY(refused.err.contains(QStringLiteral("--allow-secrets")));

    Sharing sharing;
    start_share(sharing, project, arguments.mid(1) + QStringList{QStringLiteral("--allow-secrets")});
    const QString page = service.page_path(QStringLiteral("tester"));
    HttpClient http(service.base_url());
    QTRY_VERIFY(http.get(page + QStringLiteral("/raw")).body.contains("--- FILE: src/.env ---"));
    project.write(QStringLiteral("src/b.txt"), "token = 'ghp_aB1cD2eF3gH4iJ5kL6mN7oP8qR9sT0uV1wX2'\n");
    project.write(QStringLiteral("src/a.txt"), "one\ntwo\n");
    QTRY_VERIFY(http.get(page + QStringLiteral("/raw")).body.contains("2 | two"));
    const QByteArray raw = http.get(page + QStringLiteral("/raw")).body;
    QVERIFY(!raw.contains("src/b.txt"));
    QVERIFY(!raw.contains("ghp_"));
    QTRY_VERIFY(sharing.read().contains(QStringLiteral("Left out of the live page, as it seems to hold a secret: "
                                                       "src/b.txt (line 1: GitHub token).")));
    stop_process(sharing.process, SIGTERM);
    QVERIFY(sharing.process.waitForFinished(5000));
    QCOMPARE(sharing.process.exitCode(), 0);
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// Logged in with a key file, the page shows the shared files and follows every save
// until the command is stopped.
void TestZozirCommand::share_follows_the_disk_until_terminated()
{
#if ZOZIR_TEST_SERVICE
    ServiceThread service;
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\n");
    project.write(QStringLiteral("notes.txt"), "not shared\n");
    const QString key = key_file(project, service.add_user(QStringLiteral("tester")).toUtf8());
    Sharing sharing;
    start_share(sharing, project, {QStringLiteral("--key-file"), key, QStringLiteral("--service"), service.base_url(),
                                   QStringLiteral("src")});
    // The service's private link, as the login gave it.
    const QString page = service.page_path(QStringLiteral("tester"));
    QTRY_VERIFY(sharing.read().startsWith(QStringLiteral("Live page: %1%2\n").arg(service.base_url(), page)));
    HttpClient http(service.base_url());
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | one"));

    project.write(QStringLiteral("src/a.txt"), "one\ntwo\n");
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two"));
    QVERIFY(sharing.read().contains(QStringLiteral("[WebSocket] Connection established.\n")));
    // With the last shared file gone the page says that nothing is shared.
    QVERIFY(QFile::remove(project.at(QStringLiteral("src/a.txt"))));
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray());

    stop_process(sharing.process, SIGTERM);
    QVERIFY(sharing.process.waitForFinished(5000));
    QCOMPARE(sharing.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sharing.process.exitCode(), 0);
    QVERIFY2(sharing.read().endsWith(QStringLiteral("[WebSocket] Stopping client...\n"
                                                    "[WebSocket] Connection loop terminated.\n")),
             qPrintable(sharing.out));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

void TestZozirCommand::share_login_failures_data()
{
    QTest::addColumn<QByteArray>("key_file");
    QTest::addColumn<bool>("service_up");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a key file") << QByteArray("[1, 2") << true << QStringLiteral("Login Failed: Invalid key file. (");
    QTest::newRow("an unknown key") << QByteArray(R"({"key": "nobody"})") << true << QStringLiteral("Login Failed: ");
    QTest::newRow("no service") << QByteArray(R"({"key": "k"})") << false
                                << QStringLiteral("Login Failed: Unable to connect. Please check your internet connection.");
}

void TestZozirCommand::share_login_failures()
{
#if ZOZIR_TEST_SERVICE
    QFETCH(QByteArray, key_file);
    QFETCH(bool, service_up);
    QFETCH(QString, message);
    ServiceThread service;
    const QString base = service.base_url();
    if (!service_up)
        service.stop();
    ProjectFixture project;
    project.write(QStringLiteral("key.json"), key_file);
    const Result result = zozir(project, {QStringLiteral("share"), QStringLiteral("--key-file"), QStringLiteral("key.json"),
                                          QStringLiteral("--service"), base});
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(message) && result.err.count(QLatin1Char('\n')) == 1, qPrintable(result.err));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

// Whether connected or still trying, a signal ends the command within two seconds;
// an open connection is closed with a normal closing handshake (1000).
void TestZozirCommand::share_closes_normally_on_a_signal_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("connected");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGINT") << int(SIGINT) << true;
    QTest::newRow("SIGTERM while connecting") << int(SIGTERM) << false;
}

void TestZozirCommand::share_closes_normally_on_a_signal()
{
    QFETCH(int, signal_number);
    QFETCH(bool, connected);
    FakeLiveService service;
    service.live = connected ? FakeLiveService::Live::Normal : FakeLiveService::Live::Silent;
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    Sharing sharing;
    start_share(sharing, project, {QStringLiteral("--key-file"), key_file(project, "k"), QStringLiteral("--service"),
                                   service.base_url()});
    if (connected)
        QTRY_COMPARE_WITH_TIMEOUT(service.messages(), QStringList{QStringLiteral("--- FILE: a.txt ---\n1 | a")}, 15000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(sharing.read().contains(QLatin1String("Cannot send live update")), 15000);
    QElapsedTimer clock;
    clock.start();
    stop_process(sharing.process, signal_number);
    QVERIFY(sharing.process.waitForFinished(STOP_WITHIN_MS + 3000));
    QVERIFY2(clock.elapsed() < STOP_WITHIN_MS, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(sharing.ended_normally(), qPrintable(sharing.problem()));
    // The service reads the closing frame on its own thread, maybe after the exit.
    if (connected)
        QTRY_COMPARE(service.close_code(), 1000);
}

// Stopped at random moments of connecting, sending and pausing, the command always
// ends on its own terms: no crash at exit, no thread left behind.
void TestZozirCommand::share_ends_cleanly_whenever_it_is_stopped()
{
    FakeLiveService service;
    ProjectFixture project;
    project.write(QStringLiteral("big.txt"), QByteArray(8 << 20, 'x') + '\n'); // a send that takes a while
    const QString key = key_file(project, "k");
    const FakeLiveService::Live kinds[] = {FakeLiveService::Live::Silent, FakeLiveService::Live::Stalled,
                                           FakeLiveService::Live::Dropped, FakeLiveService::Live::Normal};
    QRandomGenerator random(20261215);
    for (int run = 0; run < STOP_ROUNDS; ++run) {
        service.live = kinds[run % 4];
        Sharing sharing;
        start_share(sharing, project, {QStringLiteral("--key-file"), key, QStringLiteral("--service"), service.base_url()});
        QTRY_VERIFY(sharing.read().startsWith(QLatin1String("Live page: ")));
        QTest::qWait(int(random.bounded(400))); // the random moment itself, not a wait for something

        stop_process(sharing.process, SIGTERM);
        QVERIFY2(sharing.process.waitForFinished(STOP_WITHIN_MS + 3000), qPrintable(QString::number(run)));
        QVERIFY2(sharing.ended_normally(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(sharing.problem())));
    }
}


void TestZozirCommand::apply_reads_the_answer_on_standard_input_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("error"); // a line standard error holds
    const QByteArray block = "```json\r\n[{\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"made\"}]\r\n```\r\n";
    QTest::newRow("a chat's answer") << "Here you go:\r\n\r\n" + block + "Tell me how it went.\r\n" << 0
                                     << QStringLiteral("The answer's instruction file is kept as .backup/answer-");
    QTest::newRow("cut off") << QByteArray("Here:\n```json\n[{\"operation\":\"create\",\n") << 1
                             << QStringLiteral("The answer was cut off: its instruction file ends after line 3. Ask the AI "
                                               "to continue or to send it again.");
    QTest::newRow("several") << block + "or\n" + block << 2 << QStringLiteral("zozir: The answer holds 2 instruction files");
    QTest::newRow("none") << QByteArray("Which file do you mean?\n") << 1
                          << QStringLiteral("The answer holds no instruction file.");
}

// "-" takes the answer from standard input; a pasted answer that runs is kept, so that
// its run can be reverted by its name.
void TestZozirCommand::apply_reads_the_answer_on_standard_input()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, exit_code);
    QFETCH(QString, error);
    ProjectFixture project;
    const Result result = ProgramRun::of(QStringLiteral(ZOZIR_EXECUTABLE), {QStringLiteral("apply"), QStringLiteral("-")},
                                         project.root(), answer);
    QCOMPARE(result.exit_code, exit_code);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QCOMPARE(project.exists(QStringLiteral("made")), exit_code == 0);
    const QStringList kept = QDir(project.at(QStringLiteral(".backup"))).entryList({QStringLiteral("answer-*")}, QDir::Files);
    if (exit_code != 0) {
        QCOMPARE(kept, QStringList());
        return;
    }
    QCOMPARE(kept.size(), 2); // the instruction file and its run's backup
    const QString backup = kept.filter(QStringLiteral(".bak")).value(0);
    QVERIFY(QRegularExpression(QStringLiteral("^answer-\\d{8}-\\d{6}\\.bak$")).match(backup).hasMatch());
    QCOMPARE(zozir(project, {QStringLiteral("revert"), QStringLiteral(".backup/") + backup}).exit_code, 0);
    QVERIFY(!project.exists(QStringLiteral("made")));
}

// The report for the AI names what failed and shows the file's lines around it now,
// numbered as the page numbers them; --report writes the same to a file.
void TestZozirCommand::a_failed_line_delete_reports_the_lines_around_it()
{
    ProjectFixture project;
    QByteArray text;
    for (int line = 1; line <= 12; ++line)
        text += "line " + QByteArray::number(line) + '\n';
    project.write(QStringLiteral("src/a.txt"), text);
    const QString plan_file = plan(project, R"([{"operation":"create","mode":"folder","path":"d"},
                                                {"operation":"delete","mode":"line","path":"src/a.txt","content":[14]},
                                                {"operation":"create","mode":"folder","path":"e"}])");
    const QString report_file = project.base() + QStringLiteral("/report.txt");
    const Result result = zozir(project, {QStringLiteral("apply"), plan_file, QStringLiteral("--report"), report_file});
    QCOMPARE(result.exit_code, 1);
    const QString report = QStringLiteral(
        "Report from Vantor Zozir on plan.json:\n"
        "1 of 3 actions ran; action 2 failed and the later ones did not run.\n"
        R"(Failed action: {"operation":"delete","mode":"line","path":"src/a.txt","line":14})" "\n"
        "Error: Cannot delete line 14 from 'src/a.txt': Line number is out of range.\n"
        "src/a.txt now has 12 lines; lines 7 to 12:\n"
        "7  | line 7\n8  | line 8\n9  | line 9\n10 | line 10\n11 | line 11\n12 | line 12\n"
        "Please read the live page again before your next answer: its line numbers are the ones your next instructions "
        "must use.");
    QVERIFY2(result.err.endsWith(QStringLiteral("\n") + report + QStringLiteral("\n")), qPrintable(result.err));
    QFile written(report_file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()), report + QStringLiteral("\n"));

    // A file that holds a secret is never quoted to the AI.
    project.write(QStringLiteral(".env"), "DB_PASSWORD=Xq7vR2mK9pL4sT8w\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYzq8Lk2Mn3P\n");
    const Result secret = zozir(project, {QStringLiteral("apply"),
                                          plan(project, R"([{"operation":"delete","mode":"line","path":".env","content":[9]}])")});
    QCOMPARE(secret.exit_code, 1);
    QVERIFY2(secret.err.contains(QStringLiteral(".env seems to hold a password, key or token, or is never shared: its lines "
                                                "are not quoted here.")),
             qPrintable(secret.err));
    QVERIFY(!secret.err.contains(QLatin1String("Xq7vR2mK9pL4sT8w")) && !secret.err.contains(QLatin1String("wJalrXUtnFEMI")));
}

void TestZozirCommand::apply_carries_lines_over_from_the_packed_text_data()
{
    QTest::addColumn<QByteArray>("user");     // the file after the user's edit
    QTest::addColumn<QByteArray>("json");     // numbered against the packed file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("result");   // "": unchanged
    QTest::addColumn<QString>("said");        // a line on standard output or error
    const QByteArray top = "import os\nimport sys\ndef a():\n    return 1\n\ndef b():\n    return 2\n";
    const QByteArray replace_5 =
        R"([{"operation":"delete","mode":"line","path":"app.py","content":[5],"expect":{"5":"    return 2"}},
            {"operation":"create","mode":"line","path":"app.py","content":{"5":"    return 42"}}])";
    QTest::newRow("lines added above: moved") << top << replace_5 << QStringList() << 0
                                              << QByteArray("import os\nimport sys\ndef a():\n    return 1\n\ndef b():\n    return 42\n")
                                              << QStringLiteral("app.py: lines moved by +2 (the file changed since the AI read it at ");
    QTest::newRow("as written") << top << replace_5 << QStringList{QStringLiteral("--as-written")} << 4 << QByteArray()
                                << QStringLiteral("app.py, line 5: expected \"    return 2\", found \"\"");
    QTest::newRow("the AI's line changed: refused")
        << QByteArray("def a():\n    return 1\n\ndef b():\n    return 3\n") << replace_5 << QStringList() << 4 << QByteArray()
        << QStringLiteral("app.py: conflict: the AI changes lines that were changed since it read the file (the AI read it at ");
    QTest::newRow("as written without expectations")
        << top << QByteArray(R"([{"operation":"delete","mode":"line","path":"app.py","content":[4]}])")
        << QStringList{QStringLiteral("--as-written")} << 0
        << QByteArray("import os\nimport sys\ndef a():\n\ndef b():\n    return 2\n")
        << QStringLiteral("app.py: run as written, though its lines moved by +2 since the AI read it at ");
}

// pack prints what the AI reads: an instruction file numbered against it lands where
// the AI meant it after the user's edits, or is refused (exit status 4, nothing changed).
void TestZozirCommand::apply_carries_lines_over_from_the_packed_text()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, json);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, result);
    QFETCH(QString, said);
    ProjectFixture project;
    project.write(QStringLiteral("app.py"), "def a():\n    return 1\n\ndef b():\n    return 2\n");
    QCOMPARE(zozir(project, {QStringLiteral("pack")}).exit_code, 0);
    project.write(QStringLiteral("app.py"), user);
    const QString file = plan(project, json);
    const Result preview = zozir(project, {QStringLiteral("preview"), file});
    // preview refuses where apply (without options) would.
    QCOMPARE(preview.exit_code, status == 4 && options.isEmpty() ? 4 : 0);
    const Result applied = zozir(project, QStringList{QStringLiteral("apply"), file} + options);
    QCOMPARE(applied.exit_code, status);
    QVERIFY2((applied.out + applied.err).contains(said), qPrintable(applied.out + applied.err));
    QCOMPARE(project.read(QStringLiteral("app.py")), result.isEmpty() ? user : result);
    if (status == 4)
        QVERIFY(!project.exists(QStringLiteral(".backup")));
}

// As the AI reads the page: the text a reader fetched is the base, even when the page
// followed later saves nobody read.
void TestZozirCommand::apply_carries_lines_over_from_what_the_page_read()
{
#if ZOZIR_TEST_SERVICE
    ServiceThread service;
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "one\ntwo\nthree\n");
    const QString key = key_file(project, service.add_user(QStringLiteral("tester")).toUtf8());
    Sharing sharing;
    start_share(sharing, project, {QStringLiteral("--key-file"), key, QStringLiteral("--service"), service.base_url()});
    const QString page = service.page_path(QStringLiteral("tester"));
    HttpClient http(service.base_url());
    QTRY_COMPARE(http.get(page + QStringLiteral("/raw")).body, QByteArray("--- FILE: src/a.txt ---\n1 | one\n2 | two\n3 | three"));
    // The receipt reaches the command: wait until a run would find the base.
    const QString file = plan(project, R"([{"operation":"create","mode":"line","path":"src/a.txt","content":{"3":"2.5"}}])");
    project.write(QStringLiteral("src/a.txt"), "zero\none\ntwo\nthree\n");
    // The page follows, unread: asked of the service itself, which counts no reader then.
    QTRY_VERIFY(service.current_text(1).value_or(std::string()).find("1 | zero") != std::string::npos);
    QTRY_VERIFY(zozir(project, {QStringLiteral("preview"), file}).out.contains(QLatin1String("\"line\":4")));
    const Result applied = zozir(project, {QStringLiteral("apply"), file});
    QCOMPARE(applied.exit_code, 0);
    QCOMPARE(project.read(QStringLiteral("src/a.txt")), QByteArray("zero\none\ntwo\n2.5\nthree\n"));
    stop_process(sharing.process, SIGTERM);
    QVERIFY(sharing.process.waitForFinished(5000));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

QTEST_GUILESS_MAIN(TestZozirCommand)
#include "tst_zozir_command.moc"
