#include "ui/drop_zone.h"

#include "ui/resource_lookup.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QStyle>
#include <QSvgWidget>
#include <QVBoxLayout>

DropZone::DropZone(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("dropZone"));
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);

    const QString document = resource_path(QStringLiteral("icons/document_icon.svg"));
    if (QFileInfo::exists(document)) {
        icon = new QSvgWidget(document);
        icon->setFixedSize(80, 80);
    } else {
        icon = new QLabel(QStringLiteral("[ICON]"));
    }
    text_label = new QLabel(QStringLiteral("Drag & drop a JSON file here\nor click to select"));
    text_label->setObjectName(QStringLiteral("dropZoneText"));
    text_label->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(text_label, 0, Qt::AlignCenter);
    layout->addStretch();

    choose_file = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Select JSON"), QDir::homePath(),
                                            QStringLiteral("*.json"));
    };
}

bool DropZone::accepts(const QList<QUrl>& urls)
{
    return urls.size() == 1 && urls.first().toLocalFile().toLower().endsWith(QLatin1String(".json"));
}

void DropZone::_rename(const QString& object_name)
{
    setObjectName(object_name);
    style()->unpolish(this);
    style()->polish(this);
}

void DropZone::mousePressEvent(QMouseEvent*)
{
    const QString path = choose_file(this);
    if (!path.isEmpty())
        emit fileDropped(path);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls() || !accepts(event->mimeData()->urls()))
        return;
    event->acceptProposedAction();
    _rename(QStringLiteral("dropZoneHover"));
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*)
{
    _rename(QStringLiteral("dropZone"));
}

void DropZone::dropEvent(QDropEvent* event)
{
    _rename(QStringLiteral("dropZone"));
    emit fileDropped(event->mimeData()->urls().first().toLocalFile());
}
