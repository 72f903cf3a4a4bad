/*
 * Feeds action lists, written as JSON or built in code, to the preview panel and checks what it
 * shows. The tree tests turn the panel's model into indented text with one recursive helper and
 * compare it with the expected text, so item order, nesting, colour and tooltip are checked
 * together. The other tests look at the returned count, the title, the column width in a long
 * preview, and what stays in the model after clearing.
 */
#include "support/project_fixture.h"
#include "ui/change_preview_panel.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QScrollBar>
#include <QApplication>
#include <QTest>
#include <QTreeView>

// The tree is checked as text: one line per item, indented by depth, with its
// colour (add, del, mod, path) and tooltip.
class TestChangePreviewPanel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the one of the same name without "_data" and runs that one once
    // for each row added here.
    void builds_the_tree_data();
    void builds_the_tree();
    void ignored_instructions_show_as_a_warning_row();
    void counts_actions_and_sets_title();
    void the_column_fits_the_widest_row_anywhere();
    void a_cleared_preview_leaves_nothing_behind();
};

namespace {

// Walks the children of `parent` in row order and puts each item's own children right after it. A
// created file one level down gives "  main.txt (add, Create file)". An item without a tooltip
// ends after its colour name.
QString describe(const ChangePreviewPanel& panel, const QStandardItem* parent, int depth)
{
    QString text;
    for (int row = 0; row < parent->rowCount(); ++row) {
        // The warning icon is tested before the colours, so a warning row is named by its icon
        // whatever its colour. Copies of a QIcon share their cacheKey, which makes the comparison
        // work. A colour that matches none of the three counts as "path".
        const QStandardItem* item = parent->child(row);
        const QBrush colour = item->foreground();
        const QString name = item->icon().cacheKey() == panel.icon_warning.cacheKey() ? QStringLiteral("warning")
                             : colour == panel.color_add   ? QStringLiteral("add")
                             : colour == panel.color_del ? QStringLiteral("del")
                             : colour == panel.color_mod ? QStringLiteral("mod")
                                                         : QStringLiteral("path");
        text += QString(depth * 2, QLatin1Char(' ')) + item->text() + QStringLiteral(" (") + name +
                (item->toolTip().isEmpty() ? QString() : QStringLiteral(", ") + item->toolTip()) + QStringLiteral(")\n");
        text += describe(panel, item, depth + 1);
    }
    return text;
}

} // namespace

void TestChangePreviewPanel::builds_the_tree_data()
{
    QTest::addColumn<QByteArray>("actions");
    QTest::addColumn<QString>("tree");

    QTest::newRow("top-level file has no root node")
        << QByteArray(R"([{"operation":"create","mode":"file","path":"README.txt"}])")
        << QStringLiteral("README.txt (add, Create file)\n");
    QTest::newRow("folder then file inside it")
        << QByteArray(R"([{"operation":"create","mode":"folder","path":"src"},{"operation":"create","mode":"file","path":"src/main.txt"}])")
        << QStringLiteral("src (add, Create folder)\n  main.txt (add, Create file)\n");
    // The folder action adds a second "src" instead of recolouring the first, and the later b.txt
    // goes under the newer one. The preview thus keeps the order of the actions.
    QTest::newRow("file then its folder")
        << QByteArray(R"([{"operation":"create","mode":"file","path":"src/main.txt"},{"operation":"create","mode":"folder","path":"src"},
                         {"operation":"create","mode":"file","path":"src/b.txt"}])")
        << QStringLiteral("src (path)\n  main.txt (add, Create file)\nsrc (add, Create folder)\n  b.txt (add, Create file)\n");
    QTest::newRow("lines under the created file")
        << QByteArray(R"([{"operation":"create","mode":"file","path":"a.txt"},
                         {"operation":"create","mode":"line","path":"a.txt","line":1,"content":"x"},
                         {"operation":"delete","mode":"line","path":"a.txt","line":3}])")
        << QStringLiteral("a.txt (add, Create file)\n  [L1+] Add: \"x\" (add)\n  [L3-] Delete line (del)\n");
    // "src//a.txt", "src/a.txt" and "./src/a.txt" must all lead to the same item. The first action
    // has no content and shows as an empty pair of quotes.
    QTest::newRow("lines of one file under one amber item, paths normalized")
        << QByteArray(R"([{"operation":"create","mode":"line","path":"src//a.txt","line":1},
                         {"operation":"create","mode":"line","path":"src/a.txt","line":2,"content":"y"},
                         {"operation":"delete","mode":"line","path":"./src/a.txt","line":9}])")
        << QStringLiteral("src (path)\n  a.txt (mod)\n    [L1+] Add: \"\" (add)\n    [L2+] Add: \"y\" (add)\n"
                          "    [L9-] Delete line (del)\n");
    // The same path may appear twice at one level: the two actions stay separate rows, in the
    // order they run.
    QTest::newRow("delete then create the same file")
        << QByteArray(R"([{"operation":"delete","mode":"file","path":"a.txt"},{"operation":"create","mode":"file","path":"a.txt"}])")
        << QStringLiteral("a.txt (del, Delete file)\na.txt (add, Create file)\n");
    QTest::newRow("an unknown operation is an error, not a delete")
        << QByteArray(R"([{"operation":"explode","mode":"file","path":"a.txt"}])")
        << QStringLiteral("a.txt  (unknown operation \"explode\") (warning, This action fails when it runs: unknown "
                          "operation \"explode\".)\n");
    // The second text is an emoji and 60 x, which is 61 characters but 62 UTF-16 units. The
    // expected row keeps the emoji and 59 x before the ellipsis, so the limit counts whole
    // characters and cannot split a surrogate pair.
    const QString sixty(60, QLatin1Char('x'));
    QTest::newRow("60 characters show whole, 61 are cut")
        << (QByteArray(R"([{"operation":"create","mode":"line","path":"a","line":1,"content":")") + sixty.toLatin1() +
            R"("},{"operation":"create","mode":"line","path":"a","line":2,"content":"\ud83d\ude00)" + sixty.toLatin1() + R"("}])")
        << QStringLiteral("a (mod)\n  [L1+] Add: \"%1\" (add)\n  [L2+] Add: \"\U0001F600%2\u2026\" (add)\n")
               .arg(sixty, sixty.left(59));
}

void TestChangePreviewPanel::builds_the_tree()
{
    QFETCH(QByteArray, actions);
    QFETCH(QString, tree);
    ChangePreviewPanel panel;
    panel.populate_from_instructions(actions_of(actions.constData()), QStringLiteral("c.json"));
    QCOMPARE(describe(panel, panel.model->invisibleRootItem(), 0), tree);
    panel.clear_preview();
    QCOMPARE(panel.model->rowCount(), 0);
    // An empty model says nothing about the path lookup, so that is checked on its own.
    QVERIFY(panel.path_map.isEmpty());
}

void TestChangePreviewPanel::ignored_instructions_show_as_a_warning_row()
{
    ChangePreviewPanel panel;
    // Passed as the last argument, this text becomes the first top-level row, ahead of the rows
    // for the actions.
    const QString ignored = QStringLiteral(R"(1 instruction was ignored: line operation "update" is not create or delete)");
    panel.populate_from_instructions(actions_of(R"([{"operation":"create","mode":"folder","path":"d"}])"),
                                     QStringLiteral("c.json"), nullptr, ignored);
    QCOMPARE(describe(panel, panel.model->invisibleRootItem(), 0),
             ignored + QStringLiteral(" (warning, The instruction file asks for more than the run will do.)\n"
                                      "d (add, Create folder)\n"));
}

void TestChangePreviewPanel::counts_actions_and_sets_title()
{
    ChangePreviewPanel panel;
    // Seven equal actions: the returned number counts actions, not top-level rows, since all of
    // them lie under the one folder "a".
    const ActionList actions(7, Action::line_action("create", "a/b.txt", 1).with_content("x"));
    QCOMPARE(panel.populate_from_instructions(actions, QStringLiteral("plan<1>.json")), 7);
    // The title is rich text, so the file name has to be escaped; otherwise "<1>" would be read as
    // a tag.
    QCOMPARE(panel.title_label->text(), QStringLiteral("Preview for: <b>plan&lt;1&gt;.json</b>"));
    QVERIFY(panel.tree_view->isExpanded(panel.model->index(0, 0)));
}

namespace {

ActionList many_lines(int count, int long_at)
{
    ActionList actions;
    for (int i = 1; i <= count; ++i) {
        Action action = Action::line_action("create", "src/a.txt", i);
        action.with_content(i == long_at ? std::string(70, 'W') : "x" + std::to_string(i));
        actions.push_back(std::move(action));
    }
    return actions;
}

// The view's own sizing looks at the first thousand rows only; the long row comes later.
struct ModelAccess : QAbstractItemModel
{
    using QAbstractItemModel::persistentIndexList;
};

} // namespace

void TestChangePreviewPanel::the_column_fits_the_widest_row_anywhere()
{
    ChangePreviewPanel panel;
    panel.resize(400, 300);
    panel.show();
    panel.populate_from_instructions(many_lines(3000, 2500), QStringLiteral("x.json"));
    // The first top-level item is "src" and its first child is "a.txt", which holds the line rows.
    QStandardItem* file = panel.model->item(0)->child(0);
    const QModelIndex long_row = file->child(2499)->index();
    // The size hint covers the item alone. The row sits three levels deep (src, a.txt, line), so
    // three indentations are added to get the width the column needs.
    const int needed = 3 * panel.tree_view->indentation() + panel.tree_view->sizeHintForIndex(long_row).width();
    QVERIFY2(panel.tree_view->columnWidth(0) >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(panel.tree_view->columnWidth(0)).arg(needed)));
    QVERIFY(panel.tree_view->isExpanded(file->index()));
    // The scroll bar's range may be updated only when the view lays itself out in the event loop,
    // so the check is retried.
    QTRY_VERIFY(panel.tree_view->horizontalScrollBar()->maximum() > 0);

    // Rows that fit: no horizontal scroll bar.
    panel.populate_from_instructions(many_lines(30, 0), QStringLiteral("x.json"));
    // The panel is filled again without being cleared first, so this also shows that the column
    // shrinks back after a wide preview.
    QTRY_COMPARE(panel.tree_view->horizontalScrollBar()->maximum(), 0);
}

// Expanding every row made the view keep a persistent index per line, which outlived
// the preview: memory grew with every file loaded and cancelled.
void TestChangePreviewPanel::a_cleared_preview_leaves_nothing_behind()
{
    ChangePreviewPanel panel;
    panel.show();
    // persistentIndexList() is protected. The using-declaration in ModelAccess makes its name
    // public, and the member pointer taken through it still belongs to QAbstractItemModel, so it
    // can be called on the panel's model without a cast.
    const auto persistent = [&panel] { return (panel.model->*(&ModelAccess::persistentIndexList))().size(); };
    panel.populate_from_instructions(many_lines(3000, 0), QStringLiteral("x.json"));
    // A few are allowed, because a QTreeView keeps one for each item expanded singly, here the
    // folder and the file. One for each of the 3000 lines would fail.
    QVERIFY2(persistent() < 10, qPrintable(QString::number(persistent())));
    panel.clear_preview();
    QCOMPARE(persistent(), 0);
}

QTEST_MAIN(TestChangePreviewPanel)
#include "tst_change_preview_panel.moc"
