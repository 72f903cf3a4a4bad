/*
 * Resolves a resource name against a replaceable base folder shared by the whole process.
 */
#include "widgets/resource_lookup.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString& base_folder()
{
    static QString folder = QStringLiteral(":/");
    return folder;
}
} // namespace

QString ResourceLookup::path(const QString& name)
{
    const QString bundled = QDir(base_folder()).filePath(name);
    if (QFileInfo::exists(bundled))
        return bundled;
    // Returned without checking that it exists, so a caller may get a path to nothing.
    return QDir::current().filePath(name);
}

void ResourceLookup::set_base(const QString& base)
{
    base_folder() = base;
}

QString ResourceLookup::base()
{
    return base_folder();
}
