#include "engine/text_file.h"

#include <QTest>

class TestTextFile : public QObject
{
    Q_OBJECT

private slots:
    void finds_invalid_utf8_data();
    void finds_invalid_utf8();
    void splits_after_every_terminator_data();
    void splits_after_every_terminator();
};

void TestTextFile::finds_invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset"); // -1: valid

    QTest::newRow("ASCII") << QByteArray("plain text\n") << -1;
    QTest::newRow("two to four bytes") << QByteArray("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF") << -1;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFx") << -1;
    QTest::newRow("stray continuation") << QByteArray("ab\x80") << 2;
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF") << 0;
    QTest::newRow("overlong three bytes") << QByteArray("x\xE0\x80\xAF") << 1;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 0;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
    QTest::newRow("cut short at the end") << QByteArray("ok\xE2\x82") << 2;
    QTest::newRow("Latin-1") << QByteArray("caf\xE9!") << 3;
}

void TestTextFile::finds_invalid_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    const auto found = text_file::invalid_utf8_offset(std::string_view(bytes.constData(), bytes.size()));
    QCOMPARE(found ? int(*found) : -1, offset);
}

void TestTextFile::splits_after_every_terminator_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("empty") << QByteArray() << QByteArrayList();
    QTest::newRow("unterminated last line") << QByteArray("a\nb") << QByteArrayList{"a\n", "b"};
    QTest::newRow("control terminators") << QByteArray("a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f")
                                         << QByteArrayList{"a\x0b", "b\x0c", "c\x1c", "d\x1d", "e\x1e", "f"};
    QTest::newRow("NEL, LS and PS") << QByteArray("a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9")
                                    << QByteArrayList{"a\xC2\x85", "b\xE2\x80\xA8", "c\xE2\x80\xA9"};
    QTest::newRow("look-alikes are no terminators") << QByteArray("\xC2\xA9 \xE2\x80\xA6\n")
                                                    << QByteArrayList{"\xC2\xA9 \xE2\x80\xA6\n"};
    QTest::newRow("empty lines") << QByteArray("\n\n") << QByteArrayList{"\n", "\n"};
}

void TestTextFile::splits_after_every_terminator()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);
    QByteArrayList split;
    for (const std::string& line : text_file::split_lines(std::string_view(text.constData(), text.size())))
        split.append(QByteArray::fromStdString(line));
    QCOMPARE(split, lines);
    QCOMPARE(QByteArray::fromStdString(text_file::normalize_line_ends("a\r\nb\rc\r\r\n")), QByteArray("a\nb\nc\n\n"));
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
