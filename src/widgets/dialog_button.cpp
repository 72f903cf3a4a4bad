/*
 * Makes a button without a parent; the dialog's layout it is added to supplies one.
 */
#include "widgets/dialog_button.h"

#include <QPushButton>

QPushButton* make_dialog_button(const QString& text, const char* css_class)
{
    auto* button = new QPushButton(text);
    button->setProperty("class", QString::fromLatin1(css_class));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
