#pragma once

#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/action.h"
#include "engine/drift_check.h"

#include <QBrush>
#include <QHash>
#include <QIcon>
#include <QStandardItem>
#include <QWidget>

class QLabel;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The actions of a loaded instruction file as a coloured tree shaped like the
// project's folders, for review before anything is touched.
class ChangePreviewPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ChangePreviewPanel(QWidget* parent = nullptr);

    // Fills the tree; returns the number of actions. With `drift`, the lines shown are
    // those a run would use (carried over where files changed since the AI read them,
    // with the AI's own number beside), and files that changed say how. `ignored`, when
    // set, is shown as a warning row above the changes.
    int populate_from_instructions(std::span<const Action> instructions, const QString& filename,
                                   const DriftCheck::Report* drift = nullptr, const QString& ignored = {});
    void clear_preview();

    QLabel* title_label;
    QTreeView* tree_view;
    QStandardItemModel* model;
    QIcon icon_add;
    QIcon icon_del;
    QIcon icon_mod;
    // The current theme's (see PreviewPalette); rows take them again when it changes.
    QBrush color_add;
    QBrush color_del;
    QBrush color_mod;
    QBrush color_path;
    QBrush color_error;
    QIcon icon_warning;
    QHash<QString, QStandardItem*> path_map;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What a row's colour says: each row keeps its kind, so that a theme change can
    // colour it again.
    enum class Kind { Path = 1, Add, Del, Mod, Error };
    void _apply_theme();
    const QBrush& _brush(Kind kind) const;
    void _set_kind(QStandardItem* item, Kind kind) const;
    QStandardItem* _parent_for(const QString& path);
    int _widest_row(std::vector<std::pair<int, QStandardItem*>>& reaches) const;
    QStandardItem* _item(const QString& text, const QIcon& icon, Kind kind) const;
    // Marks the row of a file (or a file action) as the drift check found it.
    void _mark(QStandardItem* row, const DriftCheck::File& file);
    void _fit_column();

    int _widest = 0; // the widest row's reach
    // While a preview is built, its rows hang below this item, away from the model, which
    // then takes them all at once instead of one signal to the view for each row.
    QStandardItem* _building = nullptr;
    // A finished row of each kind and icon: new rows are copies of it with their text.
    mutable std::map<std::pair<int, qint64>, std::unique_ptr<QStandardItem>> _prototypes;
};
