#pragma once

#include "widgets/resource_lookup.h"

#include <QDir>
#include <QTemporaryDir>

// While it lives, the resource lookup and the working directory point at an empty
// folder, so every image and document counts as missing.
class EmptyResources
{
public:
    EmptyResources() : _saved_base(ResourceLookup::base()), _saved_cwd(QDir::currentPath())
    {
        ResourceLookup::set_base(_empty.path());
        QDir::setCurrent(_empty.path());
    }
    ~EmptyResources()
    {
        ResourceLookup::set_base(_saved_base);
        QDir::setCurrent(_saved_cwd);
    }
    EmptyResources(const EmptyResources&) = delete;
    EmptyResources& operator=(const EmptyResources&) = delete;

private:
    QTemporaryDir _empty;
    QString _saved_base;
    QString _saved_cwd;
};
