#include "ui/change_preview_panel.h"

#include "ui/preview_palette.h"

#include "engine/project_path.h"

#include <QEvent>
#include <QResizeEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringBuilder>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

constexpr qsizetype SHOWN_CONTENT_LENGTH = 60; // in code points

QString text_of(const Action::Text& member)
{
    return member.present() ? QString::fromStdString(member.value) : QString();
}

QString last_component(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString shown_content(const QString& content)
{
    if (content.size() <= SHOWN_CONTENT_LENGTH)
        return content; // no more code points than UTF-16 units
    const QList<uint> code_points = content.toUcs4();
    if (code_points.size() <= SHOWN_CONTENT_LENGTH)
        return content;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), SHOWN_CONTENT_LENGTH) +
           QChar(0x2026);
}

// Text widths summed from cached character advances: fast enough for every row of a
// large preview, and within a few pixels of the shaped width (kerning aside).
class TextWidths
{
public:
    explicit TextWidths(const QFont& font) : _metrics(font) {}

    int estimate(const QString& text)
    {
        int width = 0;
        for (const QChar c : text) {
            const char16_t code = c.unicode();
            if (code < 256) {
                int& cached = _latin[code];
                if (cached < 0)
                    cached = _metrics.horizontalAdvance(c);
                width += cached;
            } else {
                auto found = _other.find(code);
                if (found == _other.end())
                    found = _other.insert(code, _metrics.horizontalAdvance(c));
                width += *found;
            }
        }
        return width;
    }

private:
    QFontMetrics _metrics;
    std::array<int, 256> _latin = [] {
        std::array<int, 256> empty{};
        empty.fill(-1);
        return empty;
    }();
    QHash<char16_t, int> _other;
};

} // namespace

// The width the column needs for the widest of `reaches` (estimated reach, row): the
// few that reach furthest are measured as the view draws them.
int ChangePreviewPanel::_widest_row(std::vector<std::pair<int, QStandardItem*>>& reaches) const
{
    const std::size_t candidates = std::min<std::size_t>(reaches.size(), 16);
    std::partial_sort(reaches.begin(), reaches.begin() + std::ptrdiff_t(candidates), reaches.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    int widest = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
        QStandardItem* item = reaches[i].second;
        int depth = 1; // the root's own indentation
        for (QStandardItem* up = item->parent(); up; up = up->parent())
            ++depth;
        widest = std::max(widest, depth * tree_view->indentation() + tree_view->sizeHintForIndex(item->index()).width());
    }
    return widest;
}

ChangePreviewPanel::ChangePreviewPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("previewPanel"));
    _apply_theme();
    icon_add = style()->standardIcon(QStyle::SP_FileDialogNewFolder);
    icon_del = style()->standardIcon(QStyle::SP_TrashIcon);
    icon_mod = style()->standardIcon(QStyle::SP_DialogApplyButton);
    icon_warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);

    title_label = new QLabel;
    title_label->setObjectName(QStringLiteral("previewTitle"));
    title_label->setTextFormat(Qt::RichText);

    model = new QStandardItemModel(this);
    model->setColumnCount(1);
    tree_view = new QTreeView;
    tree_view->setObjectName(QStringLiteral("previewTree"));
    tree_view->setHeaderHidden(true);
    tree_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_view->setModel(model);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(title_label);
    layout->addWidget(tree_view, 1);
}

void ChangePreviewPanel::clear_preview()
{
    // The view remembers every expanded row by a persistent index, which outlives the
    // row; without this, every preview would stay in memory after it is gone.
    tree_view->collapseAll();
    model->removeRows(0, model->rowCount());
    path_map.clear();
}

namespace {

constexpr int KIND_ROLE = Qt::UserRole + 7;

} // namespace

QStandardItem* ChangePreviewPanel::_item(const QString& text, const QIcon& icon, Kind kind) const
{
    // A copy of a finished row costs one allocation; setting each role anew costs a
    // search and a QVariant each, for every one of many thousands of rows.
    std::unique_ptr<QStandardItem>& prototype = _prototypes[{int(kind), icon.cacheKey()}];
    if (!prototype) {
        prototype = std::make_unique<QStandardItem>(icon, QString());
        _set_kind(prototype.get(), kind);
        prototype->setEditable(false);
    }
    QStandardItem* item = prototype->clone();
    item->setText(text);
    return item;
}

const QBrush& ChangePreviewPanel::_brush(Kind kind) const
{
    switch (kind) {
    case Kind::Add:
        return color_add;
    case Kind::Del:
        return color_del;
    case Kind::Mod:
        return color_mod;
    case Kind::Error:
        return color_error;
    case Kind::Path:
        break;
    }
    return color_path;
}

void ChangePreviewPanel::_set_kind(QStandardItem* item, Kind kind) const
{
    item->setData(int(kind), KIND_ROLE);
    item->setForeground(_brush(kind));
}

// The window colour tells which theme is on.
void ChangePreviewPanel::_apply_theme()
{
    const PreviewPalette colours = PreviewPalette::for_theme(palette().color(QPalette::Window).lightness() < 128);
    color_add = colours.add;
    color_del = colours.del;
    color_mod = colours.mod;
    color_path = colours.path;
    color_error = colours.error;
    _prototypes.clear();
}

// A preview that fits the view fills it and scrolls only down; a wider one scrolls
// sideways to its widest row.
void ChangePreviewPanel::_fit_column()
{
    QHeaderView* header = tree_view->header();
    header->setStretchLastSection(false);
    const bool fits = _widest <= tree_view->viewport()->width();
    header->setSectionResizeMode(0, fits ? QHeaderView::Stretch : QHeaderView::Interactive);
    if (!fits)
        header->resizeSection(0, _widest);
}

void ChangePreviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (model->rowCount() > 0)
        _fit_column();
}

void ChangePreviewPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange)
        return;
    const QColor before = color_add.color();
    _apply_theme();
    if (color_add.color() == before || model->rowCount() == 0)
        return;
    // Every row, without a signal for each: the view is drawn again once.
    const QSignalBlocker quiet(model);
    std::vector<QStandardItem*> pending{model->invisibleRootItem()};
    while (!pending.empty()) {
        QStandardItem* item = pending.back();
        pending.pop_back();
        for (int row = 0; row < item->rowCount(); ++row) {
            QStandardItem* child = item->child(row);
            if (const int kind = child->data(KIND_ROLE).toInt(); kind != 0)
                child->setForeground(_brush(Kind(kind)));
            pending.push_back(child);
        }
    }
    tree_view->viewport()->update();
}

// The folder nodes on the way to `path`, made where missing; the last one is the parent.
QStandardItem* ChangePreviewPanel::_parent_for(const QString& path)
{
    QStandardItem* parent = _building ? _building : model->invisibleRootItem();
    const QStringList parts = path.split(QLatin1Char('/'));
    QString folder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder = i == 0 ? parts[i] : folder + QLatin1Char('/') + parts[i];
        QStandardItem* node = path_map.value(folder);
        if (!node) {
            node = _item(parts[i], QIcon(), Kind::Path);
            parent->appendRow(node);
            path_map.insert(folder, node);
        }
        parent = node;
    }
    return parent;
}

void ChangePreviewPanel::_mark(QStandardItem* row, const DriftCheck::File& file)
{
    switch (file.state) {
    case DriftCheck::State::Moved:
        row->setText(row->text() + QStringLiteral("  (lines moved %1)").arg(DriftCheck::describe_shift(file)));
        row->setToolTip(QStringLiteral("Changed since the AI read it: its lines are moved to where it meant them."));
        break;
    case DriftCheck::State::Kept:
        row->setText(row->text() + QStringLiteral("  (changed apart from the AI's lines)"));
        break;
    case DriftCheck::State::NotChecked:
        row->setText(row->text() + QStringLiteral("  (not checked)"));
        row->setToolTip(QStringLiteral("Not checked: %1.").arg(file.reason));
        break;
    case DriftCheck::State::Conflict: {
        row->setText(row->text() + QStringLiteral("  (conflict)"));
        _set_kind(row, Kind::Error);
        row->setIcon(icon_warning);
        row->setToolTip(QStringLiteral("Conflict: %1.").arg(file.reason));
        auto* changed = _item(DriftCheck::conflict_sentence(file), QIcon(), Kind::Error);
        changed->setToolTip(file.reason);
        row->insertRow(0, changed);
        break;
    }
    case DriftCheck::State::AsRead:
    case DriftCheck::State::Made:
        break;
    }
}

int ChangePreviewPanel::populate_from_instructions(std::span<const Action> instructions, const QString& filename,
                                                   const DriftCheck::Report* drift, const QString& ignored)
{
    clear_preview();
    _apply_theme();
    title_label->setText(QStringLiteral("Preview for: <b>%1</b>").arg(filename.toHtmlEscaped()));
    if (!ignored.isEmpty()) {
        auto* warning = new QStandardItem(icon_warning, ignored);
        warning->setEditable(false);
        warning->setToolTip(QStringLiteral("The instruction file asks for more than the run will do."));
        model->invisibleRootItem()->appendRow(warning);
    }
    tree_view->ensurePolished();
    TextWidths widths(tree_view->font());
    // How far right each row reaches, estimated quickly; the widest few are measured exactly.
    std::vector<std::pair<int, QStandardItem*>> reaches;
    reaches.reserve(instructions.size());
    const auto measure = [&](QStandardItem* item, int depth) {
        reaches.emplace_back(depth * tree_view->indentation() + widths.estimate(item->text()), item);
    };
    std::optional<std::map<std::size_t, QString>::const_iterator> failed;
    QStandardItem building;
    _building = &building;
    const auto built = qScopeGuard([this] { _building = nullptr; });
    ProjectPath::Normalizer normalize;
    const std::string no_path;
    for (std::size_t index = 0; index < instructions.size(); ++index) {
        const Action& action = instructions[index];
        const QString& path = normalize(action.path.present() ? action.path.value : no_path);
        const DriftCheck::File* checked = drift ? drift->file(path) : nullptr;
        const bool create = action.operation.present() && action.operation.value == "create";
        if (!action.mode.present() || action.mode.value != "line") {
            const QString operation = text_of(action.operation);
            const QString mode = text_of(action.mode);
            QStandardItem* parent = _parent_for(path);
            QStandardItem* item = nullptr;
            if (create || operation == QLatin1String("delete")) {
                item = _item(last_component(path), create ? icon_add : icon_del, create ? Kind::Add : Kind::Del);
                item->setToolTip((create ? QStringLiteral("Create %1") : QStringLiteral("Delete %1")).arg(mode));
            } else {
                // Not drawn as a delete: nobody should confirm it thinking a file goes.
                const QString unknown = QStringLiteral("unknown operation \"%1\"").arg(operation);
                item = _item(QStringLiteral("%1  (%2)").arg(last_component(path), unknown), icon_warning, Kind::Error);
                item->setToolTip(QStringLiteral("This action fails when it runs: %1.").arg(unknown));
            }
            if (checked && mode == QLatin1String("file") && !create)
                _mark(item, *checked);
            parent->appendRow(item);
            path_map.insert(path, item);
            measure(item, int(path.count(QLatin1Char('/'))));
            continue;
        }
        QStandardItem* file = path_map.value(path);
        if (!file) {
            file = _item(last_component(path), icon_mod, Kind::Mod);
            if (checked)
                _mark(file, *checked);
            _parent_for(path)->appendRow(file);
            path_map.insert(path, file);
            measure(file, int(path.count(QLatin1Char('/'))));
        }
        const qint64 number = !action.line.present()                      ? 0
                              : drift && index < drift->lines.size() ? drift->lines[index]
                                                                     : action.line.value;
        const QString line = QString::number(number);
        QStandardItem* row = create ? _item(u"[L" % line % u"+] Add: \"" % shown_content(text_of(action.content)) % u'"',
                                            icon_add, Kind::Add)
                                    : _item(u"[L" % line % u"-] Delete line", icon_del, Kind::Del);
        // Carried over: the line it will be, and the one the AI wrote.
        if (drift && index < drift->written_lines.size() && drift->written_lines[index] != 0 &&
            drift->written_lines[index] != number) {
            row->setText(row->text() + QStringLiteral("  (AI: L%1)").arg(drift->written_lines[index]));
            row->setToolTip(QStringLiteral("The AI wrote line %1; the file changed since it read it, so this runs on "
                                           "line %2.")
                                .arg(drift->written_lines[index])
                                .arg(number));
        }
        if (drift) {
            if (const auto failure = drift->failures.find(index); failure != drift->failures.end()) {
                row->setText(row->text() + QStringLiteral("  (fails when it runs)"));
                row->setIcon(icon_warning);
                _set_kind(row, Kind::Error);
                row->setToolTip(QStringLiteral("Action %1 fails when it runs: %2").arg(index + 1).arg(failure->second));
                if (!failed)
                    failed = failure;
            }
        }
        file->appendRow(row);
        measure(row, int(path.count(QLatin1Char('/'))) + 1);
    }
    // One row at a time: appendRows() of rows with grandchildren leaves those without
    // their model in Qt 6.4.
    for (QStandardItem* top : building.takeColumn(0))
        model->invisibleRootItem()->appendRow(top);
    // Said at the top too: the row may be far down a long preview.
    if (failed) {
        auto* warning = _item(QStringLiteral("Action %1 fails when it runs: %2").arg((*failed)->first + 1).arg((*failed)->second),
                              icon_warning, Kind::Error);
        model->invisibleRootItem()->insertRow(0, warning);
    }
    // Only rows with children can open; expandAll() would also keep a persistent
    // index for each of the (many) lines.
    for (QStandardItem* node : std::as_const(path_map)) {
        if (node->hasChildren())
            tree_view->setExpanded(node->index(), true);
    }
    // Sized once to the widest row of the whole preview; the view's own sizing to
    // contents looks at the first thousand rows only.
    _widest = _widest_row(reaches);
    _fit_column();
    return static_cast<int>(instructions.size());
}
