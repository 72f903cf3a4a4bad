#include "ui/file_explorer_delegate.h"

#include "sharing/path_visibility.h"
#include "widgets/resource_lookup.h"
#include "ui/vantor_zozir_app.h"

#include <QFileSystemModel>
#include <QPainter>
#include <QSettings>

FileExplorerDelegate::FileExplorerDelegate(VantorZozirApp* app_, QObject* parent) : QStyledItemDelegate(parent), app(app_)
{
    icons.insert(QStringLiteral("light"), {QIcon(resource_path(QStringLiteral("icons/wifi-on.png"))),
                                           QIcon(resource_path(QStringLiteral("icons/wifi-off.png")))});
    icons.insert(QStringLiteral("dark"), {QIcon(resource_path(QStringLiteral("icons/wifi-on_white.png"))),
                                          QIcon(resource_path(QStringLiteral("icons/wifi-off_white.png")))});
}

QSize FileExplorerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

QRect FileExplorerDelegate::icon_rect(const QRect& row) const
{
    return QRect(row.right() - icon_size - right_margin, row.top() + (row.height() - icon_size) / 2, icon_size, icon_size);
}

void FileExplorerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    if (!model || !app)
        return;
    const std::optional<QString> relative = PathVisibility::relative_path(app->root_path, model->filePath(index));
    if (!relative)
        return;
    const QString theme = app->settings->value(QStringLiteral("theme"), QStringLiteral("light")).toString();
    const IconPair& pair = icons.contains(theme) ? icons[theme] : icons[QStringLiteral("light")];
    const QIcon& icon = app->is_path_visible(*relative) ? pair.visible : pair.hidden;
    icon.paint(painter, icon_rect(option.rect));
}
