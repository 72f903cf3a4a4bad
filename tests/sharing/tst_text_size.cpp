/*
 * Checks the counts and messages that TextSize derives from a combined text: characters, lines,
 * estimated tokens, page parts and sizes per file. Most tests build their input with combined(),
 * so headings and line numbers are part of what is measured, then pass it to TextSize::of() and
 * read the fields or the summary, table and budget texts. The token tests call estimate_tokens()
 * directly on small byte strings.
 */
#include "sharing/combined_code_text.h"
#include "sharing/text_size.h"

#include <QTest>

// The sizes the link dialog, the explorer and `zozir` show.
class TestTextSize : public QObject
{
    Q_OBJECT

private slots:
    void sizes_of_a_combined_text();
    void summaries();
    void over_budget_names_the_five_largest_files();
    void tokens_are_estimated_per_character_data();
    void tokens_are_estimated_per_character();
};

namespace {

// Sections are appended in the order given, so a different order in the result comes from
// TextSize.
QByteArray combined(const QList<std::pair<QByteArray, QByteArray>>& files)
{
    QByteArray text;
    for (const auto& [path, content] : files)
        CombinedCodeText::append_section(text, path, content);
    return text;
}

} // namespace

// Files largest first, each with its lines; the totals are the whole text's.
void TestTextSize::sizes_of_a_combined_text()
{
    // The accented letter takes two bytes in UTF-8 and the euro sign three, so counting bytes
    // instead of characters would fail here.
    const QByteArray text = combined({{"src/a.c", "int a;\nint b;\n"},
                                      {"src/caf\xc3\xa9.c", "/* \xe2\x82\xac */\n"},
                                      {"src/big.c", QByteArray("x\n").repeated(100)}});
    const TextSize size = TextSize::of(text);
    QCOMPARE(size.characters, QString::fromUtf8(text).toUcs4().size());
    // One more than the newlines: the last line counts though no newline ends it.
    QCOMPARE(size.lines, text.count('\n') + 1);
    QCOMPARE(size.parts, 1);
    QCOMPARE(size.files.size(), std::size_t(3));
    QCOMPARE(size.files[0].path, QStringLiteral("src/big.c"));
    QCOMPARE(size.files[0].lines, qint64(100));
    // a.c is 43 characters with heading and line numbers, the accented file 36, so a.c comes
    // first.
    QCOMPARE(size.files[1].path, QStringLiteral("src/a.c"));
    QCOMPARE(size.files[1].lines, qint64(2));
    QCOMPARE(size.files[2].path, QStringLiteral("src/caf\u00e9.c"));
    // A file's characters include its heading line and the "1 | " prefix, but not the newline that
    // ended its content. QString::size() counts UTF-16 units, which equals characters here since
    // neither special character needs two.
    QCOMPARE(size.files[2].characters, QStringLiteral("--- FILE: src/caf\u00e9.c ---\n1 | /* \u20ac */").size());
    const QString table = size.table();
    QVERIFY(table.endsWith(QStringLiteral("total (1 part)\n")));
    QCOMPARE(table.count(QLatin1Char('\n')), 5); // heading, three files, total
    QCOMPARE(TextSize::of(QByteArray()).summary(), QStringLiteral("0 characters, \u2248 0 tokens, 0 parts on the page"));
}

// Parts as the service cuts the text, of its default part size.
void TestTextSize::summaries()
{
    // The heading takes 17 characters, its newline 1 and "1 | x" 5, which makes 23. At 3.5
    // characters a token that is 6.57, shown as 7.
    QCOMPARE(TextSize::of(combined({{"a.c", "x"}})).summary(), QStringLiteral("23 characters, \u2248 7 tokens, 1 part on the page"));
    // The content alone is 20,000 lines of 18 characters, 360,000 in all, enough for several
    // parts.
    const QByteArray text = combined({{"a.c", QByteArray("abcdefghijklmnopq\n").repeated(20'000)}});
    const TextSize size = TextSize::of(text);
    QCOMPARE(size.parts, int(PageLayout::of(std::string_view(text.constData(), std::size_t(text.size())),
                                            PageLayout::DEFAULT_PART_CHARS)->count()));
    // Keeps the comparison above from passing on a text too small to be cut.
    QVERIFY(size.parts > 5);
    // Digits are grouped the English way whatever the locale of the machine.
    const QLocale english(QLocale::English);
    QCOMPARE(size.summary(), QStringLiteral("%1 characters, \u2248 %2 tokens, %3 parts on the page")
                                 .arg(english.toString(size.characters), english.toString(size.tokens))
                                 .arg(size.parts));
}

void TestTextSize::over_budget_names_the_five_largest_files()
{
    QList<std::pair<QByteArray, QByteArray>> files;
    // f1.c has 100 lines and f7.c 700, so size follows the number in the name.
    for (int i = 1; i <= 7; ++i)
        files.append({"f" + QByteArray::number(i) + ".c", QByteArray("line\n").repeated(i * 100)});
    const TextSize size = TextSize::of(combined(files));
    // A budget equal to the size is still kept; one character less brings the warning.
    QVERIFY(size.over_budget(size.characters).isEmpty());
    const QString warning = size.over_budget(size.characters - 1);
    QVERIFY(warning.startsWith(QStringLiteral("Most assistants will not read all of this in one conversation")));
    for (const char* named : {"f7.c", "f6.c", "f5.c", "f4.c", "f3.c"})
        QVERIFY2(warning.contains(QLatin1String(named)), qPrintable(warning));
    // With 200 lines f2.c is the sixth largest, the first to be left out.
    QVERIFY(!warning.contains(QLatin1String("f2.c")));
}

void TestTextSize::tokens_are_estimated_per_character_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("tokens");
    QTest::newRow("empty") << QByteArray() << qint64(0);
    // Seven ASCII characters make two tokens, so 3.5 characters count as one.
    QTest::newRow("seven ASCII") << QByteArray("int a;\n") << qint64(2);
    QTest::newRow("seventy ASCII") << QByteArray(70, 'x') << qint64(20);
    // Six bytes that form two characters, hence two tokens.
    QTest::newRow("not ASCII: one each") << QByteArray("\xe4\xb8\xad\xe6\x96\x87") << qint64(2);
}

void TestTextSize::tokens_are_estimated_per_character()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, tokens);
    QCOMPARE(TextSize::estimate_tokens(text), tokens);
}

QTEST_GUILESS_MAIN(TestTextSize)
#include "tst_text_size.moc"
