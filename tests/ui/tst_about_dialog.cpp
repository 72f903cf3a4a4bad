/*
 * Checks the about dialog from the outside: child widgets are found by object name, then their
 * texts, sizes and policies are compared, or the dialog is shown and its painted pixels are read.
 * The theme test runs once for each row of its data function. The last test builds the dialog
 * while an EmptyResources object is alive and expects an empty logo at an unchanged width.
 */
#include "support/empty_resources.h"
#include "ui/about_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void colours_follow_the_theme_data();
    void colours_follow_the_theme();
    void opens_without_its_logo();
};

void TestAboutDialog::layout()
{
    AboutDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("aboutDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Vantor Zozir"));
    QCOMPARE(dialog.property("theme").toString(), QStringLiteral("light"));
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QCOMPARE(layout->contentsMargins(), QMargins(30, 25, 30, 25));
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(dialog.width(), 450);
    // Equal minimum and maximum sizes mean that the user can't resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    auto* box = dialog.findChild<QFrame*>(QStringLiteral("founderMessageBox"));
    QVERIFY(box);
    const QList<QLabel*> labels = box->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels.first()->text(), QStringLiteral("A message from"));
    auto* body = box->findChild<QTextEdit*>(QStringLiteral("founderMessageBody"));
    QVERIFY(body->isReadOnly());
    QCOMPARE(body->height(), 190);
    QCOMPARE(body->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(body->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(body->frameShape(), QFrame::NoFrame);
    QVERIFY(body->toPlainText().contains(QLatin1String("Vantor Zozir")));
    // The mask drops other alignment bits, such as a vertical one, so only justification is
    // compared.
    QCOMPARE(body->document()->firstBlock().blockFormat().alignment() & Qt::AlignJustify, Qt::AlignJustify);

    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("aboutCopyrightLabel"))->text().contains(QLatin1String("Vantor Zozir authors")));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("aboutVersionLabel"))->text(), QStringLiteral("Version 1.0.6"));
}

void TestAboutDialog::colours_follow_the_theme_data()
{
    // QFETCH finds these columns by name and needs the same types.
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("box");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("handle"); // a quarter opaque
    QTest::newRow("light") << QStringLiteral("light") << QColor(0xfa, 0xfa, 0xfa) << QColor(0x33, 0x33, 0x33)
                           << QColor(0, 0, 0, 64);
    QTest::newRow("dark") << QStringLiteral("dark") << QColor(0x2c, 0x2c, 0x2c) << QColor(0xe0, 0xe0, 0xe0)
                          << QColor(255, 255, 255, 64);
}

void TestAboutDialog::colours_follow_the_theme()
{
    QFETCH(QString, theme);
    QFETCH(QColor, box);
    QFETCH(QColor, text);
    QFETCH(QColor, handle);
    AboutDialog dialog(theme);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* frame = dialog.findChild<QFrame*>(QStringLiteral("founderMessageBox"));
    const QImage image = dialog.grab().toImage();
    const QPoint inside = frame->geometry().topLeft() + QPoint(10, 30); // past the margin and the border
    // name() gives "#rrggbb" without the alpha, so the light box has to read "#fafafa".
    QCOMPARE(image.pixelColor(inside).name(), box.name());
    auto* body = dialog.findChild<QTextEdit*>(QStringLiteral("founderMessageBody"));
    QCOMPARE(body->palette().color(QPalette::Text).name(), text.name());
    QScrollBar* bar = body->verticalScrollBar();
    QVERIFY(bar->isVisible()); // the message is longer than the box
    // Grabbed on its own, the bar keeps the handle's transparency instead of showing it blended
    // with the box.
    const QImage bar_image = bar->grab().toImage();
    // The text is still scrolled to its top, so a point 10 pixels down the middle lies on the
    // handle.
    const QColor seen = bar_image.pixelColor(bar->width() / 2, 10);
    QCOMPARE(seen.red(), handle.red());
    // Allows a rounding step in the painted alpha: 63 to 65 pass for 64.
    QVERIFY2(qAbs(seen.alpha() - handle.alpha()) <= 1, qPrintable(QString::number(seen.alpha())));
}

void TestAboutDialog::opens_without_its_logo()
{
    // Declared before the dialog, so it is in place while the dialog is built and is destroyed
    // after it.
    const EmptyResources empty;
    AboutDialog dialog(QStringLiteral("dark"));
    QLabel* logo = dialog.findChildren<QLabel*>().first();
    QVERIFY(logo->pixmap().isNull());
    QCOMPARE(dialog.width(), 450);
}

// Supplies a main() with the QApplication that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
