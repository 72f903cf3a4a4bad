/*
 * Changes a button's text without letting its width jump: one function raises the minimum width
 * before a timed change, the other measures the candidate texts in advance.
 */
#include "widgets/copied_feedback.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>

void show_copied(QPushButton* button, const QString& label)
{
    // The shorter "Copied!" must not shrink the button and move its neighbours.
    button->setMinimumWidth(std::max(button->minimumWidth(), button->width()));
    button->setText(QStringLiteral("Copied!"));
    button->setEnabled(false);
    QTimer::singleShot(2000, button, [button, label] {
        button->setText(label);
        button->setEnabled(true);
    });
}

void keep_width_for(QPushButton* button, const QStringList& texts)
{
    // Applies the style sheet's font and padding first; a button not yet shown could otherwise be
    // measured unstyled.
    button->ensurePolished();
    const QString shown = button->text();
    int widest = 0;
    for (const QString& text : texts) {
        button->setText(text);
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(widest);
}
