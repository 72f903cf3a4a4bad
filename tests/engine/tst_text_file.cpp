/*
 * Checks two promises of text_file: that the reader can point at the first invalid UTF-8 in a
 * text, and that write_atomic replaces a file as a whole or leaves it alone. Qt Test fills the
 * table in the _data slot first, then calls the matching test once for each row. The replacement
 * test works on a real file in its own temporary folder and expects a different outcome on
 * Windows.
 */
#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

class TestTextFile : public QObject
{
    Q_OBJECT

private slots:
    void finds_invalid_utf8_data();
    void finds_invalid_utf8();
    void replaces_a_file_another_program_holds_open();
};

void TestTextFile::finds_invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset"); // -1: valid

    QTest::newRow("ASCII") << QByteArray("plain text\n") << -1;
    // The last sequence is U+10FFFF, the highest code point; the row beyond it fails on its second
    // byte, 90 instead of 8F.
    QTest::newRow("two to four bytes") << QByteArray("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF") << -1;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFx") << -1;
    QTest::newRow("stray continuation") << QByteArray("ab\x80") << 2;
    QTest::newRow("overlong two bytes") << QByteArray("\xC0\xAF") << 0;
    QTest::newRow("overlong three bytes") << QByteArray("x\xE0\x80\xAF") << 1;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 0;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
    // The offset is where the broken sequence starts, not where the bytes run out: E2 stands at 2,
    // the text ends at 4.
    QTest::newRow("cut short at the end") << QByteArray("ok\xE2\x82") << 2;
    // E9 opens a three-byte sequence, but '!' does not continue it, so the offset is that of E9.
    QTest::newRow("Latin-1") << QByteArray("caf\xE9!") << 3;
}

void TestTextFile::finds_invalid_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    const auto found = text_file::invalid_utf8_offset(std::string_view(bytes.constData(), bytes.size()));
    // Offset 0 is a real finding, so "nothing found" has to become -1.
    QCOMPARE(found ? int(*found) : -1, offset);
}

// An editor or a virus scanner may hold the file open. POSIX replaces it all the same;
// Windows refuses while the holder does not share deleting: the write then fails after a
// short wait, the file keeps its old bytes and no temporary file is left.
void TestTextFile::replaces_a_file_another_program_holds_open()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("held.txt"));
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\n");
    old.close();
#ifdef Q_OS_WIN
    const HANDLE holder = ::CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(file).utf16()), GENERIC_READ,
                                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    bool failed = false;
    try {
        text_file::write_atomic(file, "new\n", QStringLiteral("held.txt"));
    } catch (const EngineError& error) {
        failed = true;
        QVERIFY2(error.message().endsWith(QLatin1String("'held.txt'")), qPrintable(error.message()));
    }
    ::CloseHandle(holder);
    QVERIFY(failed);
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old\n"));
#else
    QFile holder(file);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    // Writing into the existing file instead of replacing it would show the new bytes to the
    // holder.
    text_file::write_atomic(file, "new\n", QStringLiteral("held.txt"));
    QCOMPARE(holder.readAll(), QByteArray("old\n")); // the holder still reads what it opened
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new\n"));
#endif
    // Hidden entries are listed too, so a leftover with a leading dot also fails the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("held.txt")});
}

QTEST_GUILESS_MAIN(TestTextFile)
#include "tst_text_file.moc"
