#include "ui/instruction_choice_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>

class TestInstructionChoiceDialog : public QObject
{
    Q_OBJECT

private slots:
    void lists_each_file_by_line_and_what_it_does();
};

// Each block by the answer's line it starts on and a summary, never raw JSON; the
// dialog is no wider than its window; "Use This File" takes the selected one.
void TestInstructionChoiceDialog::lists_each_file_by_line_and_what_it_does()
{
    const std::string answer = "Either\n```json\n[{\"operation\":\"create\",\"mode\":\"file\",\"path\":\"src/a.py\",\"content\":\"x\"},"
                               "{\"operation\":\"delete\",\"mode\":\"line\",\"path\":\"README.md\",\"content\":[3,4]}]\n```\n"
                               "or\n```json\n[{\"operation\":\"create\",\"mode\":\"folder\",\"path\":\"two\"}]\n```\n";
    const InstructionAnswer found = InstructionAnswer::find(answer);
    QCOMPARE(found.kind, InstructionAnswer::Kind::Several);
    QWidget window;
    window.resize(500, 400);
    InstructionChoiceDialog dialog(found.blocks, &window);
    QCOMPARE(dialog.block_list->count(), 2);
    QCOMPARE(dialog.block_list->item(0)->text(),
             QStringLiteral("Line 3: 3 actions: create src/a.py, delete 2 lines in README.md"));
    QCOMPARE(dialog.block_list->item(1)->text(), QStringLiteral("Line 7: 1 action: create two"));
    QVERIFY(dialog.width() <= window.width());
    QCOMPARE(dialog.chosen(), 0);
    dialog.block_list->setCurrentRow(1);
    dialog.show();
    dialog.use_button->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosen(), 1);
}

QTEST_MAIN(TestInstructionChoiceDialog)
#include "tst_instruction_choice_dialog.moc"
