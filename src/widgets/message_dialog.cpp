/*
 * Builds a modal dialog of title, wrapped text and an empty button row. A subclass's constructor
 * fills the row and then calls freeze_size(), which measures what is there by then.
 */
#include "widgets/message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

MessageDialog::MessageDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("customMessageBox"));
    setWindowTitle(title);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 25);
    layout->setSpacing(10);
    // Spare height is shared 1 to 2 with the stretch below the text, so the texts sit above the
    // middle.
    layout->addStretch(1);

    // Texts here may come from outside (a service's answer, a file name): never rich text.
    auto* title_label = new QLabel(title);
    title_label->setTextFormat(Qt::PlainText);
    title_label->setObjectName(QStringLiteral("dialogTitle"));
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    layout->addSpacing(5);

    auto* text_label = new QLabel(text);
    text_label->setTextFormat(Qt::PlainText);
    text_label->setObjectName(QStringLiteral("dialogSubtitle"));
    text_label->setAlignment(Qt::AlignCenter);
    text_label->setWordWrap(true);
    layout->addWidget(text_label);
    layout->addStretch(2);

    _button_row = new QHBoxLayout;
    _button_row->setContentsMargins(0, 10, 0, 0);
    layout->addLayout(_button_row);
}

void MessageDialog::freeze_size()
{
    // The width comes first, because the height of wrapped text depends on it.
    setFixedWidth(400);
    adjustSize();
    setFixedSize(size());
}
