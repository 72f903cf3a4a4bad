#include "support/empty_resources.h"
#include "support/modal_dialog_watcher.h"
#include "ui/drop_zone.h"
#include "ui/instructions_panel.h"
#include "ui/mode_selector_button.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

class TestInstructionsPanel : public QObject
{
    Q_OBJECT

private slots:
    void switches_modes();
    void copy_puts_the_document_on_the_clipboard();
    void missing_document_shows_an_error();
    void drop_zones_forward_files();
};

void TestInstructionsPanel::switches_modes()
{
    QWidget app;
    InstructionsPanel panel(&app);
    QCOMPARE(panel.instruction_stack->currentIndex(), 0);
    QCOMPARE(panel.mode_button->text_label->text(), QStringLiteral("Create a New Project"));
    panel.action_modify->trigger();
    QCOMPARE(panel.instruction_stack->currentIndex(), 1);
    QCOMPARE(panel.mode_button->text_label->text(), QStringLiteral("Modify Existing Project"));
    panel.action_create->trigger();
    QCOMPARE(panel.instruction_stack->currentIndex(), 0);
}

void TestInstructionsPanel::copy_puts_the_document_on_the_clipboard()
{
    QWidget app;
    InstructionsPanel panel(&app);
    panel.switch_mode(QStringLiteral("modify"));
    QSignalSpy wish(&panel, &InstructionsPanel::copyInstructionsClicked);
    QTest::mouseClick(panel.copy_button_modify, Qt::LeftButton);
    QCOMPARE(wish.count(), 1);

    QApplication::clipboard()->clear();
    panel.copy_ai_instructions();
    QVERIFY(QApplication::clipboard()->text().contains(QLatin1String("# Vantor Zozir: how to answer with changes")));
    QCOMPARE(panel.copy_button_modify->text(), QStringLiteral("Copied!"));
    QVERIFY(!panel.copy_button_modify->isEnabled());
    QCOMPARE(panel.copy_button_create->text(), QStringLiteral("Copy Instructions"));
    QTRY_COMPARE_WITH_TIMEOUT(panel.copy_button_modify->text(), QStringLiteral("Copy Instructions"), 4000);
    QVERIFY(panel.copy_button_modify->isEnabled());
}

void TestInstructionsPanel::missing_document_shows_an_error()
{
    EmptyResources missing;
    QWidget app;
    InstructionsPanel panel(&app);
    QApplication::clipboard()->setText(QStringLiteral("unchanged"));
    ModalDialogWatcher watcher;
    panel.copy_ai_instructions();

    QVERIFY(watcher.seen);
    QCOMPARE(watcher.title, QStringLiteral("Error"));
    QVERIFY2(watcher.text.startsWith(QStringLiteral("Could not load instructions file.\n\nError: No such file or directory")),
             qPrintable(watcher.text));
    QCOMPARE(panel.copy_button_create->text(), QStringLiteral("Copy Instructions"));
    QVERIFY(panel.copy_button_create->isEnabled());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("unchanged"));

    // Without the document image the zones show a text placeholder in its place.
    auto* placeholder = qobject_cast<QLabel*>(panel.drop_zone_create->icon);
    QVERIFY(placeholder);
    QCOMPARE(placeholder->text(), QStringLiteral("[ICON]"));
    QCOMPARE(placeholder->size(), QSize(48, 48));
}

void TestInstructionsPanel::drop_zones_forward_files()
{
    QWidget app;
    InstructionsPanel panel(&app);
    QSignalSpy dropped(&panel, &InstructionsPanel::fileDropped);
    emit panel.drop_zone_create->fileDropped(QStringLiteral("/a.json"));
    emit panel.drop_zone_modify->fileDropped(QStringLiteral("/b.json"));
    QCOMPARE(dropped.count(), 2);
    QCOMPARE(dropped.at(1).first().toString(), QStringLiteral("/b.json"));
    QCOMPARE(panel.drop_zone_create->objectName(), QStringLiteral("smallDropZone"));
    QCOMPARE(panel.drop_zone_create->size(), QSize(350, 180));
}

QTEST_MAIN(TestInstructionsPanel)
#include "tst_instructions_panel.moc"
