#pragma once

#include <QString>

// Finds the program's images and documents. They are compiled in from resources/
// (base ":/"); a name that is not there is looked up in the working directory.
class ResourceLookup
{
public:
    static QString path(const QString& name);
    // Tests point the lookup at a folder that lacks a file.
    static void set_base(const QString& base);
    static QString base();
};

inline QString resource_path(const QString& name)
{
    return ResourceLookup::path(name);
}
