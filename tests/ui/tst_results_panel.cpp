/*
 * Drives a results panel through its life: it is filled with an outcome, its details are opened
 * and closed, a revert is offered and its buttons are clicked. Each test builds its own panel, so
 * no state passes between them. The recurring rule is that set_results starts afresh, closing the
 * log and withdrawing the revert offer, so show_revert_option has to come after it. The last tests
 * cover icons that cannot be loaded and text that looks like markup.
 */
#include "support/empty_resources.h"
#include "ui/results_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QApplication>
#include <QTest>
#include <QTextEdit>

class TestResultsPanel : public QObject
{
    Q_OBJECT

private slots:
    void set_results_fills_and_resets_data();
    void set_results_fills_and_resets();
    void details_open_and_close();
    void revert_offer_follows_show_revert_option();
    void buttons_emit_signals();
    void missing_icons_fall_back();
    void file_names_stay_text();
};

void TestResultsPanel::set_results_fills_and_resets_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("details");
    QTest::newRow("success with a log") << true << QStringLiteral("\u2713 [1/1] Created folder: d");
    // The empty details are what should hide the details button; the first row has a log and
    // should show it.
    QTest::newRow("failure without details") << false << QString();
}

void TestResultsPanel::set_results_fills_and_resets()
{
    QFETCH(bool, success);
    QFETCH(QString, details);
    ResultsPanel panel;
    // A child of a hidden window reports isVisible() as false, so without this the checks for
    // hidden parts would pass whatever the panel did.
    panel.show();
    panel.toggle_details(); // a log left open from before is closed again
    panel.set_results(success, QStringLiteral("Title"), QStringLiteral("Summary"), details);
    QCOMPARE(panel.title_label->text(), QStringLiteral("Title"));
    QCOMPARE(panel.summary_label->text(), QStringLiteral("Summary"));
    QCOMPARE(panel.details_log->toPlainText(), details);
    QVERIFY(!panel.details_log->isVisible());
    QCOMPARE(panel.details_button->text(), QStringLiteral("Show Details"));
    QCOMPARE(panel.details_button->isVisible(), !details.isEmpty());
    QVERIFY(panel.start_over_button->isVisible());
    QVERIFY(!panel.revert_button->isVisible());
    // Checked for both outcomes, so success and failure each need an icon that loads.
    QVERIFY(panel.status_icon->renderer()->isValid());
}

void TestResultsPanel::details_open_and_close()
{
    ResultsPanel panel;
    panel.show();
    panel.set_results(true, QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("line 1\nline 2"));
    // Neither the details button nor "Copy Report" beside it changes width with its text.
    panel.copy_report_button->show();
    // The button has just been shown, so the layout may still have to size it; the widths are read
    // only once it has one.
    QTRY_VERIFY(panel.copy_report_button->width() > 0);
    const int width = panel.details_button->width();
    const int copy_width = panel.copy_report_button->width();
    QTest::mouseClick(panel.details_button, Qt::LeftButton);
    QVERIFY(panel.details_log->isVisible());
    QCOMPARE(panel.details_button->text(), QStringLiteral("Hide Details"));
    QCOMPARE(panel.details_button->width(), width);
    QTest::mouseClick(panel.details_button, Qt::LeftButton);
    QVERIFY(!panel.details_log->isVisible());
    QCOMPARE(panel.details_button->text(), QStringLiteral("Show Details"));
    QCOMPARE(panel.details_button->width(), width);
    QTest::mouseClick(panel.copy_report_button, Qt::LeftButton);
    QCOMPARE(panel.copy_report_button->text(), QStringLiteral("Copied!"));
    // Lets any layout work caused by the new text run first; otherwise the old width could be
    // measured and a resize missed.
    QApplication::processEvents();
    QCOMPARE(panel.copy_report_button->width(), copy_width);
}

void TestResultsPanel::revert_offer_follows_show_revert_option()
{
    ResultsPanel panel;
    panel.show();
    panel.set_results(true, QStringLiteral("T"), QStringLiteral("S"), QString());
    panel.show_revert_option();
    QVERIFY(panel.revert_button->isVisible());
    // A second result must take back the offer made for the first, or the button would belong to
    // an operation no longer on display.
    panel.set_results(true, QStringLiteral("T2"), QStringLiteral("S2"), QString());
    QVERIFY(!panel.revert_button->isVisible());
}

void TestResultsPanel::buttons_emit_signals()
{
    ResultsPanel panel;
    panel.show();
    panel.set_results(true, QStringLiteral("T"), QStringLiteral("S"), QString());
    panel.show_revert_option(true);
    // The spies are connected before the clicks, as they record only what is emitted afterwards. A
    // count of exactly 1 also catches a signal connected twice.
    QSignalSpy revert(&panel, &ResultsPanel::revertClicked);
    QSignalSpy start_over(&panel, &ResultsPanel::startOverClicked);
    QTest::mouseClick(panel.revert_button, Qt::LeftButton);
    QTest::mouseClick(panel.start_over_button, Qt::LeftButton);
    QCOMPARE(revert.count(), 1);
    QCOMPARE(start_over.count(), 1);
    // The icon leaves 13 pixels of the button in each direction, 44 - 31, for its margin.
    QCOMPARE(panel.revert_button->size(), QSize(44, 44));
    QCOMPARE(panel.revert_button->iconSize(), QSize(31, 31));
}

void TestResultsPanel::missing_icons_fall_back()
{
    // Set up before the panel, so that the panel already finds no icons while it is being built.
    // The inner block destroys the panel first, while this is still in place.
    EmptyResources missing;
    {
        ResultsPanel panel;
        panel.show();
        QVERIFY(!panel.revert_button->icon().isNull()); // the style's standard icon
        // Unlike the revert button, this one has no substitute picture, so its tooltip has to say
        // what it does.
        QVERIFY(panel.start_over_button->icon().availableSizes().isEmpty());
        QCOMPARE(panel.start_over_button->toolTip(), QStringLiteral("Start a new operation"));
        panel.set_results(false, QStringLiteral("T"), QStringLiteral("S"), QString());
        QVERIFY(!panel.status_icon->renderer()->isValid());
        // The status icon keeps its 100 by 100 space even with nothing to draw.
        QCOMPARE(panel.status_icon->size(), QSize(100, 100));
    }
}

// Titles and summaries name files, which may hold markup.
void TestResultsPanel::file_names_stay_text()
{
    ResultsPanel panel;
    panel.set_results(false, QStringLiteral("File Error"), QStringLiteral("Could not process <b>x</b>.json"), QString());
    // Under Qt's default, AutoText, the summary below would be taken for rich text and shown as
    // "Could not process x.json", losing the tags from the name. The format can be checked without
    // showing the panel.
    QCOMPARE(panel.title_label->textFormat(), Qt::PlainText);
    QCOMPARE(panel.summary_label->textFormat(), Qt::PlainText);
}

QTEST_MAIN(TestResultsPanel)
#include "tst_results_panel.moc"
