#pragma once

#include "ui/explorer_icon_provider.h"

#include <QWidget>

class LiveStatusBadge;
class QFileSystemModel;
class QPushButton;
class QTreeView;

// The left pane of the main window: the "File Explorer" title row with the Live
// button and its status badge, and the project's files as a tree. The main window
// gives the tree its row painter and connects the button and the clicks.
class ExplorerPane : public QWidget
{
    Q_OBJECT

public:
    explicit ExplorerPane(const QString& root_path, QWidget* parent = nullptr);
    ~ExplorerPane() override;

    QPushButton* live_button = nullptr;
    LiveStatusBadge* live_status_badge = nullptr;
    QFileSystemModel* fs_model = nullptr;
    QTreeView* tree_view = nullptr;

private:
    ExplorerIconProvider _icon_provider; // fs_model is deleted before it
};
