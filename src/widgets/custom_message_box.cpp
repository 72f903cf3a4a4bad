/*
 * Adds No and Yes to the message frame and maps them to the dialog's reject and accept results.
 */
#include "widgets/custom_message_box.h"

#include "widgets/dialog_button.h"

#include <QHBoxLayout>
#include <QPushButton>

CustomMessageBox::CustomMessageBox(const QString& title, const QString& text, QWidget* parent)
    : MessageDialog(title, text, parent)
{
    QPushButton* no = make_dialog_button(QStringLiteral("No"), "dialogSecondaryButton");
    QPushButton* yes = make_dialog_button(QStringLiteral("Yes"), "dialogActionButton");
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
    button_row()->setSpacing(10);
    button_row()->addStretch(1);
    button_row()->addWidget(no);
    button_row()->addWidget(yes);
    // Comes last, since the size is measured from the contents and the buttons must be counted.
    freeze_size();
}
