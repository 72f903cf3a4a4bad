#include "engine/apply_session.h"
#include "engine/change_runner.h"
#include "engine/instruction_file.h"
#include "engine/json_text.h"
#include "support/project_fixture.h"
#include "widgets/resource_lookup.h"

#include <QRegularExpression>
#include <QTest>

// The document that teaches the AI the instruction format: its examples must load,
// and the worked example must do what the document says it does.
class TestInstructionDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void every_json_example_expands();
    void new_project_example_runs_in_an_empty_folder();
    void modify_example_turns_before_into_after();

private:
    QString block(const QString& info) const;
    QStringList json_blocks() const;
    QString _document;
};

void TestInstructionDocument::initTestCase()
{
    QFile file(resource_path(QStringLiteral("assets/README.md")));
    QVERIFY(file.fileName().startsWith(QLatin1String(":/")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    _document = QString::fromUtf8(file.readAll());
}

QStringList TestInstructionDocument::json_blocks() const
{
    QStringList blocks;
    static const QRegularExpression fence(QStringLiteral("```json\\n(.*?)```"), QRegularExpression::DotMatchesEverythingOption);
    for (const QRegularExpressionMatch& match : fence.globalMatch(_document))
        blocks.append(match.captured(1));
    return blocks;
}

QString TestInstructionDocument::block(const QString& info) const
{
    const QRegularExpression fence(QStringLiteral("```%1\\n(.*?)```").arg(QRegularExpression::escape(info)),
                                   QRegularExpression::DotMatchesEverythingOption);
    return fence.match(_document).captured(1);
}

void TestInstructionDocument::every_json_example_expands()
{
    const QStringList blocks = json_blocks();
    QVERIFY(blocks.size() >= 6);
    for (const QString& text : blocks) {
        try {
            QVERIFY(!expand_instructions(parse_json(text.toStdString())).empty());
        } catch (const std::exception& error) {
            QFAIL(qPrintable(QStringLiteral("%1\nin:\n%2").arg(QString::fromUtf8(error.what()), text)));
        }
    }
}

void TestInstructionDocument::new_project_example_runs_in_an_empty_folder()
{
    const QString example = json_blocks().value(json_blocks().size() - 2);
    QVERIFY(example.contains(QLatin1String("greeter")));
    ProjectFixture project;
    ChangeRunner runner(project.root());
    const RunOutcome outcome = runner.run_instructions(expand_instructions(parse_json(example.toStdString())),
                                                       QStringLiteral("changes.json"));
    QVERIFY2(outcome.success, qPrintable(outcome.details));
    QVERIFY(project.read(QStringLiteral("greeter/core/greet.py")).startsWith(native_text("def greet(name: str) -> str:\n")));
}

// The "before" tree comes from the document alone, so the example cannot lean on
// anything the reader is not told.
void TestInstructionDocument::modify_example_turns_before_into_after()
{
    const QString before = block(QStringLiteral("text before"));
    const QString after = block(QStringLiteral("text after"));
    const QStringList tree = block(QStringLiteral("text tree")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!before.isEmpty() && !after.isEmpty() && !tree.isEmpty());
    ProjectFixture project;
    for (const QString& entry : tree) {
        if (entry.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(project.at(entry)));
        else
            project.write(entry, entry == QLatin1String("app/server.py") ? before.toUtf8() : QByteArray("pass\n"));
    }

    // The count the text gives is the count the example holds.
    static const QRegularExpression count(QStringLiteral("(\\w+)\\s+lines come in"));
    const QString word = count.match(_document).captured(1).toLower();
    const QStringList words{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
                            QStringLiteral("five"), QStringLiteral("six")};
    const auto example = parse_json(json_blocks().last().toStdString());
    QCOMPARE(int(words.indexOf(word)) + 1, int(example[1]["content"].size()));

    // Through the apply flow, which checks the lines the example expects to remove.
    const QString file = project.base() + QStringLiteral("/c.json");
    QFile plan(file);
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write(json_blocks().last().toUtf8());
    plan.close();
    ApplySession session(project.root());
    session.load(file);
    QVERIFY(session.mismatches(ApplySession::Numbers::AsWritten).empty());
    const RunOutcome outcome = session.run(ApplySession::Numbers::AsWritten);
    QVERIFY2(outcome.success, qPrintable(outcome.details));
    QCOMPARE(QString::fromUtf8(project.read(QStringLiteral("app/server.py"))), after);
    QVERIFY(!project.exists(QStringLiteral("app/old_handler.py")));
}

QTEST_GUILESS_MAIN(TestInstructionDocument)
#include "tst_instruction_document.moc"
