#pragma once

#include <QFileIconProvider>
#include <QIcon>

// The explorer's file and folder icons: the desktop's icon theme's where it has one,
// the program's own otherwise (a system without an icon theme shows none at all).
class ExplorerIconProvider : public QFileIconProvider
{
public:
    ExplorerIconProvider();

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;

private:
    QIcon _folder;
    QIcon _file;
};
