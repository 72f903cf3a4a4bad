#include "widgets/copied_feedback.h"

#include <QPushButton>
#include <QTimer>

void show_copied(QPushButton* button, const QString& label)
{
    button->setText(QStringLiteral("Copied!"));
    button->setEnabled(false);
    QTimer::singleShot(2000, button, [button, label] {
        button->setText(label);
        button->setEnabled(true);
    });
}
