/*
 * Takes away every icon theme Qt could use, then checks that the provider still draws distinct
 * icons for a real folder and a real file.
 */
#include "support/project_fixture.h"
#include "ui/explorer_icon_provider.h"

#include <QFileInfo>
#include <QIcon>
#include <QTest>

// Explorer rows have file and folder icons, also on a system without an icon theme.
class TestExplorerIconProvider : public QObject
{
    Q_OBJECT

private slots:
    void rows_have_icons_without_an_icon_theme();
};

void TestExplorerIconProvider::rows_have_icons_without_an_icon_theme()
{
    // Paths and names are both cleared before the provider is created, so it cannot pick up an
    // icon from the machine running the test.
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    ProjectFixture project;
    project.write(QStringLiteral("src/a.txt"), "a");
    ExplorerIconProvider provider;
    const QIcon folder = provider.icon(QFileInfo(project.at(QStringLiteral("src"))));
    const QIcon file = provider.icon(QFileInfo(project.at(QStringLiteral("src/a.txt"))));
    QVERIFY(!folder.pixmap(16, 16).isNull());
    QVERIFY(!file.pixmap(16, 16).isNull());
    // Compared as images, because two separate pixmaps could look the same.
    QVERIFY(folder.pixmap(16, 16).toImage() != file.pixmap(16, 16).toImage());
    // The overload that takes an icon type instead of a path needs an icon too.
    QVERIFY(!provider.icon(QFileIconProvider::Folder).pixmap(16, 16).isNull());
}

QTEST_MAIN(TestExplorerIconProvider)
#include "tst_explorer_icon_provider.moc"
