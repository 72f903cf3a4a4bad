#pragma once

#include "sharing/shared_file.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// A likely secret in a shared file: where it is and which rule found it. The secret
// itself is never kept; `fingerprint` tells two secrets apart without holding either.
struct SecretFinding
{
    QString path; // as the combined code text names the file
    int line = 1; // 0: in the file's name (its header line)
    QString rule;
    std::uint64_t fingerprint = 0;

    bool operator==(const SecretFinding&) const = default;

    // "line 12", or "its name" for a finding in the header line.
    QString place() const;
};

// Finds likely secrets in what a shared file puts on the page: private keys, tokens of
// a well-known form (a table of prefixes and shapes), URLs and commands with a
// password, Authorization headers, random values assigned to names such as password or
// token, files that exist to hold secrets, and tokens in the file's path. Hand-written
// scanners: every byte is looked at a bounded number of times whatever the file holds,
// so the time is linear. Every finding is reported, up to 10,000 a file; the rest of
// such a file is one more finding.
class SecretScanner
{
public:
    static std::vector<SecretFinding> scan(const SharedFile& file);
    static std::vector<SecretFinding> scan(QByteArrayView path, QByteArrayView content)
    {
        return scan(SharedFile{path, content, {}, true});
    }

    // The names of the rules that look at what a file holds.
    static QStringList rule_names();

    // The rule a file's name alone matches (".env", "id_rsa", ".netrc", ...), or "".
    static QString file_rule(QByteArrayView path);
};
