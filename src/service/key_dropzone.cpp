/*
 * Shows an icon above a line of text, and set_loading() switches both between the idle prompt and
 * a progress message.
 */
#include "service/key_dropzone.h"

#include "widgets/resource_lookup.h"

#include <QSvgWidget>
#include <QVBoxLayout>

KeyDropzone::KeyDropzone(QWidget* parent) : FileDropLabel(QStringLiteral("Select Vantor Key"), parent)
{
    setObjectName(QStringLiteral("keyDropzone"));
    // Makes Qt repaint the widget when the mouse enters or leaves, so that hover rules of a style
    // sheet take effect.
    setAttribute(Qt::WA_Hover, true);

    icon = new QSvgWidget(resource_path(QStringLiteral("icons/document_icon.svg")));
    icon->setObjectName(QStringLiteral("dropzoneIcon"));
    icon->setFixedSize(64, 64);
    text_label = new QLabel(IDLE_TEXT);
    text_label->setObjectName(QStringLiteral("keyDropzoneText"));
    text_label->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // This stretch and the one below the text share the spare height, which keeps the pair
    // centred.
    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(text_label, 0, Qt::AlignCenter);
    layout->addStretch();
}

void KeyDropzone::set_loading(bool is_loading)
{
    icon->setVisible(!is_loading);
    text_label->setText(is_loading ? QStringLiteral("Verifying key...") : IDLE_TEXT);
}
