/*
 * Asks Qt's own provider for each icon first and falls back to two bundled ones, loaded once in
 * the constructor.
 */
#include "ui/explorer_icon_provider.h"

#include "widgets/resource_lookup.h"

#include <QFileInfo>

ExplorerIconProvider::ExplorerIconProvider()
    : _folder(resource_path(QStringLiteral("icons/folder.svg"))), _file(resource_path(QStringLiteral("icons/file.svg")))
{
}

QIcon ExplorerIconProvider::icon(IconType type) const
{
    const QIcon themed = QFileIconProvider::icon(type);
    if (!themed.isNull())
        return themed;
    // Drives, computers and networks can be opened like folders, so they share the folder icon.
    return type == Folder || type == Drive || type == Computer || type == Network ? _folder : _file;
}

QIcon ExplorerIconProvider::icon(const QFileInfo& info) const
{
    const QIcon themed = QFileIconProvider::icon(info);
    if (!themed.isNull())
        return themed;
    return info.isDir() ? _folder : _file;
}
