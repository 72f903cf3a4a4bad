/*
 * Both constructors turn on styled background painting, so it applies with or without an initial
 * text.
 */
#include "service/animated_line_edit.h"

AnimatedLineEdit::AnimatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
}

AnimatedLineEdit::AnimatedLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
}
