/*
 * Builds the explorer's title row and a tree over a file system model rooted at the project. The
 * pane itself handles no clicks; it exposes its widgets for others to connect, and keeps the
 * model's icon provider alive.
 */
#include "ui/explorer_pane.h"

#include "ui/live_status_badge.h"

#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

ExplorerPane::ExplorerPane(const QString& root_path, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("leftPane"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 10, 20);
    layout->setSpacing(15);

    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("File Explorer"));
    title->setObjectName(QStringLiteral("explorerTitle"));
    title_row->addWidget(title);
    title_row->addStretch();
    live_button = new QPushButton(QStringLiteral("Live"));
    live_button->setObjectName(QStringLiteral("liveButton"));
    live_button->setCheckable(true);
    live_button->setCursor(Qt::PointingHandCursor);
    live_status_badge = new LiveStatusBadge(live_button);
    title_row->addWidget(live_status_badge);
    title_row->addWidget(live_button);
    layout->addLayout(title_row);

    fs_model = new QFileSystemModel(this);
    // The model keeps this pointer without owning the provider, which is a member of the pane.
    fs_model->setIconProvider(&_icon_provider);
    fs_model->setRootPath(root_path);
    fs_model->setFilter(QDir::AllDirs | QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    tree_view = new QTreeView;
    tree_view->setObjectName(QStringLiteral("fileExplorer"));
    tree_view->setModel(fs_model);
    // Setting the model's root path does not narrow the view; without this index the tree would
    // start at the file system's top.
    tree_view->setRootIndex(fs_model->index(root_path));
    // Column 0 is the name; size, type and date are hidden.
    for (int column = 1; column < fs_model->columnCount(); ++column)
        tree_view->hideColumn(column);
    tree_view->setHeaderHidden(true);
    tree_view->setIndentation(15);
    layout->addWidget(tree_view, 1);
}

// Members are destroyed before QWidget deletes its children, so left to its parent the model would
// outlive the provider.
ExplorerPane::~ExplorerPane()
{
    delete fs_model; // before the icon provider it uses; the view lets go of it
}
