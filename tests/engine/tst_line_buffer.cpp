#include "engine/line_buffer.h"

#include <QRandomGenerator>
#include <QTest>

class TestLineBuffer : public QObject
{
    Q_OBJECT

private slots:
    void behaves_like_a_vector_data();
    void behaves_like_a_vector();
};

void TestLineBuffer::behaves_like_a_vector_data()
{
    QTest::addColumn<int>("initial_lines");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("empty file") << 0 << 1u;
    QTest::newRow("one line") << 1 << 2u;
    QTest::newRow("a hundred lines") << 100 << 3u;
    QTest::newRow("a thousand lines") << 1000 << 4u;
}

// Random inserts, multi-line inserts, filler runs, removals and edits, checked
// step by step against a plain vector.
void TestLineBuffer::behaves_like_a_vector()
{
    QFETCH(int, initial_lines);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);

    std::vector<std::string> expected;
    for (int i = 0; i < initial_lines; ++i)
        expected.push_back("line " + std::to_string(i) + "\n");
    LineBuffer buffer(expected);

    for (int step = 0; step < 2000; ++step) {
        const std::size_t size = expected.size();
        const auto at = static_cast<std::size_t>(random.bounded(static_cast<quint32>(size + 1)));
        switch (random.bounded(4)) {
        case 0: {
            const std::vector<std::string> lines{"new " + std::to_string(step) + "\n", "more\n"};
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
            buffer.insert(at, lines);
            break;
        }
        case 1:
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), 3, std::string("\n"));
            buffer.insert(at, 3, std::string("\n"));
            break;
        case 2:
            if (at < size) {
                const std::string removed = expected[at];
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
                QCOMPARE(buffer.take(at), removed);
            }
            break;
        default:
            if (at < size) {
                expected[at] += "!";
                buffer[at] += "!";
            }
            break;
        }
        QCOMPARE(buffer.size(), expected.size());
        if (!expected.empty())
            QCOMPARE(buffer.back(), expected.back());
    }
    std::string joined = "prefix";
    for (const std::string& line : expected)
        joined += line;
    QCOMPARE(buffer.joined("prefix"), joined);
}

QTEST_GUILESS_MAIN(TestLineBuffer)
#include "tst_line_buffer.moc"
