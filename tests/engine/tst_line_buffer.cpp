/*
 * Checks how LineBuffer cuts bytes into lines, which line ending it reports for a text, and how it
 * holds up under a long run of edits. The table slots build rows of input and expected output; the
 * slot of the same name without _data fetches one row at a time and compares. Splitting is checked
 * in both directions: the pieces must match the row, and joining them must give the input back
 * byte for byte. The edit test keeps a plain vector beside the buffer and applies each change to
 * both.
 */
#include "engine/line_buffer.h"

#include <QRandomGenerator>
#include <QTest>

class TestLineBuffer : public QObject
{
    Q_OBJECT

private slots:
    void splits_after_every_terminator_data();
    void splits_after_every_terminator();
    void own_line_ending_data();
    void own_line_ending();
    void behaves_like_a_vector_data();
    void behaves_like_a_vector();
};

void TestLineBuffer::splits_after_every_terminator_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArrayList>("terminators");

    QTest::newRow("empty") << QByteArray() << QByteArrayList() << QByteArrayList();
    QTest::newRow("unterminated last line") << QByteArray("a\nb") << QByteArrayList{"a\n", "b"}
                                            << QByteArrayList{"\n", ""};
    // The first CR after c is followed by another CR and so ends its line alone; the second pairs
    // with the LF and makes a line with no text.
    QTest::newRow("CR LF is one terminator, a lone CR another")
        << QByteArray("a\r\nb\rc\r\r\nd") << QByteArrayList{"a\r\n", "b\r", "c\r", "\r\n", "d"}
        << QByteArrayList{"\r\n", "\r", "\r", "\r\n", ""};
    // The literals are split because a hex escape takes every hex digit after it: \x0b followed
    // directly by b would be read as one escape, 0xbb.
    QTest::newRow("control terminators") << QByteArray("a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f")
                                         << QByteArrayList{"a\x0b", "b\x0c", "c\x1c", "d\x1d", "e\x1e", "f"}
                                         << QByteArrayList{"\x0b", "\x0c", "\x1c", "\x1d", "\x1e", ""};
    QTest::newRow("NEL, LS and PS") << QByteArray("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9")
                                    << QByteArrayList{"a\xC2\x85", "b\xE2\x80\xA8", "c\xE2\x80\xA9"}
                                    << QByteArrayList{"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    QTest::newRow("look-alikes are no terminators") << QByteArray("\xC2\xA9 \xE2\x80\xA6\n")
                                                    << QByteArrayList{"\xC2\xA9 \xE2\x80\xA6\n"}
                                                    << QByteArrayList{"\n"};
    QTest::newRow("empty lines") << QByteArray("\n\n") << QByteArrayList{"\n", "\n"} << QByteArrayList{"\n", "\n"};
}

void TestLineBuffer::splits_after_every_terminator()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArrayList, terminators);
    const LineBuffer buffer(text.toStdString());
    QByteArrayList seen;
    QByteArrayList ends;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        seen.append(QByteArray(buffer.line(i).data(), qsizetype(buffer.line(i).size())));
        ends.append(QByteArray(buffer.terminator(i).data(), qsizetype(buffer.terminator(i).size())));
        QCOMPARE(QByteArray::fromStdString(std::string(buffer.text(i)) + std::string(buffer.terminator(i))), seen.last());
    }
    QCOMPARE(seen, lines);
    QCOMPARE(ends, terminators);
    QCOMPARE(QByteArray::fromStdString(buffer.joined()), text);
}

void TestLineBuffer::own_line_ending_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("ending");
    // A file with no line end of its own takes the platform's line separator.
#ifdef Q_OS_WIN
    const QByteArray platform("\r\n");
#else
    const QByteArray platform("\n");
#endif
    QTest::newRow("empty file") << QByteArray() << platform;
    QTest::newRow("LF") << QByteArray("a\nb\r\n") << QByteArray("\n");
    QTest::newRow("CR LF") << QByteArray("a\r\nb\n") << QByteArray("\r\n");
    QTest::newRow("CR") << QByteArray("a\rb") << QByteArray("\r");
    QTest::newRow("unterminated") << QByteArray("a") << platform;
    // VT ends a line but is not taken as the file's line ending, and the search does not go on to
    // the CR LF of the second line. Off Windows the two answers differ, so the row tells them
    // apart.
    QTest::newRow("first line ends in VT") << QByteArray("a\vb\r\n") << platform;
}

void TestLineBuffer::own_line_ending()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, ending);
    QCOMPARE(QByteArray::fromStdString(std::string(LineBuffer(text.toStdString()).ending())), ending);
}

void TestLineBuffer::behaves_like_a_vector_data()
{
    QTest::addColumn<int>("initial_lines");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("empty file") << 0 << 1u;
    QTest::newRow("one line") << 1 << 2u;
    QTest::newRow("a hundred lines") << 100 << 3u;
    QTest::newRow("a thousand lines") << 1000 << 4u;
}

// Random inserts, multi-line inserts, filler runs and removals, checked step by
// step against a plain vector of lines.
void TestLineBuffer::behaves_like_a_vector()
{
    QFETCH(int, initial_lines);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);

    std::vector<std::string> expected;
    std::string text;
    for (int i = 0; i < initial_lines; ++i) {
        expected.push_back("line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n"));
        text += expected.back();
    }
    LineBuffer buffer(text);

    for (int step = 0; step < 2000; ++step) {
        const std::size_t size = expected.size();
        // The bound is exclusive, so at runs from 0 to size; size itself means an insert after the
        // last line.
        const auto at = static_cast<std::size_t>(random.bounded(static_cast<quint32>(size + 1)));
        switch (random.bounded(3)) {
        case 0: {
            // Both lines end in a terminator, as all lines in this test do. An unterminated one
            // would run into the line after it, and the vector would no longer mirror the buffer.
            const std::vector<std::string> lines{"new " + std::to_string(step) + "\r\n", "more\v"};
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
            QCOMPARE(buffer.insert(at, lines[0] + lines[1]), std::size_t(2));
            break;
        }
        case 1:
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), 3, std::string("\n"));
            buffer.insert_copies(at, 3, "\n");
            break;
        default:
            // With at equal to size there is no line to take, which also covers an empty buffer;
            // such a step changes nothing.
            if (at < size) {
                const std::string removed = expected[at];
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
                QCOMPARE(buffer.take(at), removed);
            }
            break;
        }
        QCOMPARE(buffer.size(), expected.size());
        // On an empty vector back() is undefined, and size() - 1 would wrap round.
        if (!expected.empty())
            QCOMPARE(std::string(buffer.line(buffer.size() - 1)), expected.back());
    }
    std::string joined = "prefix";
    for (const std::string& line : expected)
        joined += line;
    QCOMPARE(buffer.joined("prefix"), joined);
}

QTEST_GUILESS_MAIN(TestLineBuffer)
#include "tst_line_buffer.moc"
