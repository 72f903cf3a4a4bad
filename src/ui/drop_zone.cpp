/*
 * Lays an icon and a hint over a file drop label and shows the drag state through the object name,
 * which style sheets select on.
 */
#include "ui/drop_zone.h"

#include "widgets/resource_lookup.h"

#include <QFileInfo>
#include <QStyle>
#include <QSvgWidget>
#include <QVBoxLayout>

DropZone::DropZone(QWidget* parent) : FileDropLabel(QStringLiteral("Select JSON"), parent)
{
    setObjectName(QStringLiteral("dropZone"));

    const QString document = resource_path(QStringLiteral("icons/document_icon.svg"));
    // Without the SVG file a text label takes its place, so icon is set either way.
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
}

void DropZone::_rename(const QString& object_name)
{
    setObjectName(object_name);
    // Style sheet rules are matched when a widget is polished, so a new name alone would keep the
    // old look.
    style()->unpolish(this);
    style()->polish(this);
}
