#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// A likely secret in a shared file: where it is and which rule found it. The secret
// itself is never kept; `fingerprint` tells two secrets apart without holding either.
struct SecretFinding
{
    QString path; // as the combined code text names the file
    int line = 1;
    QString rule;
    std::uint64_t fingerprint = 0;

    bool operator==(const SecretFinding&) const = default;
};

// Finds likely secrets in a file's text: private key blocks, tokens of a well-known
// form, long random values assigned to names such as password or token, and files that
// exist to hold secrets. Hand-written scanners, one pass over the bytes: every byte is
// looked at a bounded number of times whatever the file holds, so the time is linear.
class SecretScanner
{
public:
    static std::vector<SecretFinding> scan(QByteArrayView path, QByteArrayView content);

    // The rule a file's name alone matches (".env", "id_rsa", ".netrc", ...), or "".
    static QString file_rule(QByteArrayView path);
};
