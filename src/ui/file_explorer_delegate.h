#pragma once

#include <QIcon>
#include <QMap>
#include <QStyledItemDelegate>

class VantorZozirApp;

// Paints an explorer row the usual way plus its share icon at the right end.
class FileExplorerDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileExplorerDelegate(VantorZozirApp* app, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the share icon of a row goes.
    QRect icon_rect(const QRect& row) const;

    VantorZozirApp* app;
    struct IconPair
    {
        QIcon visible;
        QIcon hidden;
    };
    QMap<QString, IconPair> icons; // by theme
    int icon_size = 16;
    int right_margin = 10;
};
