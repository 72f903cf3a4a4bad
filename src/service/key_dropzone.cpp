#include "service/key_dropzone.h"

#include "ui/drop_zone.h"
#include "ui/resource_lookup.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QSvgWidget>
#include <QVBoxLayout>

KeyDropzone::KeyDropzone(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("keyDropzone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_Hover, true);

    icon = new QSvgWidget(resource_path(QStringLiteral("icons/document_icon.svg")));
    icon->setObjectName(QStringLiteral("dropzoneIcon"));
    icon->setFixedSize(64, 64);
    text_label = new QLabel(IDLE_TEXT);
    text_label->setObjectName(QStringLiteral("keyDropzoneText"));
    text_label->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(text_label, 0, Qt::AlignCenter);
    layout->addStretch();

    choose_file = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Select Vantor Key"), QDir::homePath(),
                                            QStringLiteral("*.json"));
    };
}

void KeyDropzone::set_loading(bool is_loading)
{
    icon->setVisible(!is_loading);
    text_label->setText(is_loading ? QStringLiteral("Verifying key...") : IDLE_TEXT);
}

void KeyDropzone::mousePressEvent(QMouseEvent*)
{
    const QString path = choose_file(this);
    if (!path.isEmpty())
        emit fileDropped(path);
}

void KeyDropzone::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && DropZone::accepts(event->mimeData()->urls()))
        event->acceptProposedAction();
}

void KeyDropzone::dropEvent(QDropEvent* event)
{
    emit fileDropped(event->mimeData()->urls().first().toLocalFile());
}
