/*
 * Builds a modal form with a title line and a description box, and sends what was typed through
 * the API manager. The constructor lays out the widgets and connects the two buttons; a click on
 * the submit button runs handle_submit. Missing input or a failed send shows a message and leaves
 * the form open with its text, so the user can correct it or try again.
 */
#include "service/bug_report_dialog.h"

#include "service/animated_line_edit.h"
#include "service/api_manager.h"
#include "widgets/custom_info_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

BugReportDialog::BugReportDialog(APIManager* api_, QWidget* parent) : QDialog(parent), api(api_)
{
    setObjectName(QStringLiteral("bugReportDialog"));
    setWindowTitle(QStringLiteral("Report an Issue"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto* intro = new QLabel(QStringLiteral("We appreciate your help in making Vantor Zozir better. Please describe "
                                            "the issue you've encountered."));
    intro->setObjectName(QStringLiteral("dialogIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // The widgets are made without a parent: adding them to the layout makes them children of the
    // dialog, which then deletes them.
    title_input = new AnimatedLineEdit;
    title_input->setPlaceholderText(QStringLiteral("A brief title for the issue"));
    layout->addWidget(title_input);

    desc_input = new QTextEdit;
    desc_input->setPlaceholderText(
        QStringLiteral("Please provide as much detail as possible, including steps to reproduce the bug."));
    desc_input->setMinimumHeight(120);
    layout->addWidget(desc_input);

    // Only the buttons' clicks are connected: the box's own accepted signal would
    // close the form before the report is in.
    auto* buttons = new QDialogButtonBox;
    submit_button = buttons->addButton(QStringLiteral("Submit Report"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // A style sheet can select on this dynamic property. It is set before the button is first
    // shown, because a later change would need the style to be applied again.
    submit_button->setProperty("class", QStringLiteral("dialogActionButton"));
    cancel_button->setProperty("class", QStringLiteral("dialogSecondaryButton"));
    for (QPushButton* button : {submit_button, cancel_button})
        button->setCursor(Qt::PointingHandCursor);
    connect(submit_button, &QPushButton::clicked, this, &BugReportDialog::handle_submit);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The width comes first, so that adjustSize() works out the height with the intro text wrapped
    // at 500 pixels. The result is then frozen.
    setFixedWidth(500);
    adjustSize();
    setFixedSize(size());
}

void BugReportDialog::handle_submit()
{
    // Trimming makes input of nothing but blanks count as missing, and the report goes out without
    // blanks around it.
    const QString title = title_input->text().trimmed();
    const QString description = desc_input->toPlainText().trimmed();
    if (title.isEmpty() || description.isEmpty()) {
        CustomInfoBox(QStringLiteral("Missing Info"), QStringLiteral("Title and description are required."), this).exec();
        return;
    }
    const auto [sent, error] = api->report_bug(title, description);
    if (!sent) {
        CustomInfoBox(QStringLiteral("Submission Failed"), error, this).exec();
        return;
    }
    CustomInfoBox(QStringLiteral("Success"), QStringLiteral("Bug report submitted. Thank you!"), this).exec();
    accept();
}
