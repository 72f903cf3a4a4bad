#pragma once

#include <QIcon>
#include <QMap>
#include <QStyledItemDelegate>

class VantorZozirApp;

// Paints an explorer row the usual way plus its share icon at the right end, and a
// warning mark on shared files that seem to hold a secret.
class FileExplorerDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileExplorerDelegate(VantorZozirApp* app, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the share icon of a row goes, and the mark of a shared file that seems
    // to hold a secret, left of it.
    QRect icon_rect(const QRect& row) const;
    QRect secret_mark_rect(const QRect& row) const;
    // Whether the row's name is shortened to fit before the share icon.
    bool name_is_elided(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    static void paint_secret_mark(QPainter* painter, const QRect& rect, bool dark);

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
