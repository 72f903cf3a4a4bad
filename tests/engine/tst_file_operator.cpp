/*
 * Runs file actions on a real temporary project and checks three results: the logged message, the
 * reverse actions compared as JSON, and the bytes or entries on disk. The table-driven tests lay
 * out a starting state, run one action through FileOperator, then run the reverse actions and
 * expect the starting state back. The failure tests expect an EngineError with an exact text and
 * an unchanged folder. The remaining tests cover what a plain byte comparison would miss: links,
 * permission bits, ownership, hard links, long names and writes that break off halfway.
 */
#include "engine/engine_error.h"
#include "engine/file_operator.h"
#include "engine/sys_io.h"
#include "support/project_fixture.h"

#include <QTest>

#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Each operation with its message and reverse action, run forth and back on a real folder.
class TestFileOperator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name: the slot with the suffix _data runs first and
    // supplies the rows. Renaming one of the two without the other leaves the test without its
    // data.
    void folder_and_file_operations_round_trip_data();
    void folder_and_file_operations_round_trip();
    void line_operations_data();
    void line_operations();
    void failures_touch_nothing_data();
    void failures_touch_nothing();
    void links_out_of_the_project_are_refused();
    void links_inside_the_project_are_followed();
    void writes_keep_permission_bits();
    void failed_write_leaves_the_original();
    void names_of_any_valid_length();
    void writes_keep_owner_and_group();
    void hard_links_stay_one_file();

private:
    // A new FileOperator is built for each call, so an action and its reverse share nothing but
    // the folder on disk. The reverse therefore has to carry whatever the undo needs.
    static FileOperator::Result run(const ProjectFixture& project, const Action& action)
    {
        return FileOperator(action, project.root()).run();
    }
    // Parsing happens inside this call, so a malformed action and a failing operation both surface
    // at the same place, and the failure rows can treat them alike.
    static FileOperator::Result run(const ProjectFixture& project, const nlohmann::ordered_json& action)
    {
        return run(project, Action::from_json(action));
    }
};

using Files = QMap<QString, QByteArray>; // relative path -> bytes; a path ending in "/" is a folder

// Lets the test table store a Files value in a column and QFETCH read it back. The alias also
// keeps the comma of the QMap type out of the macro, which would take it for two arguments.
Q_DECLARE_METATYPE(Files)

namespace {

void lay_out(const ProjectFixture& project, const Files& files)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QDir().mkpath(project.at(it.key()));
        else
            project.write(it.key(), it.value());
    }
}

} // namespace

void TestFileOperator::folder_and_file_operations_round_trip_data()
{
    QTest::addColumn<Files>("before");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("reverse");
    QTest::addColumn<QString>("changed_path");
    // A null value means that the path must be a folder, while an empty but non-null value means
    // an empty file. QByteArray() and QByteArray("") are thus not interchangeable in the rows.
    QTest::addColumn<QByteArray>("changed_bytes"); // "<missing>" when the path is gone

    // The path is normalised before use: "a//b/./" becomes "a/b" in the message and in the reverse
    // action. The parent a/ has to be laid out first, since creating a folder does not create its
    // parents.
    QTest::newRow("create folder") << Files{{QStringLiteral("a/"), {}}} << QByteArray(R"({"operation":"create","mode":"folder","path":"a//b/./"})")
                                   << QStringLiteral("Created folder: a/b")
                                   << QByteArray(R"({"operation":"delete","mode":"folder","path":"a/b"})")
                                   << QStringLiteral("a/b") << QByteArray();
    QTest::newRow("delete folder") << Files{{QStringLiteral("d/"), {}}}
                                   << QByteArray(R"({"operation":"delete","mode":"folder","path":"./d"})")
                                   << QStringLiteral("Deleted folder: d")
                                   << QByteArray(R"({"operation":"create","mode":"folder","path":"d"})")
                                   << QStringLiteral("d") << QByteArray("<missing>");
    // Without 'content' the file is created empty. The extra key "x" is tolerated and does not
    // reappear in the reverse action.
    QTest::newRow("create empty file") << Files{}
                                       << QByteArray(R"({"operation":"create","mode":"file","path":"e.txt","x":1})")
                                       << QStringLiteral("Created file: e.txt")
                                       << QByteArray(R"({"operation":"delete","mode":"file","path":"e.txt"})")
                                       << QStringLiteral("e.txt") << QByteArray("");
    QTest::newRow("create file with content")
        << Files{} << QByteArray(R"({"operation":"create","mode":"file","path":"c.txt","content":"a\nb\u00e9"})")
        << QStringLiteral("Created file: c.txt")
        << QByteArray(R"({"operation":"delete","mode":"file","path":"c.txt"})") << QStringLiteral("c.txt")
        << QByteArray("a\nb\xC3\xA9");
    QTest::newRow("delete file with CR LF and a byte-order mark")
        << Files{{QStringLiteral("f.txt"), QByteArray("\xEF\xBB\xBFone\r\ntwo\rthree")}}
        << QByteArray(R"({"operation":"delete","mode":"file","path":"f.txt"})") << QStringLiteral("Deleted file: f.txt")
        << QByteArray(R"({"operation":"create","mode":"file","path":"f.txt","content":"\ufeffone\r\ntwo\rthree"})")
        << QStringLiteral("f.txt") << QByteArray("<missing>");
}

void TestFileOperator::folder_and_file_operations_round_trip()
{
    QFETCH(Files, before);
    QFETCH(QByteArray, action);
    QFETCH(QString, message);
    QFETCH(QByteArray, reverse);
    QFETCH(QString, changed_path);
    QFETCH(QByteArray, changed_bytes);

    ProjectFixture project;
    lay_out(project, before);
    // Taken after the layout and before the action, this is the state that the undo must bring
    // back.
    const QStringList original = project.snapshot();

    const auto [logged, undo] = run(project, json(action.constData()));
    QCOMPARE(logged, message);
    QCOMPARE(undo.size(), std::size_t(1));
    // Both sides go through dump(), so spacing in the expected JSON does not matter.
    QCOMPARE(dump(undo.front()), dump(json(reverse.constData())));
    // File rows are compared in the platform's line ends, because creating a file from text
    // applies them. "<missing>" has no line break and passes through unchanged, so deleted files
    // need no branch of their own.
    if (changed_bytes.isNull())
        QVERIFY(QFileInfo(project.at(changed_path)).isDir());
    else
        QCOMPARE(project.read(changed_path), action.contains(R"("mode":"file")") ? native_text(changed_bytes) : changed_bytes);

    // The reverse is run as the Action object that came back, not parsed again from the expected
    // JSON, so the test proves that the returned value itself can be executed.
    run(project, undo.front());
    QCOMPARE(project.snapshot(), original);
}

void TestFileOperator::line_operations_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("reverse");
    QTest::addColumn<QByteArray>("after");

    // The content is pasted into the JSON unescaped. Callers must pass it already escaped, as in
    // R"(x\ny)", where the backslash and the n reach the parser as a line break.
    const auto insert = [](int line, const char* content) {
        return QByteArray(R"({"operation":"create","mode":"line","path":"f.txt","line":)") + QByteArray::number(line) +
               R"(,"content":")" + content + R"("})";
    };
    const auto remove = [](int line) {
        return QByteArray(R"({"operation":"delete","mode":"line","path":"f.txt","line":)") + QByteArray::number(line) + "}";
    };
    // Builds the expected reverse of a deleted line. A null ending leaves the key out, meaning
    // that the line takes the ending the file would give it. An empty ending is written as
    // "ending":"" and restores a line with no terminator, so the two cases must stay distinct.
    const auto restore = [](int line, const char* content, const char* ending = nullptr) {
        QByteArray action = QByteArray(R"({"operation":"create","mode":"line","path":"f.txt","line":)") +
                            QByteArray::number(line) + R"(,"content":")" + content + '"';
        if (ending)
            action += QByteArray(R"(,"ending":")") + ending + '"';
        return action + '}';
    };
    const auto list = [](const QByteArrayList& actions) { return '[' + actions.join(',') + ']'; };

    // Every row is undone byte for byte.
    QTest::newRow("insert before a line") << QByteArray("a\nb\n") << insert(2, "x") << QStringLiteral("Added line: 2 to f.txt")
                                          << list({remove(2)}) << QByteArray("a\nx\nb\n");
    // With two lines, 3 is the first free number, so the text is appended and no filler is needed.
    QTest::newRow("insert N into N-1 lines appends") << QByteArray("a\nb\n") << insert(3, "x")
                                                     << QStringLiteral("Added line: 3 to f.txt") << list({remove(3)})
                                                     << QByteArray("a\nb\nx\n");
    QTest::newRow("insert past the end adds empty lines, and the revert takes them away")
        << QByteArray("a\nb\n") << insert(5, "x") << QStringLiteral("Added line: 5 to f.txt")
        << list({remove(5), remove(4), remove(3)}) << QByteArray("a\nb\n\n\nx\n");
    QTest::newRow("insert after an unterminated last line")
        << QByteArray("a\nb") << insert(3, "x") << QStringLiteral("Added line: 3 to f.txt")
        << list({remove(3), remove(2), restore(2, "b", "")}) << QByteArray("a\nb\nx\n");
    QTest::newRow("insert past an unterminated last line")
        << QByteArray("a\nb") << insert(4, "x") << QStringLiteral("Added line: 4 to f.txt")
        << list({remove(4), remove(3), remove(2), restore(2, "b", "")}) << QByteArray("a\nb\n\nx\n");
    // The new line gets its own line end and pushes "b" down untouched, so here a single removal
    // is enough to undo it.
    QTest::newRow("insert before an unterminated last line")
        << QByteArray("a\nb") << insert(2, "x") << QStringLiteral("Added line: 2 to f.txt") << list({remove(2)})
        << QByteArray("a\nx\nb");
    // A file with no line end of its own takes the platform's: CR LF on Windows.
    QTest::newRow("insert into an empty file") << QByteArray("") << insert(1, "x") << QStringLiteral("Added line: 1 to f.txt")
                                               << list({remove(1)}) << native_text("x\n");
    // The lone CR inside the file is left alone; an edit must not unify the line ends of lines it
    // does not touch.
    QTest::newRow("a CR LF file keeps its line ends; the new line takes them")
        << QByteArray("a\r\nb\rc\r\n") << insert(2, "x") << QStringLiteral("Added line: 2 to f.txt") << list({remove(2)})
        << QByteArray("a\r\nx\r\nb\rc\r\n");
    // The text holds an LF and a CR LF, and both become the file's CR LF. The message names the
    // first line number although three lines were added, so the reverse list is the place that
    // shows how many.
    QTest::newRow("line breaks in the text take the file's ending, and each line is undone")
        << QByteArray("a\r\n") << insert(1, R"(x\ny\r\nz)") << QStringLiteral("Added line: 1 to f.txt")
        << list({remove(3), remove(2), remove(1)}) << QByteArray("x\r\ny\r\nz\r\na\r\n");
    QTest::newRow("lines undone from the first when an empty LF line follows (a lone CR must not meet it)")
        << QByteArray("a\rb\n\n") << insert(3, R"(x\ny)") << QStringLiteral("Added line: 3 to f.txt")
        << list({remove(3), remove(3)}) << QByteArray("a\rb\nx\ry\r\n\n");
    QTest::newRow("byte-order mark stays in front") << QByteArray("\xEF\xBB\xBF" "a\n") << insert(1, "x")
                                                    << QStringLiteral("Added line: 1 to f.txt") << list({remove(1)})
                                                    << QByteArray("\xEF\xBB\xBFx\na\n");
    // The emptied file would take the platform's ending: on Windows the LF is kept in the reverse.
#ifdef Q_OS_WIN
    QTest::newRow("delete the only line") << QByteArray("a\n") << remove(1) << QStringLiteral("Removed line: 1 from f.txt")
                                          << list({restore(1, "a", R"(\n)")}) << QByteArray("");
#else
    QTest::newRow("delete the only line") << QByteArray("a\n") << remove(1) << QStringLiteral("Removed line: 1 from f.txt")
                                          << list({restore(1, "a")}) << QByteArray("");
#endif
    QTest::newRow("delete an unterminated last line") << QByteArray("a\nb") << remove(2) << QStringLiteral("Removed line: 2 from f.txt")
                                                      << list({restore(2, "b", "")}) << QByteArray("a\n");
    // An emptied file holds no trace of how its line ended, so the missing terminator has to be
    // recorded in the reverse.
    QTest::newRow("delete the only, unterminated line") << QByteArray("a") << remove(1) << QStringLiteral("Removed line: 1 from f.txt")
                                                        << list({restore(1, "a", "")}) << QByteArray("");
    QTest::newRow("delete first line after a byte-order mark")
        << QByteArray("\xEF\xBB\xBF" "a\nb\n") << remove(1) << QStringLiteral("Removed line: 1 from f.txt") << list({restore(1, "a")})
        << QByteArray("\xEF\xBB\xBF" "b\n");
    QTest::newRow("a line ended by another terminator keeps it")
        << QByteArray("a\x0b" "b\xE2\x80\xA8" "c\n") << remove(2) << QStringLiteral("Removed line: 2 from f.txt")
        << list({restore(2, "b", R"(\u2028)")}) << QByteArray("a\x0b" "c\n");
    // After the removal just "b\n" is left, from which the VT could not be worked out again.
    QTest::newRow("a line ended by VT") << QByteArray("a\x0b" "b\n") << remove(1) << QStringLiteral("Removed line: 1 from f.txt")
                                        << list({restore(1, "a", R"(\u000b)")}) << QByteArray("b\n");
    // The CR LF of the removed line equals what the remaining file gives to new lines, so the
    // reverse leaves the ending out.
    QTest::newRow("a CR LF line in a CR LF file") << QByteArray("a\r\nb\r\n") << remove(1)
                                                  << QStringLiteral("Removed line: 1 from f.txt") << list({restore(1, "a")})
                                                  << QByteArray("b\r\n");
    QTest::newRow("an empty line after a lone CR takes CR LF, not to run into it")
        << QByteArray("a\u2028\r\x0b") << insert(3, "") << QStringLiteral("Added line: 3 to f.txt")
        << list({remove(3)}) << QByteArray("a\u2028\r\r\n\x0b");
    QTest::newRow("a new line ending in a lone CR before an empty LF line")
        << QByteArray("a\rb\n\n") << insert(3, "x") << QStringLiteral("Added line: 3 to f.txt") << list({remove(3)})
        << QByteArray("a\rb\nx\r\n\n");
    // Once "b" is gone the file is purely CR LF, and a plain restore would give "b" that ending.
    // The reverse therefore names the LF.
    QTest::newRow("an LF line among CR LF lines") << QByteArray("a\r\nb\nc\r\n") << remove(2)
                                                  << QStringLiteral("Removed line: 2 from f.txt") << list({restore(2, "b", R"(\n)")})
                                                  << QByteArray("a\r\nc\r\n");
}

void TestFileOperator::line_operations()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, action);
    QFETCH(QString, message);
    QFETCH(QByteArray, reverse);
    QFETCH(QByteArray, after);

    ProjectFixture project;
    project.write(QStringLiteral("f.txt"), before);
    const auto [logged, undo] = run(project, json(action.constData()));
    QCOMPARE(logged, message);
    // The whole list is compared, so the number and the order of the steps are part of what is
    // checked.
    QCOMPARE(dump(to_json(undo)), dump(json(reverse.constData())));
    QCOMPARE(project.read(QStringLiteral("f.txt")), after);
    // Each step's line numbers refer to the file as the previous step left it, so the list must be
    // run from front to back.
    for (const Action& step : undo)
        run(project, step);
    QCOMPARE(project.read(QStringLiteral("f.txt")), before);
}

void TestFileOperator::failures_touch_nothing_data()
{
    QTest::addColumn<Files>("before");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QString>("message");

    // The two lines set the bounds for the range rows below: deleting accepts 1 and 2, while
    // inserting also accepts 3 and beyond.
    const Files file{{QStringLiteral("a.txt"), QByteArray("one\ntwo\n")}};
    const Files folder_with_file{{QStringLiteral("d/x.txt"), QByteArray("x")}};

    QTest::newRow("create folder over a file") << file << QByteArray(R"({"operation":"create","mode":"folder","path":"a.txt"})")
                                               << QStringLiteral("Cannot create folder 'a.txt': It already exists.");
    // Parents are not created on the way. Creating them silently would leave a folder behind that
    // the single reverse action does not remove.
    QTest::newRow("create folder without parent") << Files{} << QByteArray(R"({"operation":"create","mode":"folder","path":"a/b"})")
                                                  << QStringLiteral("No such file or directory: 'a/b'");
    QTest::newRow("create folder below a file") << file << QByteArray(R"({"operation":"create","mode":"folder","path":"a.txt/b"})")
                                                << QStringLiteral("Not a directory: 'a.txt/b'");
    QTest::newRow("delete missing folder") << Files{} << QByteArray(R"({"operation":"delete","mode":"folder","path":"d"})")
                                           << QStringLiteral("Cannot delete folder 'd': It does not exist.");
    QTest::newRow("delete folder with a file") << folder_with_file
                                               << QByteArray(R"({"operation":"delete","mode":"folder","path":"d"})")
                                               << QStringLiteral("Cannot delete folder 'd': It is not empty.");
    // A file under a folder action gets the same text as a folder with entries.
    QTest::newRow("delete folder that is a file") << file << QByteArray(R"({"operation":"delete","mode":"folder","path":"a.txt"})")
                                                  << QStringLiteral("Cannot delete folder 'a.txt': It is not empty.");
    QTest::newRow("create existing file") << file << QByteArray(R"({"operation":"create","mode":"file","path":"a.txt","content":"z"})")
                                          << QStringLiteral("Cannot create file 'a.txt': It already exists.");
    QTest::newRow("create file without folder") << Files{} << QByteArray(R"({"operation":"create","mode":"file","path":"n/a.txt","content":"z"})")
                                                << QStringLiteral("No such file or directory: 'n/a.txt'");
    QTest::newRow("create file with non-text content") << Files{} << QByteArray(R"({"operation":"create","mode":"file","path":"a.txt","content":5})")
                                                       << QStringLiteral("Invalid action: the 'content' for 'a.txt' is not a text.");
    QTest::newRow("delete missing file") << Files{} << QByteArray(R"({"operation":"delete","mode":"file","path":"a.txt"})")
                                         << QStringLiteral("Cannot delete file 'a.txt': It does not exist.");
    // Deleting has to read the text for its reverse, so a file that cannot be expressed as text is
    // refused before it is removed. The position counts from 0: "ok" fills 0 and 1, and the bad
    // byte is at 2.
    QTest::newRow("delete file that is not UTF-8") << Files{{QStringLiteral("bad.txt"), QByteArray("ok\xff")}}
                                                   << QByteArray(R"({"operation":"delete","mode":"file","path":"bad.txt"})")
                                                   << QStringLiteral("Cannot read 'bad.txt' as UTF-8 text: invalid byte 0xff at position 2.");
    QTest::newRow("delete file that is a folder") << folder_with_file << QByteArray(R"({"operation":"delete","mode":"file","path":"d"})")
                                                  << QStringLiteral("Is a directory: 'd'");
    QTest::newRow("add line to missing file") << Files{} << QByteArray(R"({"operation":"create","mode":"line","path":"a.txt","line":1,"content":"x"})")
                                              << QStringLiteral("Cannot add line to 'a.txt': File not found.");
    QTest::newRow("delete line from missing file") << Files{} << QByteArray(R"({"operation":"delete","mode":"line","path":"a.txt","line":0})")
                                                   << QStringLiteral("Cannot delete line from 'a.txt': File not found.");
    // The lines are "a\r", "b\n" and "\n". Taking out the second would leave "a\r\n", which is one
    // line and not two, so the deletion is refused.
    QTest::newRow("delete a line between a lone CR and an empty LF line")
        << Files{{QStringLiteral("a.txt"), QByteArray("a\rb\n\n")}}
        << QByteArray(R"({"operation":"delete","mode":"line","path":"a.txt","line":2})")
        << QStringLiteral("Cannot delete line 2 from 'a.txt': the lines around it would run together.");
    QTest::newRow("delete line 0") << file << QByteArray(R"({"operation":"delete","mode":"line","path":"a.txt","line":0})")
                                   << QStringLiteral("Cannot delete line 0 from 'a.txt': Line number is out of range.");
    QTest::newRow("delete line N of N-1 lines") << file << QByteArray(R"({"operation":"delete","mode":"line","path":"a.txt","line":3})")
                                                << QStringLiteral("Cannot delete line 3 from 'a.txt': Line number is out of range.");
    QTest::newRow("add line 0") << file << QByteArray(R"({"operation":"create","mode":"line","path":"a.txt","line":0,"content":"x"})")
                                << QStringLiteral("Cannot add line 0 to 'a.txt': Line numbers start at 1.");
    QTest::newRow("add line -4") << file << QByteArray(R"({"operation":"create","mode":"line","path":"a.txt","line":-4,"content":"x"})")
                                 << QStringLiteral("Cannot add line -4 to 'a.txt': Line numbers start at 1.");
    QTest::newRow("add a line far past the end")
        << file << QByteArray(R"({"operation":"create","mode":"line","path":"a.txt","line":100004,"content":"x"})")
        << QStringLiteral("Cannot add line 100004 to 'a.txt': the run would add more than 100000 empty lines to reach it.");
    QTest::newRow("line given as text") << file << QByteArray(R"({"operation":"delete","mode":"line","path":"a.txt","line":"1"})")
                                        << QStringLiteral("Invalid action: the line action on 'a.txt' has no whole 'line' number.");
    QTest::newRow("no operation") << file << QByteArray(R"({"mode":"file","path":"a.txt"})")
                                  << QStringLiteral("Invalid action: it has no 'operation'.");
    QTest::newRow("path not a text") << file << QByteArray(R"({"operation":"delete","mode":"file","path":["a.txt"]})")
                                     << QStringLiteral("Invalid action: its 'path' is not a text.");
    QTest::newRow("not an object") << file << QByteArray(R"(["delete","file","a.txt"])")
                                   << QStringLiteral("Invalid action: it is not a JSON object.");
    QTest::newRow("unknown pair") << file << QByteArray(R"({"operation":"move","mode":"file","path":"a.txt"})")
                                  << QStringLiteral("Unknown operation 'move' for mode 'file' on 'a.txt'.");
    QTest::newRow("absolute path") << file << QByteArray(R"({"operation":"delete","mode":"file","path":"/etc/hostname"})")
                                   << QStringLiteral("Path '/etc/hostname' leads outside the project folder.");
    QTest::newRow("climbs above the root") << file << QByteArray(R"({"operation":"create","mode":"folder","path":"../evil"})")
                                           << QStringLiteral("Path '../evil' leads outside the project folder.");
    // Going down into d and up twice ends one level above the root, so a check of the first path
    // component is not enough. The message repeats the path as it was given.
    QTest::newRow("climbs above the root later") << file << QByteArray(R"({"operation":"create","mode":"folder","path":"d/../../evil"})")
                                                 << QStringLiteral("Path 'd/../../evil' leads outside the project folder.");
    // "./" normalises to ".", which is inside the project but would remove the root that other
    // paths are resolved against.
    QTest::newRow("the root itself") << Files{} << QByteArray(R"({"operation":"delete","mode":"folder","path":"./"})")
                                     << QStringLiteral("Path '.' is the project folder itself.");
}

void TestFileOperator::failures_touch_nothing()
{
    QFETCH(Files, before);
    QFETCH(QByteArray, action);
    QFETCH(QString, message);

    ProjectFixture project;
    lay_out(project, before);
    const QStringList original = project.snapshot();
    // The project root lies directly inside base(), so an action that climbed out with "../evil"
    // would show up as a new entry in this listing.
    const QStringList around = QDir(project.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    try {
        run(project, json(action.constData()));
        // Reached just when run() returns normally. An exception of another type is not caught
        // below, so failing with the wrong kind of error does not pass either.
        QFAIL("the action should have failed");
    } catch (const EngineError& error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(project.snapshot(), original);
    QCOMPARE(QDir(project.base()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), around);
}

void TestFileOperator::links_out_of_the_project_are_refused()
{
    NEEDS_LINKS();
    ProjectFixture project;
    const QString outside = project.base() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    make_link(outside, project.at(QStringLiteral("out")));
    project.write(QStringLiteral("../outside/secret.txt"), "secret\n");
    make_link(outside + QStringLiteral("/secret.txt"), project.at(QStringLiteral("secret.txt")));
    // The target does not exist, so the link has to be judged by where it points; writing through
    // it would create none.txt outside.
    make_link(QStringLiteral("../outside/none.txt"), project.at(QStringLiteral("dangling.txt")));
    const QStringList outside_before = QDir(outside).entryList(QDir::Files);

    // The actions leave the project in different ways: through a linked parent folder, through a
    // link that is the file itself, and through a link with no target. Creating, editing and
    // deleting are all tried.
    const char* actions[] = {
        R"({"operation":"create","mode":"file","path":"out/new.txt","content":"x"})",
        R"({"operation":"create","mode":"folder","path":"out/sub"})",
        R"({"operation":"create","mode":"line","path":"secret.txt","line":1,"content":"x"})",
        R"({"operation":"delete","mode":"line","path":"secret.txt","line":1})",
        R"({"operation":"delete","mode":"file","path":"out/secret.txt"})",
        R"({"operation":"create","mode":"line","path":"dangling.txt","line":1,"content":"x"})",
    };
    for (const char* action : actions) {
        try {
            run(project, json(action));
            QFAIL(action);
        } catch (const EngineError& error) {
            // The path in the message differs from action to action, so the common tail is
            // compared.
            QVERIFY2(error.message().endsWith(QLatin1String("' leads outside the project folder.")), qPrintable(error.message()));
        }
    }
    // A new.txt or none.txt created through one of the links would appear here.
    QCOMPARE(QDir(outside).entryList(QDir::Files), outside_before);
    QCOMPARE(project.read(QStringLiteral("../outside/secret.txt")), QByteArray("secret\n"));
    // The link must still be a link: replacing it with a plain file would spare the outside file
    // but alter the project.
    QVERIFY(QFileInfo(project.at(QStringLiteral("secret.txt"))).isSymLink());
}

void TestFileOperator::links_inside_the_project_are_followed()
{
    NEEDS_LINKS();
    ProjectFixture project;
    project.write(QStringLiteral("real/a.txt"), "a\n");
    // A relative link target is resolved from the folder that holds the link, so "real" here means
    // the project's own real/.
    make_link(QStringLiteral("real"), project.at(QStringLiteral("alias")));
    make_link(QStringLiteral("real/a.txt"), project.at(QStringLiteral("link.txt")));

    run(project, json(R"({"operation":"create","mode":"line","path":"link.txt","line":1,"content":"x"})"));
    run(project, json(R"({"operation":"create","mode":"file","path":"alias/b.txt","content":"b"})"));
    QCOMPARE(project.read(QStringLiteral("real/a.txt")), QByteArray("x\na\n"));
    QCOMPARE(project.read(QStringLiteral("real/b.txt")), QByteArray("b"));
    // Renaming a finished temporary file onto link.txt itself would replace the link and leave
    // real/a.txt old. The write has to go to the resolved target.
    QVERIFY(QFileInfo(project.at(QStringLiteral("link.txt"))).isSymLink());

    // Deleting a link removes the link; its reverse brings the text back as a plain file.
    const auto [message, reverse] = run(project, json(R"({"operation":"delete","mode":"file","path":"link.txt"})"));
    QCOMPARE(dump(reverse.front()), QStringLiteral(R"({"operation":"create","mode":"file","path":"link.txt","content":"x\na\n"})"));
    QVERIFY(!project.exists(QStringLiteral("link.txt")));
    // The text in the reverse was read through the link, yet the deletion must not reach the file
    // behind it.
    QCOMPARE(project.read(QStringLiteral("real/a.txt")), QByteArray("x\na\n"));
}

void TestFileOperator::writes_keep_permission_bits()
{
#ifdef Q_OS_WIN
    QSKIP("files on Windows have no POSIX permission bits");
#else
    ProjectFixture project;
    project.write(QStringLiteral("run.sh"), "echo hi\n");
    ::chmod(QFile::encodeName(project.at(QStringLiteral("run.sh"))).constData(), 0751);
    // 0751 is not what a newly created file gets by default, so a rewrite that forgot to carry the
    // mode over would be noticed.
    run(project, json(R"({"operation":"create","mode":"line","path":"run.sh","line":1,"content":"#!/bin/sh"})"));
    QCOMPARE(project.read(QStringLiteral("run.sh")), QByteArray("#!/bin/sh\necho hi\n"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(project.at(QStringLiteral("run.sh"))).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission bits
    // together with set-user-ID, set-group-ID and sticky.
    QCOMPARE(info.st_mode & 07777, mode_t(0751));
    // Hidden entries are included so that a leftover temporary file with a leading dot would be
    // found.
    QCOMPARE(QDir(project.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("run.sh")});
#endif
}

// A write that can't complete (here: the file size limit stands in for a full disk)
// fails the action with the system's message and leaves the file as it was.
void TestFileOperator::failed_write_leaves_the_original()
{
    NEEDS_FILE_SIZE_LIMIT();
    ProjectFixture project;
    const QByteArray original("small\n");
    project.write(QStringLiteral("a.txt"), original);
    // At 4096 bytes the line passes the 1024-byte limit by itself, while the original six bytes
    // stay well below it.
    const QByteArray long_line(4096, 'x');

    QString message;
    // The message is carried out of the callback and compared afterwards, because a failing
    // QCOMPARE would return from the lambda and not from the test. If nothing is thrown, it stays
    // empty and the comparison below fails.
    with_file_size_limit(1024, [&] {
        try {
            nlohmann::ordered_json action = json(R"({"operation":"create","mode":"line","path":"a.txt","line":1})");
            action["content"] = long_line.toStdString();
            run(project, action);
        } catch (const EngineError& error) {
            message = error.message();
        }
    });

    QCOMPARE(message, QStringLiteral("File too large: 'a.txt'"));
    QCOMPARE(project.read(QStringLiteral("a.txt")), original);
    // The partly written temporary file must be gone too, not just the original kept.
    QCOMPARE(QDir(project.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a.txt")});
}

// A temporary file's name must fit wherever the file's own name fits: 255 bytes.
void TestFileOperator::names_of_any_valid_length()
{
    // The name is plain ASCII, so its length in characters equals its length in bytes. At 255
    // nothing can be appended, so a temporary name made by adding a suffix to the full name would
    // be rejected.
    for (int length : {1, 241, 242, 255}) {
        ProjectFixture project;
        const QString name(length, QLatin1Char('n'));
        nlohmann::ordered_json create = json(R"({"operation":"create","mode":"file"})");
        create["path"] = name.toStdString();
        create["content"] = "text\n";
        run(project, create);
        QCOMPARE(project.read(name), native_text("text\n"));
        // Editing the existing file goes through the rewriting path, which the creation above need
        // not do. Deleting and recreating then completes the round with the same name.
        nlohmann::ordered_json line = json(R"({"operation":"create","mode":"line","line":1,"content":"first"})");
        line["path"] = name.toStdString();
        run(project, line);
        nlohmann::ordered_json remove = json(R"({"operation":"delete","mode":"file"})");
        remove["path"] = name.toStdString();
        const auto [message, undo] = run(project, remove);
        run(project, undo.front());
        QCOMPARE(project.read(name), native_text("first\ntext\n"));
        // A single entry proves that no temporary file remained after the four actions. The
        // project is new for each length, so nothing from an earlier round is counted.
        QCOMPARE(project.snapshot().size(), 1);
    }
}

void TestFileOperator::writes_keep_owner_and_group()
{
#ifdef Q_OS_WIN
    QSKIP("files on Windows have no POSIX owner and group");
#else
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another owner");
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    const QByteArray file = QFile::encodeName(project.at(QStringLiteral("a.txt")));
    // The two ids differ from each other and from root's 0. A replacement file created by this
    // process would belong to root, so the old owner and group must be given back explicitly.
    QCOMPARE(::chown(file.constData(), 4321, 8765), 0);
    run(project, json(R"({"operation":"create","mode":"line","path":"a.txt","line":1,"content":"x"})"));
    struct stat info {};
    QCOMPARE(::stat(file.constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(4321));
    QCOMPARE(info.st_gid, gid_t(8765));
    QCOMPARE(project.read(QStringLiteral("a.txt")), QByteArray("x\na\n"));
#endif
}

// A file with several names is written in place, so that every name sees the edit.
void TestFileOperator::hard_links_stay_one_file()
{
    ProjectFixture project;
    project.write(QStringLiteral("a.txt"), "a\n");
    const QByteArray first = sys::encode(project.at(QStringLiteral("a.txt")));
    const QByteArray second = sys::encode(project.at(QStringLiteral("b.txt")));
#ifdef Q_OS_WIN
    QVERIFY(::CreateHardLinkW(reinterpret_cast<LPCWSTR>(project.at(QStringLiteral("b.txt")).utf16()),
                              reinterpret_cast<LPCWSTR>(project.at(QStringLiteral("a.txt")).utf16()), nullptr));
#else
    QCOMPARE(::link(first.constData(), second.constData()), 0);
#endif
    sys::Stat before {};
    sys::stat(first.constData(), &before);

    // The edit goes in by one name and is read by the other. Replacing a.txt with a new file would
    // leave b.txt showing the old "a\n".
    const auto [message, undo] = run(project, json(R"({"operation":"create","mode":"line","path":"a.txt","line":2,"content":"x"})"));
    QCOMPARE(project.read(QStringLiteral("b.txt")), QByteArray("a\nx\n"));
    sys::Stat after {};
    sys::stat(second.constData(), &after);
    // The first name was examined before the edit and the second after it. The same inode and a
    // link count of 2 mean that both names still lead to one file.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(unsigned(after.st_nlink), 2u);
    // The undo is a write as well and must keep the names joined in the same way.
    run(project, undo.front());
    QCOMPARE(project.read(QStringLiteral("b.txt")), QByteArray("a\n"));
    QCOMPARE(QDir(project.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// The tests need no window system, so this main function creates a core application without one.
// The .moc file is included at the end because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestFileOperator)
#include "tst_file_operator.moc"
