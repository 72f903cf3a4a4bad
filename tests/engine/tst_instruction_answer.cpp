/*
 * Runs sample chat answers through InstructionAnswer::find, which sorts them into a kind, and
 * through load_instruction_text, which must load the array that was found or refuse the answer. In
 * the main table a refusal has to carry the very message find gave. Lines count from 1 over the
 * whole answer, not within the JSON block, so the expected numbers depend on the line breaks in
 * the shared texts. Qt Test calls the slot ending in _data first, and its partner then runs once
 * per row of that table.
 */
#include "engine/instruction_answer.h"
#include "engine/instruction_file.h"
#include "engine/engine_error.h"

#include <QTest>

// An AI's whole answer as a chat shows it, in the forms chats give it.
class TestInstructionAnswer : public QObject
{
    Q_OBJECT

private slots:
    void finds_the_instruction_file_data();
    void finds_the_instruction_file();
    void several_are_listed_to_choose_from();
    void a_whole_block_beside_a_broken_one_is_several_data();
    void a_whole_block_beside_a_broken_one_is_several();
    void a_chosen_one_loads();
    void a_file_is_summed_up_in_a_line_data();
    void a_file_is_summed_up_in_a_line();
};

namespace {

// In this raw string the \n inside "content" stays a backslash and an n, a JSON escape and not a
// line end. The array therefore spans exactly four lines, which the expected line numbers below
// count on.
const QByteArray PLAN = R"([
  {"operation": "create", "mode": "folder", "path": "src"},
  {"operation": "create", "mode": "file", "path": "src/a.txt", "content": "a\n"}
])";

// Takes a copy because replace() changes the array in place. The input must use plain LF: a CR LF
// already in it would come out as CR CR LF.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

void TestInstructionAnswer::finds_the_instruction_file_data()
{
    QTest::addColumn<QByteArray>("answer");
    // The enum travels as an int, so the column needs no meta-type for Kind.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("first_line"); // of the JSON found, when one is
    QTest::addColumn<QString>("message");
    using Kind = InstructionAnswer::Kind;
    const QByteArray prose = "Sure! Here are the changes:\n\n";
    const QByteArray after = "\n\nRun it and tell me how it went.\n";

    // The 0 in first_line means that no line is checked for this row.
    QTest::newRow("JSON as it stands") << PLAN << int(Kind::AsIs) << 0 << QString();
    QTest::newRow("prose around a json block") << prose + "```json\n" + PLAN + "\n```" + after << int(Kind::Found) << 4
                                                << QString();
    QTest::newRow("CR LF line ends") << crlf(prose + "```json\n" + PLAN + "\n```" + after) << int(Kind::Found) << 4
                                     << QString();
    QTest::newRow("a fence without a language") << prose + "```\n" + PLAN + "\n```" + after << int(Kind::Found) << 4
                                                << QString();
    // The fence may be indented, use tildes, have more than three of them and spell the language
    // in capitals.
    QTest::newRow("tildes, indented, longer fence") << prose + "  ~~~~ JSON\n" + PLAN + "\n  ~~~~\n" << int(Kind::Found)
                                                    << 4 << QString();
    // A missing end fence alone is no cut: the array is complete, so the kind is Found and not
    // CutOff.
    QTest::newRow("a closing fence missing at the very end") << prose + "```json\n" + PLAN + "\n" << int(Kind::Found)
                                                             << 4 << QString();
    QTest::newRow("an example in another language beside it")
        << prose + "```bash\nmake test\n```\n\n```json\n" + PLAN + "\n```" + after << int(Kind::Found) << 8 << QString();
    // Without fences only the JSON itself tells where the array ends, and the text after it must
    // not reach the parser.
    QTest::newRow("a bare array in the prose") << prose + PLAN + after << int(Kind::Found) << 3 << QString();
    QTest::newRow("cut off inside the JSON")
        << prose + "```json\n" + PLAN.left(PLAN.indexOf("\n  {\"operation\": \"create\", \"mode\": \"file\"")) + "\n  {\"operation\": \"cre"
        << int(Kind::CutOff) << 4
        << QStringLiteral("The answer was cut off: its instruction file ends after line 6. Ask the AI to continue or to "
                          "send it again.");
    QTest::newRow("a bare array cut off") << prose + "[\n  {\"operation\": \"create\",\n" << int(Kind::CutOff) << 3
                                          << QStringLiteral("The answer was cut off: its instruction file ends after "
                                                            "line 4. Ask the AI to continue or to send it again.");
    QTest::newRow("none") << QByteArray("I can't do that without seeing the code.\n") << int(Kind::None) << 0
                          << QStringLiteral("The answer holds no instruction file.");
    // Both blocks are valid JSON, but one is a lone object and the other an array of numbers.
    // Neither counts as a candidate, so the kind is None and not Invalid.
    QTest::newRow("a block that is not an instruction array")
        << prose + "```json\n{\"operation\": \"create\"}\n```\n\n```json\n[1, 2]\n```\n" << int(Kind::None) << 0
        << QStringLiteral("The answer holds no instruction file.");
    QTest::newRow("invalid JSON keeps the parser's message, at the answer's line")
        << prose + "```json\n[\n  {\"operation\": \"create\" \"mode\": \"folder\"}\n]\n```\n" << int(Kind::Invalid) << 4
        << QStringLiteral("Invalid JSON: parse error at line 5, column 31: syntax error while parsing object - unexpected "
                          "string literal; expected '}'");
}

void TestInstructionAnswer::finds_the_instruction_file()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, kind);
    QFETCH(int, first_line);
    QFETCH(QString, message);
    const std::string text = answer.toStdString();
    const InstructionAnswer found = InstructionAnswer::find(text);
    QCOMPARE(int(found.kind), kind);
    QCOMPARE(found.message(), message);
    // Rows with 0 may have no block at all, so front() is only reached when a line is expected.
    if (first_line > 0)
        QCOMPARE(found.blocks.front().first_line, first_line);
    if (kind == int(InstructionAnswer::Kind::Found) || kind == int(InstructionAnswer::Kind::AsIs)) {
        // The load takes exactly that JSON, nothing fixed up.
        const ActionList actions = load_instruction_text(text);
        // A failed QCOMPARE leaves the function, so the size check also guards the index below it.
        QCOMPARE(actions.size(), std::size_t(2));
        QCOMPARE(actions[1].path.value, std::string("src/a.txt"));
    } else {
        try {
            load_instruction_text(text);
            // Reached only when nothing was thrown. QFAIL records the failure and returns, so the
            // handler below does not take it for the expected error.
            QFAIL("the load should have failed");
        } catch (const EngineError& error) {
            QCOMPARE(error.message(), message);
        }
    }
}

void TestInstructionAnswer::several_are_listed_to_choose_from()
{
    const std::string text = "First try:\n```json\n" + PLAN.toStdString() +
                             "\n```\nOr, simpler:\n```json\n[{\"operation\": \"create\", \"mode\": \"folder\", \"path\": "
                             "\"lib\"}]\n```\n";
    const InstructionAnswer found = InstructionAnswer::find(text);
    QCOMPARE(found.kind, InstructionAnswer::Kind::Several);
    QCOMPARE(found.blocks.size(), std::size_t(2));
    QCOMPARE(found.blocks[0].first_line, 3);
    // The preview holds the first three of the four lines, with their indentation removed.
    QCOMPARE(found.blocks[0].preview,
             (QStringList{QStringLiteral("["), QStringLiteral(R"({"operation": "create", "mode": "folder", "path": "src"},)"),
                          QStringLiteral(R"({"operation": "create", "mode": "file", "path": "src/a.txt", "content": "a\n"})")}));
    QCOMPARE(found.blocks[1].first_line, 10);
    // The brackets after a line number show the first preview line, so a file that opens with a
    // lone [ is shown as just that.
    QCOMPARE(found.message(),
             QStringLiteral(R"(The answer holds 2 instruction files, at line 3 ([), line 10 ([{"operation": "create", )"
                            R"("mode": "folder", "path": "lib"}]). Keep the one to run and try again.)"));
}

// A whole block beside one that is cut off or broken: the broken one may be the one
// meant (sent again after the first); neither runs by itself, and both are named.
void TestInstructionAnswer::a_whole_block_beside_a_broken_one_is_several_data()
{
    QTest::addColumn<QByteArray>("second");
    QTest::newRow("cut off") << QByteArray("```json\n[{\"operation\": \"create\", \"mode\": \"folder\",\n");
    // The comma between the two members is left out, so this block is closed but does not parse.
    QTest::newRow("broken") << QByteArray("```json\n[{\"operation\": \"create\" \"mode\": \"folder\"}]\n```\n");
}

void TestInstructionAnswer::a_whole_block_beside_a_broken_one_is_several()
{
    QFETCH(QByteArray, second);
    const std::string text = "```json\n" + PLAN.toStdString() + "\n```\nHere it is again:\n" + second.toStdString();
    const InstructionAnswer found = InstructionAnswer::find(text);
    QCOMPARE(found.kind, InstructionAnswer::Kind::Several);
    QCOMPARE(found.blocks.size(), std::size_t(2));
    QVERIFY(found.message().startsWith(QStringLiteral("The answer holds 2 instruction files, at line 2 ")));
    // A bash block beside a whole one changes nothing.
    const InstructionAnswer with_bash = InstructionAnswer::find("```bash\nls [a]\n```\n```json\n" + PLAN.toStdString() + "\n```\n");
    QCOMPARE(with_bash.kind, InstructionAnswer::Kind::Found);
}

void TestInstructionAnswer::a_chosen_one_loads()
{
    const std::string text = "```json\n" + PLAN.toStdString() + "\n```\n```json\n[{\"operation\": \"create\", \"mode\": "
                             "\"folder\", \"path\": \"lib\"}]\n```\n";
    // The choice counts from 0, so 1 takes the second block. The same text without a choice must
    // throw, as the last check shows.
    const ActionList second = load_instruction_text(text, nullptr, 1);
    QCOMPARE(second.size(), std::size_t(1));
    QCOMPARE(second[0].path.value, std::string("lib"));
    QVERIFY_THROWS_EXCEPTION(EngineError, load_instruction_text(text));
}

// What the choice of several instruction files shows for each.
void TestInstructionAnswer::a_file_is_summed_up_in_a_line_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("summary");
    // The count is of actions, not instructions: one create and two line deletes make 3. The
    // deletes share a path and so merge into one part.
    QTest::newRow("a file and two line deletes")
        << QByteArray(R"([{"operation":"create","mode":"file","path":"src/a.py","content":"x"},)"
                      R"( {"operation":"delete","mode":"line","path":"README.md","content":[3,4]}])")
        << QStringLiteral("3 actions: create src/a.py, delete 2 lines in README.md");
    QTest::newRow("one line added") << QByteArray(R"([{"operation":"create","mode":"line","path":"b.txt","content":{"1":"x"}}])")
                                    << QStringLiteral("1 action: add 1 line to b.txt");
    // Four folders make four parts; the first three are named and an ellipsis stands for the rest.
    QTest::newRow("more than three parts")
        << QByteArray(R"([{"operation":"create","mode":"folder","path":["a","b","c","d"]}])")
        << QStringLiteral("4 actions: create a, create b, create c, \u2026");
    // A path may look like a QString::arg placeholder and must come out unchanged, not replaced by
    // another value.
    QTest::newRow("a path with %1") << QByteArray(R"([{"operation":"delete","mode":"file","path":"%1.txt"}])")
                                    << QStringLiteral("1 action: delete %1.txt");
    // An empty summary marks the row whose JSON cannot be parsed. summary() then returns a text
    // that starts with "cannot be read: " instead of throwing.
    QTest::newRow("broken") << QByteArray(R"([{"operation":)") << QString();
}

void TestInstructionAnswer::a_file_is_summed_up_in_a_line()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, summary);
    // The view is built with its size and does not own the bytes; json lives until the end of the
    // slot, so it stays valid during the call.
    const QString found = InstructionAnswer::summary(std::string_view(json.constData(), std::size_t(json.size())));
    if (summary.isEmpty())
        QVERIFY2(found.startsWith(QLatin1String("cannot be read: ")), qPrintable(found));
    else
        QCOMPARE(found, summary);
}

// The tests need no window system, so a core application is enough. The moc include below is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestInstructionAnswer)
#include "tst_instruction_answer.moc"
