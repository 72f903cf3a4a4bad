/*
 * Runs ApplySession end to end on real files in temporary folders and compares the state, the
 * messages and the bytes on disk with hand-built expectations. A helper struct couples a project
 * with a snapshot store; the store supplies the base texts, the project the current ones, and the
 * session compares both when it loads a JSON file. Tests then pick the moved numbers or those as
 * written for the run. The setup order counts: base texts are stored and the disk file written
 * before the load, since the state a test checks first comes from that load. One last pair of
 * slots checks the conflict wording on hand-filled data, without a session.
 */
#include "engine/apply_session.h"
#include "engine/snapshot_store.h"
#include "support/project_fixture.h"

#include <QRegularExpression>
#include <QTest>

// The apply flow against what the AI read: each case packs a file as the AI read it,
// changes it as a user would, and applies instructions numbered against the packed
// text. The numbers must land where the AI meant them, or the run must be refused.
class TestApplySession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in `_data` to fill the table for the slot of the same name, then
    // runs that slot once per row. Renaming one of a pair without the other cuts the test off from
    // its rows.
    void lines_are_carried_over_or_refused_data();
    void lines_are_carried_over_or_refused();
    void the_named_text_is_the_base();
    void as_written_runs_the_numbers_the_ai_wrote();
    void expectations_refuse_the_run_and_change_nothing();
    void invisible_differences_are_spelled_out_data();
    void invisible_differences_are_spelled_out();
    void two_read_texts_that_disagree_conflict();
    void a_run_checks_the_lines_again();
    void a_run_of_moved_lines_refuses_conflicts();
    void unknown_page_ids_are_refused_data();
    void unknown_page_ids_are_refused();
    void conflicts_are_said_in_sentences_data();
    void conflicts_are_said_in_sentences();
};

namespace {

using State = DriftCheck::State;

// Gives l1, l2 and so on, each line with its ending, the last one too. The line helpers below
// count on that final LF.
QByteArray numbered(int count, const char* ending = "\n")
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += "l" + QByteArray::number(i) + ending;
    return text;
}

// `text` with line `number` (from 1) replaced by `lines` (several, or none).
QByteArray replaced(const QByteArray& text, int number, const QList<QByteArray>& lines)
{
    // Splitting "a\nb\n" gives "a", "b" and an empty piece. Dropping that piece and adding one LF
    // after the join keeps the line count right; a text without a final LF would lose its last
    // line here. With CR LF text the CR stays on each piece.
    QList<QByteArray> all = text.split('\n');
    all.removeLast(); // after the last LF
    all.removeAt(number - 1);
    // Goes backwards because each insert at the same index pushes the earlier ones down: "u2" goes
    // in first, then "u1" above it. The index is signed and tested before it is used, so an empty
    // list inserts nothing and the line is simply removed.
    for (qsizetype i = lines.size(); i-- > 0;)
        all.insert(number - 1, lines[i]);
    return all.join('\n') + '\n';
}

// Puts `lines` before line `number` of `text`, so `number` itself moves down: at 1 they become the
// top of the file. The count plus one appends after the last line.
QByteArray inserted(const QByteArray& text, int number, const QList<QByteArray>& lines)
{
    QList<QByteArray> all = text.split('\n');
    all.removeLast();
    for (qsizetype i = lines.size(); i-- > 0;)
        all.insert(number - 1, lines[i]);
    return all.join('\n') + '\n';
}

// A project whose file `f.txt` the AI read as `base` (packed and marked read).
struct ReadProject
{
    ProjectFixture project;
    QTemporaryDir cache;
    // Built from the two members above, so it must stay declared after them: members are
    // initialized in the order of declaration and destroyed in reverse.
    SnapshotStore store{project.root(), cache.path()};
    // Id of the latest read only. A test that reads twice must copy it before the second call.
    QString id;

    // Stores `base` as a text of its own and marks it read; the project's file is not written, so
    // each test sets the disk content itself. Calling it again adds a second read text beside the
    // first.
    void read_as(const QByteArray& base, const QString& path = QStringLiteral("f.txt"))
    {
        // Whatever the store reports counts as a failure. QFAIL returns from the lambda only, so
        // the test goes on, but it is recorded as failed.
        store.console = [](const QString& line) { QFAIL(qPrintable(line)); };
        store.begin();
        store.add_file(path, base);
        id = store.commit("text of " + base);
        store.mark_read(id, QDateTime::currentDateTimeUtc());
    }

    QString instructions(const QByteArray& json) const
    {
        // The tests compare project snapshots taken before this file is written with later ones,
        // so it has to lie where `snapshot()` does not list it. The name is fixed: a second call
        // overwrites the first instructions.
        const QString file = project.base() + QStringLiteral("/changes.json");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(json);
        // `out` is closed, and its data flushed, when it goes out of scope here, so the caller can
        // load the file at once.
        return file;
    }
};

} // namespace

void TestApplySession::lines_are_carried_over_or_refused_data()
{
    QTest::addColumn<QByteArray>("base");     // the file as the AI read it; empty: never read
    QTest::addColumn<QByteArray>("disk");     // as it is now; "-" for deleted
    QTest::addColumn<QByteArray>("json");     // numbered against the base
    QTest::addColumn<int>("state");
    // As describe_shift words it: "+2" when all lines move alike, "0 to +1" when they move
    // differently. Conflict rows leave this and `result` empty, since the test returns before it
    // uses them.
    QTest::addColumn<QString>("shift");
    QTest::addColumn<QByteArray>("result");   // after a run with the lines carried over

    const QByteArray base = numbered(10);
    const QByteArray delete_3 = R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3]}])";
    const QByteArray create_5 = R"([{"operation":"create","mode":"line","path":"f.txt","content":{"5":"x"}}])";
    QTest::newRow("no drift") << base << base << delete_3 << int(State::AsRead) << QStringLiteral("0")
                              << replaced(base, 3, {});
    QTest::newRow("lines added above") << base << inserted(base, 1, {"u1", "u2"}) << create_5 << int(State::Moved)
                                       << QStringLiteral("+2") << inserted(inserted(base, 5, {"x"}), 1, {"u1", "u2"});
    QTest::newRow("a line removed above") << base << replaced(base, 1, {}) << delete_3 << int(State::Moved)
                                          << QStringLiteral("-1") << replaced(replaced(base, 3, {}), 1, {});
    // Kept differs from AsRead: the file has changed, but below the AI's line, so the number 3
    // still fits.
    QTest::newRow("a line edited below") << base << replaced(base, 9, {"L9"}) << delete_3 << int(State::Kept)
                                         << QStringLiteral("0") << replaced(replaced(base, 9, {"L9"}), 3, {});
    // Delete the 8th line, then add one at 2: the user's line after l5 lies between them.
    QTest::newRow("a line added between the AI's changes")
        << base << inserted(base, 6, {"u"})
        << QByteArray(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[8]},
                          {"operation":"create","mode":"line","path":"f.txt","content":{"2":"x"}}])")
        << int(State::Moved) << QStringLiteral("0 to +1")
        << QByteArray("l1\nx\nl2\nl3\nl4\nl5\nu\nl6\nl7\nl9\nl10\n");
    QTest::newRow("the same line changed") << base << replaced(base, 3, {"L3"}) << delete_3 << int(State::Conflict)
                                           << QString() << QByteArray();
    QTest::newRow("the line next to a changed one") << base << replaced(base, 4, {"L4"}) << delete_3
                                                    << int(State::Conflict) << QString() << QByteArray();
    // Both sides add a line before l5, and nothing in the texts says whether u or x should come
    // first.
    QTest::newRow("insertions at the same place") << base << inserted(base, 5, {"u"}) << create_5
                                                  << int(State::Conflict) << QString() << QByteArray();
    // A copy of lines pasted next to the original: the AI's line could be in either.
    const QByteArray delete_4 = R"([{"operation":"delete","mode":"line","path":"f.txt","content":[4]}])";
    QTest::newRow("a copy pasted above the lines the AI changes")
        << base << inserted(base, 3, {"l3", "l4", "l5", "l6"}) << delete_4 << int(State::Conflict) << QString() << QByteArray();
    // This disk text is byte for byte the one of the row above: l1, l2, l3 to l6 twice, then l7.
    // No comparison can tell which block was pasted, so both rows have to conflict.
    QTest::newRow("a copy pasted below the lines the AI changes")
        << base << inserted(base, 7, {"l3", "l4", "l5", "l6"}) << delete_4 << int(State::Conflict) << QString() << QByteArray();
    QTest::newRow("a copy pasted around a line the AI adds")
        << base << inserted(base, 3, {"l3", "l4", "l5", "l6"}) << create_5 << int(State::Conflict) << QString() << QByteArray();
    QTest::newRow("a copy pasted away from them") << base << inserted(base, 9, {"l2", "l3"}) << delete_3
                                                   << int(State::Kept) << QStringLiteral("0")
                                                   << replaced(inserted(base, 9, {"l2", "l3"}), 3, {});
    QTest::newRow("a copy next to its original, away from the AI's lines")
        << base << inserted(base, 3, {"l3"}) << QByteArray(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[8]}])")
        << int(State::Moved) << QStringLiteral("+1") << replaced(inserted(base, 3, {"l3"}), 9, {});
    const QByteArray crlf = numbered(6, "\r\n");
    QTest::newRow("CR LF, a line added above")
        << crlf << "top\r\n" + crlf << QByteArray(R"([{"operation":"create","mode":"line","path":"f.txt","content":{"4":"x"}}])")
        << int(State::Moved) << QStringLiteral("+1") << QByteArray("top\r\nl1\r\nl2\r\nl3\r\nx\r\nl4\r\nl5\r\nl6\r\n");
    QTest::newRow("deleted since the read") << base << QByteArray("-") << delete_3 << int(State::Conflict) << QString()
                                            << QByteArray();
    // An empty base means `read_as` is never called, so there is no text to compare with and the
    // numbers run unchanged.
    QTest::newRow("made since the read: not checked") << QByteArray() << base << delete_3 << int(State::NotChecked)
                                                      << QStringLiteral("0") << replaced(base, 3, {});
    // Deleting the file touches every line, so one changed line anywhere is enough to conflict.
    QTest::newRow("a file delete of a changed file")
        << base << replaced(base, 2, {"L2"}) << QByteArray(R"([{"operation":"delete","mode":"file","path":"f.txt"}])")
        << int(State::Conflict) << QString() << QByteArray();
    // With the platform's line ends, which its revert writes back.
    QTest::newRow("a file delete of a file as read")
        << native_text(base) << native_text(base) << QByteArray(R"([{"operation":"delete","mode":"file","path":"f.txt"}])") << int(State::AsRead)
        << QStringLiteral("0") << QByteArray("-");
    QTest::newRow("an expectation carried over")
        << base << inserted(base, 1, {"u1", "u2"})
        << QByteArray(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3],"expect":{"3":"l3"}}])")
        << int(State::Moved) << QStringLiteral("+2") << replaced(inserted(base, 1, {"u1", "u2"}), 5, {});
    // Each quoted line moves as its own delete does: 3 stays, 8 moves down.
    QTest::newRow("expectations around a change")
        << base << inserted(base, 6, {"u"})
        << QByteArray(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3, 8],"expect":{"3":"l3","8":"l8"}}])")
        << int(State::Moved) << QStringLiteral("0 to +1") << replaced(replaced(inserted(base, 6, {"u"}), 9, {}), 3, {});
}

void TestApplySession::lines_are_carried_over_or_refused()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, disk);
    QFETCH(QByteArray, json);
    QFETCH(int, state);
    QFETCH(QString, shift);
    QFETCH(QByteArray, result);
    ReadProject read;
    if (!base.isEmpty())
        read.read_as(base);
    if (disk != "-")
        read.project.write(QStringLiteral("f.txt"), disk);
    // Taken before the load, so the comparison in the conflict branch also shows that loading
    // alone changes nothing in the project.
    const QStringList before = read.project.snapshot();

    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(json));
    const DriftCheck::File* file = session.drift().file(QStringLiteral("f.txt"));
    QVERIFY(file);
    QVERIFY2(int(file->state) == state, qPrintable(file->reason));
    // Only Moved and Conflict need an answer from the user; AsRead, Kept and NotChecked must not
    // ask.
    QCOMPARE(session.asks(), state == int(State::Moved) || state == int(State::Conflict));
    if (state == int(State::Conflict)) {
        QVERIFY(!file->reason.isEmpty());
        QVERIFY(session.drift_lines(ApplySession::Numbers::Moved).first().startsWith(QLatin1String("f.txt: conflict: ")));
        QCOMPARE(read.project.snapshot(), before);
        return;
    }
    QCOMPARE(DriftCheck::describe_shift(*file), shift);
    const RunOutcome outcome = session.run(ApplySession::Numbers::Moved);
    QVERIFY2(outcome.success, qPrintable(outcome.details));
    // The fixture reads an absent file as "<missing>", which stands for the "-" of the table.
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), result == "-" ? QByteArray("<missing>") : result);
    if (state == int(State::Moved))
        QVERIFY(outcome.details.startsWith(QStringLiteral("f.txt: lines moved by %1 (the file changed since the AI "
                                                          "read it at ").arg(shift)));
    // The backup undoes the run it made (and stays).
    QVERIFY(session.revert()->success);
    // The lookahead drops entries that start with ".backup": the run made them and the revert
    // leaves them, so they would be extra compared with `before`.
    QCOMPARE(read.project.snapshot().filter(QRegularExpression(QStringLiteral("^(?!\\.backup)"))), before);
}

// "page" names the text the AI numbered against, even when a newer one was read.
void TestApplySession::the_named_text_is_the_base()
{
    ReadProject read;
    const QByteArray first = numbered(6);
    read.read_as(first);
    // Copied now, because the next `read_as` overwrites `read.id`.
    const QString first_id = read.id;
    read.read_as(inserted(first, 1, {"newer"}));
    read.project.write(QStringLiteral("f.txt"), inserted(first, 1, {"newer", "newest"}));
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(QStringLiteral(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3],
                                                       "page":"%1"}])").arg(first_id).toUtf8()));
    QCOMPARE(session.drift().file(QStringLiteral("f.txt"))->base_id, first_id);
    QCOMPARE(DriftCheck::describe_shift(*session.drift().file(QStringLiteral("f.txt"))), QStringLiteral("+2"));
    QVERIFY(session.run(ApplySession::Numbers::Moved).success);
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), inserted(replaced(first, 3, {}), 1, {"newer", "newest"}));
}

void TestApplySession::as_written_runs_the_numbers_the_ai_wrote()
{
    ReadProject read;
    read.read_as(numbered(5));
    read.project.write(QStringLiteral("f.txt"), inserted(numbered(5), 1, {"u"}));
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3]}])"));
    QCOMPARE(session.actions_to_run(ApplySession::Numbers::Moved).front().line.value, 4);
    QCOMPARE(session.actions_to_run(ApplySession::Numbers::AsWritten).front().line.value, 3);
    const RunOutcome outcome = session.run(ApplySession::Numbers::AsWritten);
    QVERIFY(outcome.success);
    QVERIFY(outcome.details.startsWith(QLatin1String("f.txt: run as written, though its lines moved by +1")));
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), QByteArray("u\nl1\nl3\nl4\nl5\n"));
}

void TestApplySession::expectations_refuse_the_run_and_change_nothing()
{
    ReadProject read;
    read.project.write(QStringLiteral("f.txt"), numbered(5));
    const QStringList before = read.project.snapshot();
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(
        R"([{"operation":"delete","mode":"line","path":"f.txt","content":[2, 4],"expect":{"2":"l2","4":"old l4"}}])"));
    // No text was read, so the quoted lines are the only check on this run.
    QCOMPARE(session.drift().file(QStringLiteral("f.txt"))->state, State::NotChecked);
    const RunOutcome outcome = session.run(ApplySession::Numbers::Moved);
    QVERIFY(!outcome.success);
    QCOMPARE(outcome.title, QStringLiteral("Execution Refused"));
    QCOMPARE(outcome.details, QStringLiteral("f.txt, line 4: expected \"old l4\", found \"l4\""));
    QCOMPARE(read.project.snapshot(), before);
}

void TestApplySession::invisible_differences_are_spelled_out_data()
{
    QTest::addColumn<QByteArray>("line");   // line 2 on disk
    QTest::addColumn<QString>("expected"); // as the message quotes it
    QTest::addColumn<QString>("found");
    // Once the characters are spelled out, it applies to both sides and to the ones they share, so
    // the common é shows as <U+00E9> too.
    QTest::newRow("a zero-width space") << QByteArray("caf\xc3\xa9\xe2\x80\x8b") << QStringLiteral("\"caf<U+00E9>\"")
                                        << QStringLiteral("\"caf<U+00E9><U+200B>\"");
    // The disk has e followed by a combining accent, the instruction the single character é. They
    // are drawn alike but differ as characters, so they must not count as equal.
    QTest::newRow("another Unicode form") << QByteArray("cafe\xcc\x81") << QStringLiteral("\"caf<U+00E9>\"")
                                          << QStringLiteral("\"cafe<U+0301>\"");
    // Here the eye can tell the texts apart, so é is quoted as it is.
    QTest::newRow("a different word") << QByteArray("tea") << QStringLiteral("\"caf\u00e9\"") << QStringLiteral("\"tea\"");
}

// Texts that look the same but are not: the message shows where they differ.
void TestApplySession::invisible_differences_are_spelled_out()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QFETCH(QString, found);
    ReadProject read;
    read.project.write(QStringLiteral("f.txt"), "one\n" + line + "\nthree\n");
    ApplySession session(read.project.root(), &read.store);
    // An ordinary literal, not a raw one: in a raw string the \x escapes for the two UTF-8 bytes
    // of é would stay as backslashes.
    session.load(read.instructions("[{\"operation\":\"delete\",\"mode\":\"line\",\"path\":\"f.txt\",\"content\":[2],"
                                   "\"expect\":{\"2\":\"caf\xc3\xa9\"}}]"));
    // `value(0)` gives an empty string when there is no mismatch, so the check below fails cleanly
    // instead of reading past the end of the list.
    const QString message = ApplySession::mismatch_lines(session.mismatches(ApplySession::Numbers::Moved)).value(0);
    QVERIFY2(message.startsWith(QStringLiteral("f.txt, line 2: expected %1, found %2").arg(expected, found)), qPrintable(message));
}

// The AI read the whole project (a pack), the user added two lines to b.txt, then
// packed b.txt alone to look at something: both texts were read, and the newest is not
// necessarily the AI's. Where they would put its line in different places, the file
// conflicts and the message names both texts; "page" settles it.
void TestApplySession::two_read_texts_that_disagree_conflict()
{
    ReadProject read;
    read.read_as(numbered(6), QStringLiteral("b.txt"));
    const QString whole = read.id;
    const QByteArray edited = inserted(numbered(6), 1, {"u1", "u2"});
    read.read_as(edited, QStringLiteral("b.txt"));
    const QString alone = read.id;
    read.project.write(QStringLiteral("b.txt"), edited);
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(R"([{"operation":"delete","mode":"line","path":"b.txt","content":[3]}])"));
    const DriftCheck::File* file = session.drift().file(QStringLiteral("b.txt"));
    QCOMPARE(file->state, State::Conflict);
    QVERIFY2(file->reason.contains(QStringLiteral("text ") + whole) && file->reason.contains(QStringLiteral("text ") + alone),
             qPrintable(file->reason));
    QVERIFY(!session.run(ApplySession::Numbers::Moved).success);
    QCOMPARE(read.project.read(QStringLiteral("b.txt")), edited);

    session.load(read.instructions(QStringLiteral(R"([{"operation":"delete","mode":"line","path":"b.txt","content":[3],
                                                       "page":"%1"}])").arg(whole).toUtf8()));
    QCOMPARE(session.drift().file(QStringLiteral("b.txt"))->state, State::Moved);
    QVERIFY(session.run(ApplySession::Numbers::Moved).success);
    QCOMPARE(read.project.read(QStringLiteral("b.txt")), replaced(edited, 5, {}));
}

// The file is saved between the check and the run (a line added at the top): the run
// checks again, refuses, and the next run carries the lines over.
void TestApplySession::a_run_checks_the_lines_again()
{
    ReadProject read;
    read.read_as(numbered(6));
    read.project.write(QStringLiteral("f.txt"), numbered(6));
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3]}])"));
    QCOMPARE(session.drift().file(QStringLiteral("f.txt"))->state, State::AsRead);
    read.project.write(QStringLiteral("f.txt"), inserted(numbered(6), 1, {"saved meanwhile"}));
    const RunOutcome refused = session.run(ApplySession::Numbers::Moved);
    QCOMPARE(refused.title, QStringLiteral("Execution Refused"));
    QVERIFY2(refused.details.contains(QStringLiteral("f.txt: lines moved by +1")), qPrintable(refused.details));
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), inserted(numbered(6), 1, {"saved meanwhile"}));
    // The check it shows now is the one that runs.
    QCOMPARE(session.drift().file(QStringLiteral("f.txt"))->state, State::Moved);
    QVERIFY(session.run(ApplySession::Numbers::Moved).success);
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), inserted(replaced(numbered(6), 3, {}), 1, {"saved meanwhile"}));
}

void TestApplySession::a_run_of_moved_lines_refuses_conflicts()
{
    ReadProject read;
    read.read_as(numbered(6));
    read.project.write(QStringLiteral("f.txt"), replaced(numbered(6), 3, {"L3"}));
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3]}])"));
    const RunOutcome refused = session.run(ApplySession::Numbers::Moved);
    QCOMPARE(refused.title, QStringLiteral("Execution Refused"));
    QVERIFY(refused.details.startsWith(QStringLiteral("f.txt: conflict: ")));
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), replaced(numbered(6), 3, {"L3"}));
    // The refusal does not block the session. The numbers as written may run despite the conflict,
    // here on the line the user edited.
    QVERIFY(session.run(ApplySession::Numbers::AsWritten).success); // the user's own choice
}

void TestApplySession::unknown_page_ids_are_refused_data()
{
    // "UPPER" and "other" stand for ids that exist only once the test has stored its texts; the
    // test swaps them in. The other two values are used literally.
    QTest::addColumn<QString>("page");
    QTest::newRow("a typo") << QStringLiteral("typo");
    QTest::newRow("upper case") << QStringLiteral("UPPER");
    QTest::newRow("not an id") << QStringLiteral("not-a-text-id");
    QTest::newRow("a text that does not hold the file") << QStringLiteral("other");
}

// An id that names no text the AI read here is never replaced by a guess.
void TestApplySession::unknown_page_ids_are_refused()
{
    QFETCH(QString, page);
    ReadProject read;
    // A text that really was read but holds only other.txt. Its id is valid, just not for f.txt.
    read.read_as(numbered(5), QStringLiteral("other.txt"));
    const QString other = read.id;
    read.read_as(numbered(6));
    if (page == QLatin1String("UPPER"))
        page = read.id.toUpper();
    else if (page == QLatin1String("other"))
        page = other;
    // Without "page" this would be a plain move by +1, so the conflict can only come from the id.
    read.project.write(QStringLiteral("f.txt"), inserted(numbered(6), 1, {"u"}));
    ApplySession session(read.project.root(), &read.store);
    session.load(read.instructions(QStringLiteral(R"([{"operation":"delete","mode":"line","path":"f.txt","content":[3],
                                                       "page":"%1"}])").arg(page).toUtf8()));
    const DriftCheck::File* file = session.drift().file(QStringLiteral("f.txt"));
    QCOMPARE(file->state, State::Conflict);
    // The reason has to quote the id exactly as the instructions gave it, so that the user can
    // find it there.
    QVERIFY2(file->reason.contains(QLatin1Char('"') + page + QLatin1Char('"')), qPrintable(file->reason));
    QVERIFY(!session.run(ApplySession::Numbers::Moved).success);
    QCOMPARE(read.project.read(QStringLiteral("f.txt")), inserted(numbered(6), 1, {"u"}));
}

// Generates `main` with a QCoreApplication, so the tests need no display. The slots defined below
// it still belong to the run, because the class declares them.
QTEST_GUILESS_MAIN(TestApplySession)
// What the dialog and the preview say of a conflict.
void TestApplySession::conflicts_are_said_in_sentences_data()
{
    using Ranges = std::vector<DriftCheck::Range>;
    QTest::addColumn<Ranges>("user");
    QTest::addColumn<Ranges>("ai");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("one line each") << Ranges{{10, 10}} << Ranges{{10, 10}}
                                   << QStringLiteral("You changed line 10 since the AI read it; the AI changes its line 10.");
    QTest::newRow("removed lines") << Ranges{{4, 3}} << Ranges{{4, 5}}
                                   << QStringLiteral("You removed lines after line 3 since the AI read it; the AI changes its lines 4-5.");
    QTest::newRow("both kinds") << Ranges{{2, 3}, {1, 0}} << Ranges{{1, 0}}
                                << QStringLiteral("You changed lines 2-3 and removed lines at the top since the AI read it; "
                                                  "the AI adds lines at the top.");
    // With no user ranges the sentence cannot name lines and speaks of the file instead.
    QTest::newRow("the whole file") << Ranges{} << Ranges{{7, 7}}
                                    << QStringLiteral("You changed the file since the AI read it; the AI changes its line 7.");
}

void TestApplySession::conflicts_are_said_in_sentences()
{
    // Spelled out because the alias `Ranges` is local to the data function. Both name the same
    // type, which QFETCH requires of a column.
    QFETCH(std::vector<DriftCheck::Range>, user);
    QFETCH(std::vector<DriftCheck::Range>, ai);
    QFETCH(QString, sentence);
    DriftCheck::File file;
    file.user_lines = user;
    file.ai_lines = ai;
    QCOMPARE(DriftCheck::conflict_sentence(file), sentence);
}

#include "tst_apply_session.moc"
