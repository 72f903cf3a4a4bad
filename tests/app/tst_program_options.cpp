/*
 * Checks how the command line and the environment turn into program options, in two ways: some
 * tests call the parser directly, the last starts the built executable and reads its output and
 * exit code. Table-driven tests take their rows from the matching _data function, and the test
 * body runs once for each row. The choice of project folder is tested with callbacks that count
 * how often the user would be asked.
 */
#include "app/program_options.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void command_lines_data();
    void command_lines();
    void the_project_folder();
    void the_service_address_data();
    void the_service_address();
    void usage_needs_no_display_data();
    void usage_needs_no_display();
};

// Status 0 goes with help, version and a normal start, 2 with a command line that is refused. The
// text column holds only a beginning, so a row need not know the whole message.
void TestProgramOptions::command_lines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text_starts");
    QTest::newRow("nothing") << QStringList() << false << 0 << QString();
    // "@" stands for a temporary folder, which is not created until the row runs.
    QTest::newRow("a folder") << QStringList{QStringLiteral("@")} << false << 0 << QString();
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << true << 0 << QStringLiteral("Usage: vantor-zozir [options] [PROJECT_DIR]\n");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << true << 0
                             << QStringLiteral("vantor-zozir 1.0.6\n");
    QTest::newRow("not a folder") << QStringList{QStringLiteral("@/missing")} << true << 2
                                  << QStringLiteral("vantor-zozir: '");
    QTest::newRow("two folders") << QStringList{QStringLiteral("@"), QStringLiteral("@")} << true << 2
                                 << QStringLiteral("vantor-zozir: Only one project folder can be given.\n");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << true << 2
                                    << QStringLiteral("vantor-zozir: Unknown option 'frobnicate'.\n");
    QTest::newRow("a service that is not http") << QStringList{QStringLiteral("--service"), QStringLiteral("ftp://host")}
                                                << true << 2 << QStringLiteral("vantor-zozir: 'ftp://host' is not an http");
    QTest::newRow("a file size") << QStringList{QStringLiteral("--max-file-size"), QStringLiteral("16M")} << false << 0
                                 << QString();
    // Zero is refused like text that is no number, rather than taken as "no limit".
    QTest::newRow("a file size that is none") << QStringList{QStringLiteral("--max-file-size"), QStringLiteral("0")}
                                              << true << 2 << QStringLiteral("vantor-zozir: '0' is not a size such as 8M");
}

void TestProgramOptions::command_lines()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, exits);
    QFETCH(int, status);
    QFETCH(QString, text_starts);
    QTemporaryDir dir;
    // Replaces inside each argument, so "@/missing" becomes a path in the new folder where nothing
    // exists.
    arguments.replaceInStrings(QStringLiteral("@"), dir.path());
    const ProgramOptions options = ProgramOptions::parse(QStringList{QStringLiteral("vantor-zozir")} + arguments);
    QCOMPARE(options.outcome == ProgramOptions::Outcome::Exit, exits);
    QCOMPARE(options.status, status);
    QVERIFY2(options.text.startsWith(text_starts), qPrintable(options.text));
    if (status == 2) // the error and a pointer to the help, not the whole help
        QVERIFY(options.text.endsWith(QLatin1String("\nTry 'vantor-zozir --help' for more information.\n")));
    // Sizes are in bytes: 16M is 16 << 20 = 16777216. Every other row expects the 8M default,
    // 8388608, also when the size given was refused.
    QCOMPARE(options.max_file_bytes, arguments.contains(QLatin1String("16M")) ? qint64(16) << 20 : qint64(8) << 20);
}

// A menu launcher starts programs in the home folder, which must not silently become
// the project: then the user is asked, and cancelling ends the program.
void TestProgramOptions::the_project_folder()
{
    QTemporaryDir home;
    QTemporaryDir project;
    int asked = 0;
    const auto ask = [&asked, &project] { ++asked; return project.path(); };
    const auto cancel = [&asked] { ++asked; return QString(); };

    const ProgramOptions none = ProgramOptions::parse({QStringLiteral("vantor-zozir")});
    // Started outside the home folder: the current folder is taken and the callback is not called.
    QCOMPARE(none.project_folder(project.path(), home.path(), ask), project.path());
    QCOMPARE(asked, 0);
    QCOMPARE(none.project_folder(home.path(), home.path(), ask), project.path());
    QCOMPARE(asked, 1);
    // The home folder spelt with "/." at its end must still be recognised; cancelling gives an
    // empty result.
    QCOMPARE(none.project_folder(home.path() + QStringLiteral("/."), home.path(), cancel), QString());
    QCOMPARE(asked, 2);

    const ProgramOptions given = ProgramOptions::parse({QStringLiteral("vantor-zozir"), home.path()});
    QCOMPARE(given.project_folder(project.path(), home.path(), ask), QDir::cleanPath(home.path()));
    QCOMPARE(asked, 2); // a folder given is taken as it is, the home folder too
}

void TestProgramOptions::the_service_address_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("api");
    // Asked from the code, so a change of the built-in address needs no change here.
    const QString built_in = ServiceAddress::built_in().api;
    QTest::newRow("built in") << QStringList() << QString() << built_in;
    QTest::newRow("from the environment") << QStringList() << QStringLiteral("https://zozir.example.com")
                                          << QStringLiteral("https://zozir.example.com/api");
    // The option's address has a path and a closing slash: "z/" becomes "z/api", with no doubled
    // slash. The environment is set too, to show that it loses.
    QTest::newRow("the option wins") << QStringList{QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9/z/")}
                                     << QStringLiteral("https://zozir.example.com") << QStringLiteral("http://127.0.0.1:9/z/api");
}

void TestProgramOptions::the_service_address()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QString, api);
    // The environment's value is passed in as an argument, so the expected address does not depend
    // on the machine's real environment.
    const ProgramOptions options = ProgramOptions::parse(QStringList{QStringLiteral("vantor-zozir")} + arguments, environment);
    QCOMPARE(options.outcome, ProgramOptions::Outcome::Run);
    QCOMPARE(options.service.api, api);
}

void TestProgramOptions::usage_needs_no_display_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("starts");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Usage: vantor-zozir [options] [PROJECT_DIR]\n");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("vantor-zozir 1.0.6");
    QTest::newRow("a service that is no web address")
        << QStringList{QStringLiteral("--service"), QStringLiteral("ftp://x")} << 2
        << QStringLiteral("vantor-zozir: 'ftp://x' is not an http or https URL.");
    QTest::newRow("a size that is none") << QStringList{QStringLiteral("--max-file-size"), QStringLiteral("lots")} << 2
                                         << QStringLiteral("vantor-zozir: 'lots' is not a size");
}

void TestProgramOptions::usage_needs_no_display()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, starts);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without the first two, a program on Linux that needs a display finds none. QT_QPA_PLATFORM
    // goes too, since it could select a platform plugin that works without a display and so hide
    // the need for one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VANTOR_ZOZIR_EXECUTABLE), options);
    QVERIFY(program.waitForFinished(20000));
    // An exit code means something only after a normal exit, so a crash is caught first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    // Windows' console streams end their lines with CR LF.
    const QByteArray printed =
        (status == 0 ? program.readAllStandardOutput() : program.readAllStandardError()).replace("\r\n", "\n");
    // Help and version are expected on standard output, refusals on standard error; text sent to
    // the wrong one fails here.
    QVERIFY2(QString::fromUtf8(printed).startsWith(starts), printed.constData());
}

// Creates no GUI application, so the tests themselves run without a display.
QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_program_options.moc"
