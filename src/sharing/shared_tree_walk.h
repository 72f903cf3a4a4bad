#pragma once

#include <QString>

#include <functional>
#include <string>

class PathVisibility;

// Walks the part of a project that can hold shared files: from the root down through
// the folders that may hold a shared entry, never through a link to a folder and
// skipping folders that cannot be read, and names every shared regular file (or link
// to one) on the way. Entries come in path order: component by component, by code
// point.
class SharedTreeWalk
{
public:
    // A folder entered; `relative` is its "/"-separated UTF-8 path, "" for the root.
    using FolderVisit = std::function<void(const std::string& relative)>;
    // A shared file: `folder` is an open descriptor of its folder, `name` its name there;
    // `link` tells a link to a file from the file itself.
    using FileVisit = std::function<void(int folder, const char* name, const std::string& relative, bool link)>;

    // `from` starts the walk at that folder instead of the root ("" for the root).
    static void walk(const QString& root, const PathVisibility& visibility, const FolderVisit& on_folder,
                     const FileVisit& on_file, const std::string& from = {});
};
