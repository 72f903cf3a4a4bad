/*
 * Combines two labels in a plain widget that behaves like a button, with the text at the left and
 * the arrow pushed right by a stretch. A press of any mouse button emits clicked().
 */
#include "ui/mode_selector_button.h"

#include <QHBoxLayout>
#include <QLabel>

ModeSelectorButton::ModeSelectorButton(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("modeSelectorButton"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    // A plain QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);

    text_label = new QLabel;
    text_label->setObjectName(QStringLiteral("modeSelectorText"));
    arrow_label = new QLabel(QStringLiteral("\u25BE"));
    arrow_label->setObjectName(QStringLiteral("modeSelectorArrow"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    layout->addWidget(text_label);
    layout->addStretch();
    layout->addWidget(arrow_label);
}

void ModeSelectorButton::setText(const QString& text)
{
    text_label->setText(text);
}

void ModeSelectorButton::mousePressEvent(QMouseEvent* event)
{
    emit clicked();
    QWidget::mousePressEvent(event);
}
