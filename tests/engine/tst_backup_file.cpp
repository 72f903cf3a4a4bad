/*
 * Checks how a backup file gets its name, which exact bytes it holds, and which errors come up
 * when it cannot be written or read. The name and read-failure tests take their cases from a data
 * slot, while the layout test writes a list, compares the bytes and reads them back. The tests
 * that touch the disk build a ProjectFixture of their own, so they can run in any order.
 */
#include "engine/backup_file.h"
#include "engine/engine_error.h"
#include "support/project_fixture.h"

#include <QTest>

class TestBackupFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test fills the table from the slot named like the test plus _data, then runs the test
    // once per row; rename both together or the rows are lost.
    void names_data();
    void names();
    void writes_exact_layout_last_action_first();
    void unwritable_folder_fails();
    void read_failures_data();
    void read_failures();
};

void TestBackupFile::names_data()
{
    QTest::addColumn<QString>("instruction_file");
    QTest::addColumn<QString>("backup");
    // The folder and the suffix go: /x/changes.json gives changes.bak, a bare name for the caller
    // to place.
    QTest::newRow("json") << QStringLiteral("/x/changes.json") << QStringLiteral("changes.bak");
    QTest::newRow("last suffix only") << QStringLiteral("changes.final.json") << QStringLiteral("changes.final.bak");
    // The dot in the folder name dir.d must not be taken for the start of a suffix.
    QTest::newRow("no suffix") << QStringLiteral("dir.d/changes") << QStringLiteral("changes.bak");
    // A leading dot belongs to the name. Treated as a suffix it would leave nothing before .bak.
    QTest::newRow("hidden name") << QStringLiteral(".changes") << QStringLiteral(".changes.bak");
}

void TestBackupFile::names()
{
    QFETCH(QString, instruction_file);
    QFETCH(QString, backup);
    QCOMPARE(BackupFile::file_name_for(instruction_file), backup);
}

void TestBackupFile::writes_exact_layout_last_action_first()
{
    ProjectFixture project;
    // The list is in the order the undo steps were collected, so the delete comes first here and
    // must come last in the file.
    ActionList reverse_actions{
        Action::from_json(json(R"({"operation":"delete","mode":"line","path":"b","line":12})")),
        Action::from_json(json(R"({"operation":"create","mode":"file","path":"a \"q\" \\ \u00e9.txt",)"
                               R"("content":"x\ny\r\t\b\f\u0001\u007f~\ud83d\ude00/"})")),
    };
    const QString file = project.at(QStringLiteral(".backup/changes.bak"));
    BackupFile::save_backup(file, reverse_actions);

    // save_backup reverses the caller's own list in place: the create passed at index 1 is now in
    // front. The index-by-index comparison after reading back relies on this.
    QCOMPARE(dump(reverse_actions.front()).left(30), QStringLiteral(R"({"operation":"create","mode":")"));
    const QByteArray expected = "[\n"
                                "    {\n"
                                "        \"operation\": \"create\",\n"
                                "        \"mode\": \"file\",\n"
                                "        \"path\": \"a \\\"q\\\" \\\\ \\u00e9.txt\",\n"
                                "        \"content\": \"x\\ny\\r\\t\\b\\f\\u0001\\u007f~\\ud83d\\ude00/\"\n"
                                "    },\n"
                                "    {\n"
                                "        \"operation\": \"delete\",\n"
                                "        \"mode\": \"line\",\n"
                                "        \"path\": \"b\",\n"
                                "        \"line\": 12\n"
                                "    }\n"
                                "]";
    QCOMPARE(project.read(QStringLiteral(".backup/changes.bak")), native_text(expected));

    // Reading it back gives the same actions, member order included.
    const ActionList read = BackupFile::read(file);
    QCOMPARE(read.size(), std::size_t(2));
    QCOMPARE(dump(read[0]), dump(reverse_actions[0]));
    QCOMPARE(dump(read[1]), dump(reverse_actions[1]));
}

void TestBackupFile::unwritable_folder_fails()
{
    ProjectFixture project;
    // A plain file holding the folder's name keeps the folder from being made.
    project.write(QStringLiteral(".backup"), "not a folder");
    ActionList reverse_actions{Action::from_json(json(R"({"operation":"delete","mode":"folder","path":"d"})"))};
    try {
        BackupFile::save_backup(project.at(QStringLiteral(".backup/changes.bak")), reverse_actions);
        QFAIL("writing into a file should fail");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), QStringLiteral("Not a directory: '.backup/changes.bak'"));
    }
    // The failed save must leave the file that stood in its way untouched.
    QCOMPARE(project.read(QStringLiteral(".backup")), QByteArray("not a folder"));
}

void TestBackupFile::read_failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message_start");
    // A null array stands for no file at all; an empty but non-null one would be written as an
    // empty file.
    QTest::newRow("missing") << QByteArray() << QStringLiteral("No such file or directory");
    QTest::newRow("not JSON") << QByteArray("[{") << QStringLiteral("Invalid JSON: ");
    QTest::newRow("an object") << QByteArray("{}") << QStringLiteral("The backup file does not hold a list of actions.");
    // 1e400 is past the largest double, about 1.8e308, and must be an error instead of turning
    // into infinity.
    QTest::newRow("a number beyond double")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","line":1e400}])") << QStringLiteral("Invalid JSON: ");
    // The depth limit has to stop this long before 47,000 levels, where a recursive parser could
    // run out of stack.
    QTest::newRow("nested 47,000 deep") << QByteArray(47000, '[') + QByteArray(47000, ']')
                                        << QStringLiteral("Invalid JSON: values are nested more than 512 levels deep.");
}

void TestBackupFile::read_failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message_start);
    ProjectFixture project;
    if (!bytes.isNull())
        project.write(QStringLiteral("changes.bak"), bytes);
    try {
        BackupFile::read(project.at(QStringLiteral("changes.bak")));
        QFAIL("reading should have failed");
    } catch (const EngineError& error) {
        // Only the start is compared, so what follows "Invalid JSON: " may be worded freely.
        QVERIFY2(error.message().startsWith(message_start), qPrintable(error.message()));
    }
}

// Runs on a QCoreApplication, so no display is needed. The moc output has to be included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBackupFile)
#include "tst_backup_file.moc"
