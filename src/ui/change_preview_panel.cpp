#include "ui/change_preview_panel.h"

#include "engine/project_path.h"

#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

constexpr qsizetype SHOWN_CONTENT_LENGTH = 60; // in code points

QString text_member(const Action& action, const char* name)
{
    const auto found = action.find(name);
    return found != action.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

QString last_component(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

QString shown_content(const QString& content)
{
    const QList<uint> code_points = content.toUcs4();
    if (code_points.size() <= SHOWN_CONTENT_LENGTH)
        return content;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), SHOWN_CONTENT_LENGTH) +
           QChar(0x2026);
}

} // namespace

ChangePreviewPanel::ChangePreviewPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("previewPanel"));
    icon_add = style()->standardIcon(QStyle::SP_FileDialogNewFolder);
    icon_del = style()->standardIcon(QStyle::SP_TrashIcon);
    icon_mod = style()->standardIcon(QStyle::SP_DialogApplyButton);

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
    model->removeRows(0, model->rowCount());
    path_map.clear();
}

QStandardItem* ChangePreviewPanel::_item(const QString& text, const QIcon& icon, const QBrush& colour) const
{
    auto* item = new QStandardItem(icon, text);
    item->setForeground(colour);
    item->setEditable(false);
    return item;
}

// The folder nodes on the way to `path`, made where missing; the last one is the parent.
QStandardItem* ChangePreviewPanel::_parent_for(const QString& path)
{
    QStandardItem* parent = model->invisibleRootItem();
    const QStringList parts = path.split(QLatin1Char('/'));
    QString folder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder = i == 0 ? parts[i] : folder + QLatin1Char('/') + parts[i];
        QStandardItem* node = path_map.value(folder);
        if (!node) {
            node = _item(parts[i], QIcon(), color_path);
            parent->appendRow(node);
            path_map.insert(folder, node);
        }
        parent = node;
    }
    return parent;
}

int ChangePreviewPanel::populate_from_instructions(const ActionList& instructions, const QString& filename)
{
    clear_preview();
    title_label->setText(QStringLiteral("Preview for: <b>%1</b>").arg(filename.toHtmlEscaped()));
    for (const Action& action : instructions) {
        const QString path = ProjectPath::normalize(text_member(action, "path"));
        const QString operation = text_member(action, "operation");
        const QString mode = text_member(action, "mode");
        const bool create = operation == QLatin1String("create");
        QStandardItem* parent = _parent_for(path);
        if (mode != QLatin1String("line")) {
            QStandardItem* item = _item(last_component(path), create ? icon_add : icon_del, create ? color_add : color_del);
            item->setToolTip((create ? QStringLiteral("Create %1") : QStringLiteral("Delete %1")).arg(mode));
            parent->appendRow(item);
            path_map.insert(path, item);
            continue;
        }
        QStandardItem* file = path_map.value(path);
        if (!file) {
            file = _item(last_component(path), icon_mod, color_mod);
            parent->appendRow(file);
            path_map.insert(path, file);
        }
        const QString line = QString::number(action.value("line", 0LL));
        if (create) {
            file->appendRow(_item(QStringLiteral("[L%1+] Add: \"%2\"").arg(line, shown_content(text_member(action, "content"))),
                                  icon_add, color_add));
        } else {
            file->appendRow(_item(QStringLiteral("[L%1-] Delete line").arg(line), icon_del, color_del));
        }
    }
    tree_view->expandAll();
    tree_view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_view->header()->setStretchLastSection(false);
    return static_cast<int>(instructions.size());
}
