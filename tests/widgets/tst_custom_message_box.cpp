/*
 * Checks which result CustomMessageBox returns for each way of leaving it, and how it sizes
 * itself. The answers test is data-driven: every row names an action and the expected exec()
 * result, and the watcher's callback performs that action while exec() blocks. Button order and
 * style classes are checked after the dialog has closed, as the box object still exists.
 */
#include "support/modal_dialog_watcher.h"
#include "widgets/custom_message_box.h"

#include <QPushButton>
#include <QTest>

class TestCustomMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void sizes_to_the_wrapped_text();
};

void TestCustomMessageBox::answers_data()
{
    // QFETCH looks columns up by these names and types, so both must match.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Yes") << QStringLiteral("Yes") << int(QDialog::Accepted);
    QTest::newRow("No") << QStringLiteral("No") << int(QDialog::Rejected);
    QTest::newRow("Escape") << QStringLiteral("Escape") << int(QDialog::Rejected);
    // The callback compares the value "close", not the row's label; a value it does not know is
    // taken as a button caption.
    QTest::newRow("close button") << QStringLiteral("close") << int(QDialog::Rejected);
}

void TestCustomMessageBox::answers()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    CustomMessageBox box(QStringLiteral("Log out"), QStringLiteral("Are you sure?"));
    ModalDialogWatcher watcher([how](QDialog* dialog) {
        if (how == QLatin1String("Escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            dialog->close();
        else
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == how)
                    button->click();
    });
    QCOMPARE(box.exec(), result);
    QCOMPARE(watcher.title, QStringLiteral("Log out"));
    QCOMPARE(watcher.text, QStringLiteral("Are you sure?"));
    const QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->text(), QStringLiteral("No"));
    QCOMPARE(buttons[0]->property("class").toString(), QStringLiteral("dialogSecondaryButton"));
    QCOMPARE(buttons[1]->property("class").toString(), QStringLiteral("dialogActionButton"));
}

void TestCustomMessageBox::sizes_to_the_wrapped_text()
{
    CustomMessageBox empty(QStringLiteral("Title"), QString());
    // Each of the 40 spaces becomes "word ", giving 200 characters; replace() does not rescan
    // inserted text, so the new spaces stay.
    CustomMessageBox long_text(QStringLiteral("Title"), QString(40, QLatin1Char(' ')).replace(QLatin1Char(' '), QStringLiteral("word ")));
    QCOMPARE(empty.width(), 400);
    QCOMPARE(long_text.width(), 400);
    // Width is 400 for both, so wrapped lines can only add height.
    QVERIFY(long_text.height() > empty.height());
    QCOMPARE(long_text.minimumSize(), long_text.maximumSize());
    QCOMPARE(empty.objectName(), QStringLiteral("customMessageBox"));
}

QTEST_MAIN(TestCustomMessageBox)
#include "tst_custom_message_box.moc"
