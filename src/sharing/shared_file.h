#pragma once

#include <QByteArrayView>

// A file as the combined code text takes it: the path its header names, and what goes
// out below the header.
struct SharedFile
{
    QByteArrayView path;
    // The file's text, numbered on the page; empty when only a line about the file goes
    // out (it cannot be read as text, or is too large).
    QByteArrayView content;
    // For a link, the path of the file it leads to (its name tells what it holds).
    QByteArrayView target;
    bool content_shown = true;
};
