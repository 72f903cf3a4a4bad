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
    static quint64 _key(const SecretFinding& finding);

    QHash<QString, Scanned> _scanned;
    // What was allowed, as 64-bit keys: every finding of a file is compared, so a
    // file of many allowed tokens costs 8 bytes a token here.
    QSet<quint64> _allowed;
};
