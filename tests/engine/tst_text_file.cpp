#include "engine/text_file.h"

#include <QTest>

class TestTextFile : public QObject
{
    Q_OBJECT

private slots:
    void finds_invalid_utf8_data();
    void finds_invalid_utf8();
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

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
