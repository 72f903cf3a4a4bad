/*
 * Drives the issue report form with real mouse clicks and checks its layout, the notices it shows
 * and what ends up in the service. Submitting opens a modal notice inside the click, so a
 * ModalDialogWatcher has to exist before the button is pressed, and its title and text are read
 * afterwards. Where the reference service is not built, the tests that count stored reports are
 * skipped, while the layout and the failed submission are still checked.
 */
#include "service/animated_line_edit.h"
#include "service/api_manager.h"
#include "service/bug_report_dialog.h"
#include "support/modal_dialog_watcher.h"
#if ZOZIR_TEST_SERVICE
#include "support/service_thread.h"
#endif

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

// The issue report form against the reference service.
class TestBugReportDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after every test run, each data row included.
    // Every row therefore gets a new service, and reports from an earlier one can't disturb the
    // counts.
    void init();
    void cleanup();
    void layout();
    void missing_info_data();
    void missing_info();
    void success_closes_after_the_notice();
    void failure_keeps_the_input();

private:
#if ZOZIR_TEST_SERVICE
    // Declared before the client, so that it is also destroyed after it.
    std::unique_ptr<ServiceThread> _service;
#endif
    std::unique_ptr<APIManager> _api;
};

void TestBugReportDialog::init()
{
#if ZOZIR_TEST_SERVICE
    _service = std::make_unique<ServiceThread>();
    _api = std::make_unique<APIManager>(_service->api_url());
    // add_user() returns the key to log in with, so the form's requests carry a session token.
    QVERIFY(_api->login_with_key(_service->add_user(QStringLiteral("reporter"))).first);
#else
    // A client is still needed to build the dialog, but nothing is sent to this address: the
    // layout test only cancels, and the failure test brings its own client.
    _api = std::make_unique<APIManager>(QStringLiteral("http://127.0.0.1:9/api"));
#endif
}

void TestBugReportDialog::cleanup()
{
    // The client goes first, while the service it talks to is still there.
    _api.reset();
#if ZOZIR_TEST_SERVICE
    _service.reset();
#endif
}

void TestBugReportDialog::layout()
{
    BugReportDialog dialog(_api.get());
    QCOMPARE(dialog.objectName(), QStringLiteral("bugReportDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Report an Issue"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("dialogIntro"))->text(),
             QStringLiteral("We appreciate your help in making Vantor Zozir better. Please describe the issue you've "
                            "encountered."));
    QCOMPARE(dialog.title_input->placeholderText(), QStringLiteral("A brief title for the issue"));
    QVERIFY(dialog.title_input->testAttribute(Qt::WA_StyledBackground));
    QCOMPARE(dialog.desc_input->minimumHeight(), 120);
    auto* box = dialog.findChild<QDialogButtonBox*>();
    QCOMPARE(box->buttonRole(dialog.submit_button), QDialogButtonBox::AcceptRole);
    QCOMPARE(box->buttonRole(dialog.cancel_button), QDialogButtonBox::RejectRole);
    QCOMPARE(dialog.submit_button->text(), QStringLiteral("Submit Report"));
    // Style sheets can select on this property, so a changed value would silently cost the button
    // its look.
    QCOMPARE(dialog.submit_button->property("class").toString(), QStringLiteral("dialogActionButton"));
    QCOMPARE(dialog.cancel_button->property("class").toString(), QStringLiteral("dialogSecondaryButton"));
    QCOMPARE(dialog.width(), 500);
    // Equal minimum and maximum sizes mean the user can't resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    dialog.show();
    QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestBugReportDialog::missing_info_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::newRow("both empty") << QString() << QString();
    // Spaces and line breaks count as empty, so one filled field is not enough in either of these
    // rows.
    QTest::newRow("title of spaces") << QStringLiteral("   ") << QStringLiteral("It crashed.");
    QTest::newRow("description of line breaks") << QStringLiteral("Crash") << QStringLiteral("\n \n");
}

void TestBugReportDialog::missing_info()
{
#if ZOZIR_TEST_SERVICE
    QFETCH(QString, title);
    QFETCH(QString, description);
    BugReportDialog dialog(_api.get());
    dialog.show();
    dialog.title_input->setText(title);
    dialog.desc_input->setPlainText(description);
    ModalDialogWatcher watcher;
    QTest::mouseClick(dialog.submit_button, Qt::LeftButton);
    QCOMPARE(watcher.title, QStringLiteral("Missing Info"));
    QCOMPARE(watcher.text, QStringLiteral("Title and description are required."));
    QVERIFY(dialog.isVisible());
    // The check happens before sending: the service has stored nothing, and the form stays open
    // for the user to complete.
    QCOMPARE(_service->bug_reports().size(), 0);
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

void TestBugReportDialog::success_closes_after_the_notice()
{
#if ZOZIR_TEST_SERVICE
    BugReportDialog dialog(_api.get());
    dialog.show();
    // Blanks around both texts are to be removed before sending, but the line break between the
    // two steps must survive, as the stored report shows below.
    dialog.title_input->setText(QStringLiteral("  Crash on start  "));
    dialog.desc_input->setPlainText(QStringLiteral("\n1. Open it.\n2. It crashes.\n"));
    bool open_during_notice = false;
    // The callback runs while the notice is open, the only moment to see that the form is still
    // behind it. Accepting the notice lets the click return, and only then does the form close as
    // accepted.
    ModalDialogWatcher watcher([&](QDialog* notice) {
        open_during_notice = dialog.isVisible();
        notice->accept();
    });
    QTest::mouseClick(dialog.submit_button, Qt::LeftButton);
    QCOMPARE(watcher.title, QStringLiteral("Success"));
    QCOMPARE(watcher.text, QStringLiteral("Bug report submitted. Thank you!"));
    QVERIFY(open_during_notice);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    const auto reports = _service->bug_reports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().first, QStringLiteral("Crash on start"));
    QCOMPARE(reports.first().second, QStringLiteral("1. Open it.\n2. It crashes."));
#else
    QSKIP("needs the reference service, which is built for Linux only");
#endif
}

void TestBugReportDialog::failure_keeps_the_input()
{
    // A separate client whose connection fails makes this test independent of the service, so it
    // runs in both builds.
    APIManager unreachable(QStringLiteral("http://127.0.0.1:1/api"));
    BugReportDialog dialog(&unreachable);
    dialog.show();
    dialog.title_input->setText(QStringLiteral("Title"));
    dialog.desc_input->setPlainText(QStringLiteral("Words"));
    ModalDialogWatcher watcher;
    QTest::mouseClick(dialog.submit_button, Qt::LeftButton);
    QCOMPARE(watcher.title, QStringLiteral("Submission Failed"));
    // The client's error text is shown unchanged.
    QCOMPARE(watcher.text, APIManager::CONNECTION_ERROR);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.title_input->text(), QStringLiteral("Title"));
    QCOMPARE(dialog.desc_input->toPlainText(), QStringLiteral("Words"));
}

// Widgets need a full QApplication, so the GUI variant of the test main is required here.
QTEST_MAIN(TestBugReportDialog)
#include "tst_bug_report_dialog.moc"
