#include "engine/page_layout.h"

#include <QtTest>

#include <string>

// Parts must hold the text whole, in order, every line once and unbroken where it can
// be, and each within the part size: readers see nothing else of the text.
class TestPageLayout : public QObject
{
    Q_OBJECT

private slots:
    void parts_hold_the_text_data();
    void parts_hold_the_text();
};

namespace {

constexpr std::size_t PART = PageLayout::MIN_PART_CHARS;

std::string section(const std::string& path, int lines, const std::string& line_text)
{
    std::string text = "--- FILE: " + path + " ---";
    for (int line = 1; line <= lines; ++line)
        text += "\n" + std::to_string(line) + " | " + line_text;
    return text;
}

std::size_t chars(std::string_view bytes)
{
    return std::size_t(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).size());
}

} // namespace

void TestPageLayout::parts_hold_the_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("parts");
    QTest::addColumn<QStringList>("continued"); // the continued headers, in order

    const std::string short_line = "int x = 1; // <&>";
    const std::string small = section("a.c", 20, short_line) + "\n\n\n" + section("b.c", 20, short_line);
    QTest::newRow("fits one part") << QByteArray::fromStdString(small) << 1 << QStringList();

    // Short files fill parts whole; the third does not fit beside the first two.
    const std::string three = section("a.c", 200, short_line) + "\n\n\n" + section("b.c", 200, short_line) +
                              "\n\n\n" + section("c.c", 200, short_line);
    QTest::newRow("whole files per part") << QByteArray::fromStdString(three) << 2 << QStringList();

    const std::string long_file = section("small.c", 10, short_line) + "\n\n\n" + section("long.c", 1500, short_line) +
                                  "\n\n\n" + section("after.c", 10, short_line);
    QTest::newRow("a file longer than a part")
        << QByteArray::fromStdString(long_file) << 4 // 36,903 characters
        << QStringList(3, QStringLiteral("--- FILE: long.c (continued) ---"));

    // One line of 25,000 characters, two bytes each: cut where a character ends, the
    // first piece right after the header (no part holds a header alone).
    std::string wide;
    for (int i = 0; i < 25'000; ++i)
        wide += "\u00e9";
    const std::string one_line = section("min.js", 1, wide);
    QTest::newRow("a line longer than a part")
        << QByteArray::fromStdString(one_line) << 3
        << QStringList{QStringLiteral("--- FILE: min.js (continued) ---"), QStringLiteral("--- FILE: min.js (continued) ---")};

    QTest::newRow("no headers") << QByteArray::fromStdString(std::string(3 * PART, 'x')) << 3 << QStringList();

    // A header line longer than a part is cut like any long line; the parts that go on
    // with it name the file by the start and end of its path.
    const std::string long_path = std::string(25'000, 'p') + "/end.c";
    const QString shown = QStringLiteral("--- FILE: %1...%2 (continued) ---")
                              .arg(QString(96, QLatin1Char('p')), QString::fromStdString(long_path.substr(long_path.size() - 96)));
    QTest::newRow("a header longer than a part")
        << QByteArray::fromStdString(section(long_path, 30, short_line)) << 3 << QStringList(2, shown);
    // Many parts of one line: each holds all the room it has.
    QTest::newRow("one line of many parts") << QByteArray::fromStdString(std::string(40 * PART + 7, 'y')) << 41
                                            << QStringList();
    const std::string digits = "--- FILE: n.c ---\n" + std::string(3 * PART, '7') + " | x\n2 | x";
    QTest::newRow("a line of digits") << QByteArray::fromStdString(digits) << 4
                                      << QStringList(3, QStringLiteral("--- FILE: n.c (continued) ---"));
}

void TestPageLayout::parts_hold_the_text()
{
    QFETCH(QByteArray, text);
    QFETCH(int, parts);
    QFETCH(QStringList, continued);
    const std::string_view bytes(text.constData(), std::size_t(text.size()));
    const auto layout = PageLayout::of(bytes, PART);
    QCOMPARE(int(layout->count()), parts);

    std::string joined;
    QStringList headers;
    std::size_t at = 0;
    for (std::size_t i = 0; i < layout->count(); ++i) {
        const PageLayout::Part& part = layout->part(i);
        QVERIFY(part.begin >= at && part.end > part.begin && part.end <= bytes.size());
        // Between parts only line breaks: no text is left out.
        const std::string_view between = bytes.substr(at, part.begin - at);
        QVERIFY2(between.find_first_not_of('\n') == std::string_view::npos, qPrintable(QString::number(i)));
        joined += between;
        const std::string_view slice = bytes.substr(part.begin, part.end - part.begin);
        joined += slice;
        const std::size_t header = part.continued_header.empty() ? 0 : chars(part.continued_header) + 1;
        QVERIFY(part.continued_header.size() < 256 && part.first_file.size() < 256 && part.last_file.size() < 256 &&
                part.first_line.size() < 32 && part.last_line.size() < 32);
        QVERIFY2(header + chars(slice) <= PART, qPrintable(QString::number(header + chars(slice))));
        if (!part.continued_header.empty()) {
            headers.append(QString::fromStdString(part.continued_header));
            // A part that goes on with a section starts with a line of it, numbered.
            QVERIFY(!slice.starts_with("--- FILE: "));
        }
        QVERIFY(QString::fromUtf8(slice.data(), qsizetype(slice.size())).isValidUtf16());
        QVERIFY(!QString::fromUtf8(slice.data(), qsizetype(slice.size())).contains(QChar::ReplacementCharacter));
        at = part.end;
    }
    joined += bytes.substr(at);
    QCOMPARE(QByteArray::fromStdString(joined), text);
    QCOMPARE(headers, continued);
}

QTEST_GUILESS_MAIN(TestPageLayout)
#include "tst_page_layout.moc"
