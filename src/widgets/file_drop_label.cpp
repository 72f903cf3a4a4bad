/*
 * Turns a click, a dropped file or dropped text into a signal carrying the path or the text. The
 * check made when a drag enters is repeated on the drop, and hooks around it let a subclass show
 * the drag state.
 */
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
    // toLocalFile() is empty for a URL that is not a file, so a web link ending in .json fails
    // too; DATA.JSON passes.
    return urls.size() == 1 && urls.first().toLocalFile().toLower().endsWith(QLatin1String(".json"));
}

void FileDropLabel::mousePressEvent(QMouseEvent*)
{
    const QString path = choose_file(this);
    if (!path.isEmpty())
        emit fileDropped(path);
}

namespace {

// Text from a browser or an editor, not a file being dragged.
bool is_text_drag(const QMimeData* data)
{
    return data->hasText() && !data->hasUrls();
}

} // namespace

void FileDropLabel::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    const bool file = data->hasUrls() && accepts(data->urls());
    if (!file && !(accepts_text && is_text_drag(data)))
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
    // Qt sends no leave event after a drop, so the hook is called here.
    drag_ended();
    const QMimeData* data = event->mimeData();
    if (data->hasUrls() && accepts(data->urls()))
        emit fileDropped(data->urls().first().toLocalFile());
    else if (accepts_text && is_text_drag(data))
        emit textDropped(data->text());
}
