#include "support/empty_resources.h"
#include "sharing/combined_code_text.h"
#include "ui/live_link_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class TestLiveLinkDialog : public QObject
{
    Q_OBJECT

private slots:
    void layout_and_size();
    void copy_link();
    void sizes_and_the_budget_warning();
    void icon_follows_the_theme_data();
    void icon_follows_the_theme();
};

void TestLiveLinkDialog::layout_and_size()
{
    const QString url = QStringLiteral("https://example.org/") + QString(200, QLatin1Char('u'));
    LiveLinkDialog dialog(url, QStringLiteral("light"));
    QCOMPARE(dialog.objectName(), QStringLiteral("liveLinkDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Share Your Live Code"));
    QVERIFY(dialog.isModal());
    auto* layout = qobject_cast<QVBoxLayout*>(dialog.layout());
    QCOMPARE(layout->contentsMargins(), QMargins(30, 15, 30, 25));
    QCOMPARE(layout->spacing(), 12);
    QCOMPARE(dialog.width(), 500);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    const QStringList order{QStringLiteral("dialogIcon"), QStringLiteral("dialogTitle"), QStringLiteral("dialogSubtitle"),
                            QStringLiteral("liveLinkInput"), QStringLiteral("liveLinkCopyButton"),
                            QStringLiteral("liveLinkStatus"), QStringLiteral("liveLinkSize"),
                            QStringLiteral("liveLinkBudget")};
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* widget = layout->itemAt(i)->widget())
            names.append(widget->objectName());
    }
    QCOMPARE(names, order);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Share Your Live Code"));
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("dialogSubtitle"))->wordWrap());

    QCOMPARE(dialog.link_input->text(), url);
    QVERIFY(dialog.link_input->isReadOnly());
    QCOMPARE(dialog.link_input->cursorPosition(), 0);
    QCOMPARE(dialog.link_input->alignment(), Qt::AlignCenter);
    QCOMPARE(dialog.copy_button->text(), QStringLiteral("Copy Link"));
    QCOMPARE(dialog.copy_button->cursor().shape(), Qt::PointingHandCursor);
}

void TestLiveLinkDialog::copy_link()
{
    LiveLinkDialog dialog(QStringLiteral("http://127.0.0.1:8765/alice"), QStringLiteral("light"));
    dialog.show();
    QApplication::clipboard()->clear();
    QTest::mouseClick(dialog.copy_button, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:8765/alice"));
    QCOMPARE(dialog.copy_button->text(), QStringLiteral("Copied!"));
    QVERIFY(!dialog.copy_button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(dialog.copy_button->text(), QStringLiteral("Copy Link"), 4000);
    QVERIFY(dialog.copy_button->isEnabled());
}

// The size of what the page holds; over the budget, a warning that names the largest
// files, and the dialog grows to show it whole.
void TestLiveLinkDialog::sizes_and_the_budget_warning()
{
    LiveLinkDialog dialog(QStringLiteral("http://127.0.0.1:8765/alice/key"), QStringLiteral("light"));
    dialog.show();
    QVERIFY(!dialog.budget_label->isVisible());
    QByteArray text;
    for (int i = 0; i < 6; ++i)
        CombinedCodeText::append_section(text, "src/file" + QByteArray::number(i) + ".c", QByteArray("line\n").repeated(2000 * (i + 1)));
    const TextSize size = TextSize::of(text);
    dialog.set_size(size, 1'000'000);
    QCOMPARE(dialog.size_label->text(), size.summary());
    QVERIFY(!dialog.budget_label->isVisible());
    const int height = dialog.height();
    dialog.set_size(size, 10'000);
    QVERIFY(dialog.budget_label->isVisible());
    QVERIFY(dialog.budget_label->text().contains(QStringLiteral("src/file5.c")));
    QVERIFY(!dialog.budget_label->text().contains(QStringLiteral("src/file0.c")));
    QVERIFY(dialog.height() > height);
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.budget_label->geometry().bottom() < dialog.height());

    // Offline the page holds older code: the size is of what will reach it.
    LiveStatus offline;
    offline.state = LiveStatus::State::Reconnecting;
    dialog.set_status(offline);
    QCOMPARE(dialog.size_label->text(),
             QStringLiteral("When the service is back, the page gets %1; until then it shows older code.").arg(size.amount()));
    dialog.set_status(LiveStatus());
    QCOMPARE(dialog.size_label->text(), size.summary());
}

void TestLiveLinkDialog::icon_follows_the_theme_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("shown"); // only link_dark.svg is there
    QTest::newRow("dark") << QStringLiteral("dark") << true;
    QTest::newRow("light") << QStringLiteral("light") << false;
    QTest::newRow("any other") << QStringLiteral("solarized") << false;
}

void TestLiveLinkDialog::icon_follows_the_theme()
{
    QFETCH(QString, theme);
    QFETCH(bool, shown);
    const EmptyResources empty;
    QDir().mkpath(QStringLiteral("icons"));
    QFile::copy(QStringLiteral(":/icons/link_dark.svg"), QStringLiteral("icons/link_dark.svg"));
    LiveLinkDialog dialog(QStringLiteral("u"), theme);
    auto* icon = dialog.findChild<QLabel*>(QStringLiteral("dialogIcon"));
    QCOMPARE(!icon->pixmap().isNull(), shown);
    if (shown)
        QCOMPARE(icon->pixmap().size(), QSize(56, 56));
}

QTEST_MAIN(TestLiveLinkDialog)
#include "tst_live_link_dialog.moc"
