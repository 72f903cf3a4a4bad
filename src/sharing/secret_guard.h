#pragma once

#include "sharing/secret_scanner.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

// Remembers which findings the user allowed to be shared, and the findings of each
// file, so that a refresh scans only the files whose text changed.
class SecretGuard
{
public:
    // The findings in what one file puts on the page.
    const std::vector<SecretFinding>& findings(const SharedFile& file);
    bool is_allowed(const SecretFinding& finding) const;
    void allow(const std::vector<SecretFinding>& findings);

private:
    struct Scanned
    {
        qsizetype size = -1;
        size_t hash = 0;
        QByteArray target;
        bool content_shown = true;
        std::vector<SecretFinding> findings;
    };
    static QString _key(const SecretFinding& finding);

    QHash<QString, Scanned> _scanned;
    QSet<QString> _allowed;
};
