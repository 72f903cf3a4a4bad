/*
 * Paints the explorer's rows in layers: background, shortened name, share icon and, where the app
 * reports findings, a warning mark. What a row shows comes from the app, asked anew at each paint
 * by the path relative to its root, so a repaint is enough to show a change. The tooltips work
 * from the same rectangles as the painting, which keeps the hover area on the mark that is drawn.
 */
#include "ui/file_explorer_delegate.h"

#include "sharing/path_visibility.h"
#include "widgets/resource_lookup.h"
#include "ui/vantor_zozir_app.h"

#include <QFileSystemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QSettings>

FileExplorerDelegate::FileExplorerDelegate(VantorZozirApp* app_, QObject* parent) : QStyledItemDelegate(parent), app(app_)
{
    // Keyed by the theme's name as the settings store it, since paint looks the pair up by that
    // value.
    icons.insert(QStringLiteral("light"), {QIcon(resource_path(QStringLiteral("icons/wifi-on.png"))),
                                           QIcon(resource_path(QStringLiteral("icons/wifi-off.png")))});
    icons.insert(QStringLiteral("dark"), {QIcon(resource_path(QStringLiteral("icons/wifi-on_white.png"))),
                                          QIcon(resource_path(QStringLiteral("icons/wifi-off_white.png")))});
}

QSize FileExplorerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

// Places the icon at the row's right end, centred in its height. For example, with an icon_size of
// 16 and a right_margin of 9, a row from x 0 to 199 has its icon start at 174; a height of 24
// leaves 4 pixels above it.
QRect FileExplorerDelegate::icon_rect(const QRect& row) const
{
    return QRect(row.right() - icon_size - right_margin, row.top() + (row.height() - icon_size) / 2, icon_size, icon_size);
}

void FileExplorerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    // Stays empty for another kind of model or without an app, and such rows are painted plainly.
    const std::optional<QString> relative =
        model && app ? PathVisibility::relative_path(app->root_path, model->filePath(index)) : std::nullopt;
    // The program's own backups are never shared, so they get no share icon.
    if (!relative || PathVisibility::is_program_store(*relative)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // From here on app is not null, because relative holds a value only when it was set.
    const bool marked = app->holds_findings(*relative);
    // The row's background spans it whole; the name is elided before the marks' column.
    QStyleOptionViewItem whole(option);
    // Fills in the row's data and state, which the style needs to draw the background as selected
    // or hovered.
    initStyleOption(&whole, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
    QStyleOptionViewItem name(option);
    // The name ends 4 pixels before the leftmost thing drawn on the right: the mark if there is
    // one, otherwise the icon. Only this copy is narrowed, as option.rect still places both.
    name.rect.setRight((marked ? secret_mark_rect(option.rect) : icon_rect(option.rect)).left() - 4);
    // Cutting the middle keeps the start of the name and its extension readable.
    name.textElideMode = Qt::ElideMiddle;
    QStyledItemDelegate::paint(painter, name, index);

    const QString theme = app->settings->value(QStringLiteral("theme"), QStringLiteral("light")).toString();
    // A theme name with no icons of its own gets the light pair.
    const IconPair& pair = icons.contains(theme) ? icons[theme] : icons[QStringLiteral("light")];
    const bool shared = app->is_path_visible(*relative);
    const QIcon& icon = shared ? pair.visible : pair.hidden;
    icon.paint(painter, icon_rect(option.rect));
    if (marked)
        paint_secret_mark(painter, secret_mark_rect(option.rect), theme == QLatin1String("dark"));
}

// Repeats paint's layout to learn whether the name was cut, so a change to the name's right edge
// there must be made here too. The style then says how much of that width is left for text beside
// the file's icon.
bool FileExplorerDelegate::name_is_elided(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    if (!model || !app)
        return false;
    const std::optional<QString> relative = PathVisibility::relative_path(app->root_path, model->filePath(index));
    QStyleOptionViewItem name(option);
    initStyleOption(&name, index);
    const bool marked = relative && app->holds_findings(*relative);
    name.rect.setRight((marked ? secret_mark_rect(option.rect) : icon_rect(option.rect)).left() - 4);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &name, widget);
    // The style keeps a margin on each side of the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a text area of 100 pixels and a margin of 3, a name wider than 94 counts as cut.
    return name.fontMetrics.horizontalAdvance(name.text) > text.width() - 2 * margin;
}

// Sits one icon's width and a gap of 8 to the left of the share icon: if that starts at 174 and is
// 16 wide, the mark covers 150 to 165.
QRect FileExplorerDelegate::secret_mark_rect(const QRect& row) const
{
    const QRect icon = icon_rect(row);
    return QRect(icon.left() - 8 - icon_size, icon.top(), icon_size, icon_size);
}

// A round warning badge with "!", in the theme's error colour.
void FileExplorerDelegate::paint_secret_mark(QPainter* painter, const QRect& rect, bool dark)
{
    // The view paints its other rows with the same painter, so the pen, brush and font set here
    // must not stay on it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(dark ? QColor(0xf2, 0x8b, 0x82) : QColor(0xd9, 0x30, 0x25));
    // Drawn one pixel smaller on each side, so the smoothed edge stays inside the rectangle.
    painter->drawEllipse(rect.adjusted(1, 1, -1, -1));
    QFont font = painter->font();
    font.setBold(true);
    font.setPixelSize(rect.height() - 4);
    painter->setFont(font);
    painter->setPen(dark ? QColor(0x21, 0x21, 0x21) : QColor(Qt::white));
    painter->drawText(rect, Qt::AlignCenter, QStringLiteral("!"));
    painter->restore();
}

// Picks the first tooltip that applies: the warning when the pointer is on the mark, then the
// share, then the full name. Returning true says the event is dealt with. The program's own
// backups are kept out of the name check because paint gives them the whole row, which
// name_is_elided does not measure.
bool FileExplorerDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index)
{
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    if (event->type() == QEvent::ToolTip && model && app) {
        const std::optional<QString> relative = PathVisibility::relative_path(app->root_path, model->filePath(index));
        if (relative && app->holds_findings(*relative) && secret_mark_rect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(),
                               model->isDir(index)
                                   ? QStringLiteral("A shared file in this folder seems to hold a password, key or token.")
                                   : QStringLiteral("This file seems to hold a password, key or token."),
                               view);
            return true;
        }
        // A shared file's or folder's part of what the page holds.
        const QString share = relative && app->is_path_visible(*relative) ? app->share_of(*relative) : QString();
        // An item that is not shared, or has no share text, goes on to the name check.
        if (!share.isEmpty()) {
            QToolTip::showText(event->globalPos(), QStringLiteral("%1\n%2").arg(model->fileName(index), share), view);
            return true;
        }
        // A name shortened to fit ("an-e…l.md") in full.
        if (relative && !PathVisibility::is_program_store(*relative) && name_is_elided(option, index)) {
            QToolTip::showText(event->globalPos(), model->fileName(index), view);
            return true;
        }
    }
    // Other help events, and rows with nothing to add, get the standard handling.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
