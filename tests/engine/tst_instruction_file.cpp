/*
 * Checks the way from instruction JSON to a flat list of actions, in two layers.
 * expand_instructions is tested on parsed JSON for order, copied members, malformed values and
 * ignored instructions; load_instruction_file is tested on real files for encoding, syntax,
 * nesting and size limits. Results are compared as dumped text, so the order of members counts as
 * well as their values. An instruction can end in three ways that must stay apart: it makes
 * actions, it is skipped without failing, or it throws an EngineError.
 */
#include "engine/engine_error.h"
#include "engine/instruction_file.h"
#include "support/project_fixture.h"

#include <QTest>

class TestInstructionFile : public QObject
{
    Q_OBJECT

private slots:
    void expands_in_order_data();
    void expands_in_order();
    void malformed_instructions_fail_data();
    void malformed_instructions_fail();
    void ignored_instructions_are_named_data();
    void ignored_instructions_are_named();
    void load_failures_data();
    void load_failures();
    void loads_file_in_order();
    void large_path_lists_expand();
};

namespace {

// Wraps inner in the given number of arrays: nested(2) gives [["a"]]. The brackets are made as two
// runs of bytes, so building even a very deep value needs no recursion here.
QByteArray nested(int levels, const QByteArray& inner = "\"a\"")
{
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

// Builds a JSON list of distinct paths: many_paths(3) gives ["p0","p1","p2"], and a count of 0
// gives []. The prefix goes in unescaped, so it must not hold quotes or backslashes.
QByteArray many_paths(int count, const QByteArray& prefix = "p")
{
    QByteArray list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? ",\"" : "\"") + prefix + QByteArray::number(i) + '"';
    return list + ']';
}

// Parses into ordered_json because the plain json type would sort the members by name and hide
// their order in the file. The dumps are joined by line breaks, and no actions give an empty
// string.
QString expand_to_text(const char* instructions)
{
    QStringList lines;
    for (const Action& action : expand_instructions(nlohmann::ordered_json::parse(instructions)))
        lines.append(dump(action));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void TestInstructionFile::expands_in_order_data()
{
    QTest::addColumn<QByteArray>("instructions");
    QTest::addColumn<QString>("actions");

    // The list is replaced by a single path at the same place among the members. The unknown
    // member "note" is copied into both actions.
    QTest::newRow("file create: one action per path, extra members kept in place")
        << QByteArray(R"([{"operation":"create","mode":"file","path":["a.txt","b/c.txt"],"note":7,"content":"x"}])")
        << QStringLiteral(R"({"operation":"create","mode":"file","path":"a.txt","note":7,"content":"x"})"
                          "\n"
                          R"({"operation":"create","mode":"file","path":"b/c.txt","note":7,"content":"x"})");
    QTest::newRow("member order of the instruction is kept")
        << QByteArray(R"([{"path":"d","mode":"folder","operation":"create"}])")
        << QStringLiteral(R"({"path":"d","mode":"folder","operation":"create"})");
    // The parser settles repeats before expansion sees them, so "a" is gone and only the folder
    // "b" is deleted.
    QTest::newRow("a repeated member counts with its last value")
        << QByteArray(R"([{"operation":"delete","mode":"folder","path":"a","path":"b"}])")
        << QStringLiteral(R"({"operation":"delete","mode":"folder","path":"b"})");
    // Sorted as text, "10" would come before "2"; as numbers the order is 2, then 10. Unlike a
    // file action, a line action drops an extra member such as "x".
    QTest::newRow("line create ascending by number value")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"f","content":{"10":"ten","2":"two"},"x":1}])")
        << QStringLiteral(R"({"operation":"create","mode":"line","path":"f","line":2,"content":"two"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"f","line":10,"content":"ten"})");
    QTest::newRow("line create equal numbers keep file order")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"f","content":{"2":"first","02":"second"}}])")
        << QStringLiteral(R"({"operation":"create","mode":"line","path":"f","line":2,"content":"first"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"f","line":2,"content":"second"})");
    // The second "2" overwrites the text "a" with "c" but stays in first position. "02" is a
    // separate member, so the result is c, then b.
    QTest::newRow("a repeated line keeps its first place and its last text")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"f","content":{"2":"a","02":"b","2":"c"}}])")
        << QStringLiteral(R"({"operation":"create","mode":"line","path":"f","line":2,"content":"c"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"f","line":2,"content":"b"})");
    // Reading " +3 " gives 3 and "-1" gives -1, which sorts first. Expansion checks only that the
    // name is a whole number, not that such a line can exist.
    QTest::newRow("line numbers with sign and white space; below 1 passes")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"f","content":{" +3 ":"a","-1":"b"}}])")
        << QStringLiteral(R"({"operation":"create","mode":"line","path":"f","line":-1,"content":"b"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"f","line":3,"content":"a"})");
    // The numbers 3, "10" and 1 become 10, 3, 1, since removing a later line first leaves the
    // numbers of earlier lines unchanged. The order starts anew for the second path. Members come
    // out in a fixed order, with operation first although the instruction begins with mode.
    QTest::newRow("line delete per path, numbers descending")
        << QByteArray(R"([{"mode":"line","operation":"delete","path":["a.txt","b.txt"],"content":[3,"10",1]}])")
        << QStringLiteral(R"({"operation":"delete","mode":"line","path":"a.txt","line":10})"
                          "\n"
                          R"({"operation":"delete","mode":"line","path":"a.txt","line":3})"
                          "\n"
                          R"({"operation":"delete","mode":"line","path":"a.txt","line":1})"
                          "\n"
                          R"({"operation":"delete","mode":"line","path":"b.txt","line":10})"
                          "\n"
                          R"({"operation":"delete","mode":"line","path":"b.txt","line":3})"
                          "\n"
                          R"({"operation":"delete","mode":"line","path":"b.txt","line":1})");
    // Seven instructions go in and only the last makes an action. The second has no mode but does
    // not fail, because its path list is empty; the same gap beside a real path is an error in the
    // malformed table.
    QTest::newRow("instructions without path, empty path lists and unknown kinds emit nothing")
        << QByteArray(R"([{"operation":"create","mode":"file"},
                          {"operation":"create","path":[]},
                          {"operation":"rename","mode":"line","path":"f","content":{"1":"x"}},
                          {"operation":"create","mode":"symlink","path":"f"},
                          {"operation":"create","mode":"line","path":"f"},
                          {"operation":"delete","mode":"line","path":"f"},
                          {"operation":"create","mode":"folder","path":"kept"}])")
        << QStringLiteral(R"({"operation":"create","mode":"folder","path":"kept"})");
    // Two paths with two lines make four actions, and x is finished before y begins. The delete of
    // z comes last because its instruction does.
    QTest::newRow("order by instruction, then path, then line")
        << QByteArray(R"([{"operation":"create","mode":"line","path":["x","y"],"content":{"2":"b","1":"a"}},
                          {"operation":"delete","mode":"file","path":"z"}])")
        << QStringLiteral(R"({"operation":"create","mode":"line","path":"x","line":1,"content":"a"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"x","line":2,"content":"b"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"y","line":1,"content":"a"})"
                          "\n"
                          R"({"operation":"create","mode":"line","path":"y","line":2,"content":"b"})"
                          "\n"
                          R"({"operation":"delete","mode":"file","path":"z"})");
    // File actions are passed on with their operation as it stands, while a line instruction with
    // an unknown operation is dropped.
    QTest::newRow("an unknown operation on a file passes expansion")
        << QByteArray(R"([{"operation":"move","mode":"file","path":"a"}])")
        << QStringLiteral(R"({"operation":"move","mode":"file","path":"a"})");
}

void TestInstructionFile::expands_in_order()
{
    QFETCH(QByteArray, instructions);
    QFETCH(QString, actions);
    QCOMPARE(expand_to_text(instructions.constData()), actions);
}

void TestInstructionFile::malformed_instructions_fail_data()
{
    QTest::addColumn<QByteArray>("instructions");

    QTest::newRow("top level is an object") << QByteArray(R"({"operation":"create","mode":"file","path":"a"})");
    // The first element is valid, so this shows that one bad element fails the whole expansion and
    // the good ones are not returned.
    QTest::newRow("element is not an object") << QByteArray(R"([{"operation":"create","mode":"folder","path":"a"}, 3])");
    QTest::newRow("path without mode") << QByteArray(R"([{"operation":"create","path":"a"}])");
    QTest::newRow("path is a number") << QByteArray(R"([{"operation":"create","mode":"file","path":5}])");
    QTest::newRow("path list holds null") << QByteArray(R"([{"operation":"create","mode":"folder","path":["a",null]}])");
    QTest::newRow("file without operation") << QByteArray(R"([{"mode":"file","path":"a"}])");
    QTest::newRow("line without operation") << QByteArray(R"([{"mode":"line","path":"a","content":{"1":"x"}}])");
    QTest::newRow("line create content is an array")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","content":["x"]}])");
    QTest::newRow("line create member named with letters")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","content":{"one":"x"}}])");
    QTest::newRow("line create member with a fraction")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","content":{"1.5":"x"}}])");
    QTest::newRow("line create value is a number")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","content":{"1":2}}])");
    QTest::newRow("line delete content is an object")
        << QByteArray(R"([{"operation":"delete","mode":"line","path":"a","content":{"1":"x"}}])");
    // These are pieces of JSON text, not values. 2.0 is refused although it equals a whole number,
    // and "1 2" is refused although both halves are digits.
    for (const char* element : {"2.5", "2.0", "true", "null", "[1]", "{}", "\"x\"", "\"1 2\""}) {
        // A valid 1 stands before the element under test, so the failure can only come from the
        // second one. addRow formats the element into the row name to keep the names apart.
        QTest::addRow("line delete element %s", element)
            << QByteArray(R"([{"operation":"delete","mode":"line","path":"a","content":[1,)") + element + "]}]";
    }
    QTest::newRow("a path holding U+0000")
        << QByteArray(R"([{"operation":"delete","mode":"file","path":"sub/keep.txt\u0000.bak"}])");
    QTest::newRow("a line path holding U+0000 in a list")
        << QByteArray(R"([{"operation":"delete","mode":"line","path":["a","b\u0000"],"content":[1]}])");
    // Twenty nines are about 1e20, while an unsigned 64-bit number ends near 1.8e19. The number
    // must be refused, not wrapped or clamped to some other line.
    QTest::newRow("line number beyond 64 bits")
        << QByteArray(R"([{"operation":"delete","mode":"line","path":"a","content":["99999999999999999999"]}])");
}

void TestInstructionFile::malformed_instructions_fail()
{
    QFETCH(QByteArray, instructions);
    try {
        // Rows must be well-formed JSON: a parse error thrown here is a library exception, not an
        // EngineError, and the handler below would not catch it.
        expand_instructions(nlohmann::ordered_json::parse(instructions.constData()));
        QFAIL("expansion should have failed");
    } catch (const EngineError& error) {
        QVERIFY(!error.message().isEmpty());
    }
}

// Instructions the format does not know make no action, and say so.
void TestInstructionFile::ignored_instructions_are_named_data()
{
    QTest::addColumn<QByteArray>("instructions");
    QTest::addColumn<int>("actions");
    QTest::addColumn<QString>("message");
    const QByteArray folder = R"({"operation":"create","mode":"folder","path":"d"})";
    // The instruction names two paths but counts once, since instructions are counted and not the
    // actions they would have made. The one action is the folder.
    QTest::newRow("an update line instruction")
        << "[" + folder + R"(,{"operation":"update","mode":"line","path":["a","b"],"content":{"1":"x"}}])" << 1
        << QStringLiteral(R"(1 instruction was ignored: line operation "update" is not create or delete)");
    // Three instructions are counted but only two reasons are listed: the two updates share a
    // text, which is given once.
    QTest::newRow("two of a kind, and an unknown mode")
        << "[" + folder + R"(,{"operation":"update","mode":"line","path":"a"},{"operation":"update","mode":"line","path":"b"},
                            {"operation":"create","mode":"symlink","path":"c"}])" << 1
        << QStringLiteral(R"(3 instructions were ignored: line operation "update" is not create or delete; )"
                          R"(mode "symlink" is not file, folder or line)");
    // A value that is not a string is shown as JSON, so 7 has no quotes around it.
    QTest::newRow("an operation that is no text") << "[" + folder + R"(,{"operation":7,"mode":"line","path":"a"}])" << 1
                                                  << QStringLiteral("1 instruction was ignored: line operation 7 is not create or delete");
    // Here the action is still made and only its "expect" is ignored, so the count of 1 is the
    // line create itself. Instructions are numbered from 1 in the message.
    QTest::newRow("expect on a line create")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"a","content":{"2":"x"},"expect":{"2":"y"}}])") << 1
        << QStringLiteral("1 instruction was ignored: the 'expect' of instruction 1, which only line deletes check");
    // With nothing ignored the message is empty, so a caller can test it to see whether there is
    // anything to show.
    QTest::newRow("nothing ignored") << "[" + folder + "]" << 1 << QString();
}

void TestInstructionFile::ignored_instructions_are_named()
{
    QFETCH(QByteArray, instructions);
    QFETCH(int, actions);
    QFETCH(QString, message);
    QStringList ignored;
    // This call fills the list that the next line turns into a message, so the two cannot change
    // places. The size is cast because QCOMPARE wants the same type on both sides.
    QCOMPARE(int(expand_instructions(nlohmann::ordered_json::parse(instructions.constData()), &ignored).size()), actions);
    QCOMPARE(ignored_instructions_message(ignored), message);
}

void TestInstructionFile::load_failures_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "<none>": no file at all
    // Only the start is compared, so a row can leave out the parts of a message that come from the
    // parser or depend on an estimate.
    QTest::addColumn<QString>("message_start");

    QTest::newRow("missing file") << QByteArray("<none>") << QStringLiteral("No such file or directory: 'changes.json'");
    // Positions count bytes from 0: the bracket is 0, the quote is 1 and the bad byte is 2.
    QTest::newRow("not UTF-8") << QByteArray("[\"\xff\"]")
                               << QStringLiteral("Cannot read 'changes.json' as UTF-8 text: invalid byte 0xff at position 2.");
    QTest::newRow("not JSON") << QByteArray("[{\"operation\": }]") << QStringLiteral("Invalid JSON: parse error at line 1");
    // Loading refuses a file that gives no actions, whereas expansion by itself just returns an
    // empty list. The next two rows reach the same error with instructions that are skipped.
    QTest::newRow("empty array") << QByteArray("[]") << QStringLiteral("JSON file contains no valid operations.");
    QTest::newRow("only instructions without path")
        << QByteArray(R"([{"operation":"create","mode":"file"}])") << QStringLiteral("JSON file contains no valid operations.");
    QTest::newRow("only an unknown line operation")
        << QByteArray(R"([{"operation":"rename","mode":"line","path":"a","content":{"1":"x"}}])")
        << QStringLiteral("JSON file contains no valid operations.");
    QTest::newRow("top level object") << QByteArray("{}") << QStringLiteral("The instruction file must hold a JSON array");
    // The syntax is fine, but a double ends near 1.8e308. The library reports this as a range
    // error and not a parse error, and it still has to arrive as Invalid JSON.
    QTest::newRow("a number beyond double") << QByteArray("[1e400]") << QStringLiteral("Invalid JSON: ");
    QTest::newRow("a negative number beyond double") << QByteArray(R"([{"path":"a","x":-1e400}])")
                                                     << QStringLiteral("Invalid JSON: ");
    // A recursive walk would use stack for each level, so deep input has to end in an error and
    // not a crash. The next row puts the same depth in a member that expansion has no use for.
    QTest::newRow("nested 47,000 deep in a path")
        << QByteArray(R"([{"operation":"create","mode":"folder","path":)") + nested(47000) + "}]"
        << QStringLiteral("Invalid JSON: values are nested more than 512 levels deep.");
    QTest::newRow("nested 47,000 deep in another member")
        << QByteArray(R"([{"operation":"create","mode":"folder","path":"a","x":)") + nested(47000) + "}]"
        << QStringLiteral("Invalid JSON: values are nested more than 512 levels deep.");
    // Replacing turns the run of braces into 600 openings of {"a": around a single 1, closed by
    // 600 braces. That is past the limit of 512 with objects instead of arrays.
    QTest::newRow("nested objects") << QByteArray("[") + QByteArray(600, '{').replace("{", "{\"a\":") + "1" +
                                           QByteArray(600, '}') + "]"
                                    << QStringLiteral("Invalid JSON: values are nested more than 512 levels deep.");
    // Builds one object with the members "1" to "5000", all with empty text, and a comma before
    // each but the first.
    QByteArray lines = "{";
    for (int i = 1; i <= 5000; ++i)
        lines += (i > 1 ? "," : "") + ("\"" + QByteArray::number(i) + "\":\"\"");
    lines += '}';
    // 5,000 paths times 5,000 lines are 25,000,000 actions from a small file. The limit has to
    // apply to the product, as neither list is too long by itself.
    QTest::newRow("5,000 paths of 5,000 lines")
        << QByteArray(R"([{"operation":"create","mode":"line","path":)") + many_paths(5000) + R"(,"content":)" + lines + "}]"
        << QStringLiteral("The instructions expand to 25000000 actions, more than the 1000000 that one file may hold.");
    // One more than the limit of 1,000,000, so this row fixes the exact edge.
    QTest::newRow("1,000,001 folders") << QByteArray(R"([{"operation":"create","mode":"folder","path":)") +
                                              many_paths(1000001) + "}]"
                                       << QStringLiteral("The instructions expand to 1000001 actions");
    // Only 2,000 actions, far below the count limit, but each would hold its own copy of 1,048,576
    // bytes of content, about 2.1 GB together. This row needs a limit on size besides the one on
    // count.
    QTest::newRow("a large member copied to many paths")
        << QByteArray(R"([{"operation":"create","mode":"file","content":")") + QByteArray(1 << 20, 'x') + R"(","path":)" +
               many_paths(2000) + "}]"
        << QStringLiteral("The instructions expand to about");
}

void TestInstructionFile::load_failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message_start);
    ProjectFixture project;
    if (bytes != "<none>")
        project.write(QStringLiteral("changes.json"), bytes);
    try {
        load_instruction_file(project.at(QStringLiteral("changes.json")));
        QFAIL("loading should have failed");
    } catch (const EngineError& error) {
        // Prints the real message on failure, since a bare check of startsWith would report only
        // that it was false.
        QVERIFY2(error.message().startsWith(message_start), qPrintable(error.message()));
    }
}

void TestInstructionFile::loads_file_in_order()
{
    ProjectFixture project;
    // A byte-order mark, CR LF line ends and non-ASCII text are all fine in an instruction file.
    project.write(QStringLiteral("changes.json"),
                  "\xEF\xBB\xBF[\r\n {\"operation\":\"create\",\"mode\":\"line\",\"path\":\"s.txt\","
                  "\"content\":{\"3\":\"\xC3\xA9\",\"1\":\"\xF0\x9F\x98\x80\"}},\r\n"
                  " {\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"d\"}\r\n]");
    const ActionList actions = load_instruction_file(project.at(QStringLiteral("changes.json")));
    QCOMPARE(actions.size(), std::size_t(3));
    QCOMPARE(actions[0].line.value, 1);
    QCOMPARE(actions[0].content.value, std::string("\xF0\x9F\x98\x80"));
    QCOMPARE(actions[1].line.value, 3);
    QCOMPARE(dump(actions[2]), QStringLiteral(R"({"operation":"create","mode":"folder","path":"d"})"));
}

// Expansion copies each instruction once per path without its path list, so long
// lists expand in linear time (they took minutes when every action began as a copy
// of the whole instruction).
void TestInstructionFile::large_path_lists_expand()
{
    // The first list makes 40,000 file actions and the second 40,000 times two line deletes, which
    // gives the 120,000 expected below. The prefixes p and q tell the two halves apart.
    const QByteArray big = QByteArray(R"([{"operation":"create","mode":"file","note":"n","path":)") + many_paths(40000) +
                           R"(},{"operation":"delete","mode":"line","content":[1,2],"path":)" + many_paths(40000, "q") +
                           "}]";
    const ActionList actions = expand_instructions(nlohmann::ordered_json::parse(big.constData()));
    QCOMPARE(actions.size(), std::size_t(120000));
    // The last action of the first instruction: "note" is still copied, and the path stands last,
    // where the list was.
    QCOMPARE(dump(actions[39999]), QStringLiteral(R"({"operation":"create","mode":"file","note":"n","path":"p39999"})"));
    QCOMPARE(dump(actions.back()), QStringLiteral(R"({"operation":"delete","mode":"line","path":"q39999","line":1})"));
}

QTEST_GUILESS_MAIN(TestInstructionFile)
#include "tst_instruction_file.moc"
