#include "widgets/file_drop_label.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMimeData>

FileDropLabel::FileDropLabel(const QString& dialog_caption, QWidget* parent) : QLabel(parent)
{
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    choose_file = [dialog_caption](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, dialog_caption, QDir::homePath(), QStringLiteral("*.json"));
    };
}

bool FileDropLabel::accepts(const QList<QUrl>& urls)
{
    return urls.size() == 1 && urls.first().toLocalFile().toLower().endsWith(QLatin1String(".json"));
}

void FileDropLabel::mousePressEvent(QMouseEvent*)
{
    const QString path = choose_file(this);
    if (!path.isEmpty())
        emit fileDropped(path);
}

void FileDropLabel::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls() || !accepts(event->mimeData()->urls()))
        return;
    event->acceptProposedAction();
    drag_started();
}

void FileDropLabel::dragLeaveEvent(QDragLeaveEvent*)
{
    drag_ended();
}

void FileDropLabel::dropEvent(QDropEvent* event)
{
    drag_ended();
    emit fileDropped(event->mimeData()->urls().first().toLocalFile());
}
