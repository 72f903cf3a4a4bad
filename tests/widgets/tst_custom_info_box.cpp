/*
 * Drives CustomInfoBox through its real widgets, finding the labels and the button by object name
 * or type. The first test runs the box modally: exec() blocks, so a watcher created beforehand
 * clicks the button from inside the dialog and keeps the title and text for checking afterwards.
 * The other two never call exec(); they inspect rendered pixels, palette and label properties
 * directly.
 */
#include "support/modal_dialog_watcher.h"
#include "widgets/custom_info_box.h"

#include <QPushButton>
#include <QTest>

class TestCustomInfoBox : public QObject
{
    Q_OBJECT

private slots:
    void shows_text_and_closes_with_ok();
    void keeps_its_light_look_under_a_dark_application_sheet();
    void outside_texts_stay_text();
};

void TestCustomInfoBox::shows_text_and_closes_with_ok()
{
    CustomInfoBox box(QStringLiteral("Error"), QStringLiteral("First.\n\nSecond."));
    ModalDialogWatcher watcher([](QDialog* dialog) { dialog->findChild<QPushButton*>()->click(); });
    QCOMPARE(box.exec(), int(QDialog::Accepted));
    QCOMPARE(watcher.title, QStringLiteral("Error"));
    QCOMPARE(watcher.text, QStringLiteral("First.\n\nSecond."));
    QCOMPARE(box.width(), 400);
    // Equal minimum and maximum sizes mean the user cannot resize the box.
    QCOMPARE(box.minimumSize(), box.maximumSize());
}

void TestCustomInfoBox::keeps_its_light_look_under_a_dark_application_sheet()
{
    qApp->setStyleSheet(QStringLiteral("#customMessageBox { background-color: #212121; }"
                                       "#customMessageBox #dialogTitle { color: #fff; }"));
    CustomInfoBox box(QStringLiteral("Notice"), QStringLiteral("Text"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.grab().toImage();
    // Cleared before the comparisons because a failing QCOMPARE returns at once, which would leave
    // the dark sheet on the application for the next test.
    qApp->setStyleSheet(QString());
    // With the application sheet winning, this pixel would be #212121.
    QCOMPARE(image.pixelColor(5, 5), QColor(QStringLiteral("#f5f5f5")));
    auto* title = box.findChild<QLabel*>(QStringLiteral("dialogTitle"));
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(Qt::black));
    QPushButton* ok = box.findChild<QPushButton*>();
    const QImage button = ok->grab().toImage();
    QCOMPARE(button.pixelColor(button.width() / 2, 3), QColor(QStringLiteral("#333333")));
}

// A service's error text is shown as it is: markup in it is never read, let alone an
// image it names loaded.
void TestCustomInfoBox::outside_texts_stay_text()
{
    const QString hostile = QStringLiteral("<img src=/dev/zero><b>bold</b>");
    CustomInfoBox box(hostile, hostile);
    for (const char* name : {"dialogTitle", "dialogSubtitle"}) {
        auto* label = box.findChild<QLabel*>(QLatin1String(name));
        // Under Qt::AutoText the label would detect the tags and render them as rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), hostile);
    }
}

QTEST_MAIN(TestCustomInfoBox)
#include "tst_custom_info_box.moc"
