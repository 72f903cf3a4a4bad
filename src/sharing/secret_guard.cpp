#include "sharing/secret_guard.h"

#include <QHashFunctions>

const std::vector<SecretFinding>& SecretGuard::findings(const SharedFile& file)
{
    const QString name = QString::fromUtf8(file.path);
    const size_t hash = qHash(file.content, 0x5ec7e75eedULL);
    Scanned& scanned = _scanned[name];
    if (scanned.size != file.content.size() || scanned.hash != hash || scanned.target != file.target ||
        scanned.content_shown != file.content_shown) {
        scanned = {file.content.size(), hash, file.target.toByteArray(), file.content_shown, SecretScanner::scan(file)};
    }
    return scanned.findings;
}

// A finding stays allowed while the same secret is in the same file under the same
// rule, even when lines around it move.
QString SecretGuard::_key(const SecretFinding& finding)
{
    return finding.path + QLatin1Char('\n') + finding.rule + QLatin1Char('\n') + QString::number(finding.fingerprint);
}

bool SecretGuard::is_allowed(const SecretFinding& finding) const
{
    return _allowed.contains(_key(finding));
}

void SecretGuard::allow(const std::vector<SecretFinding>& findings)
{
    for (const SecretFinding& finding : findings)
        _allowed.insert(_key(finding));
}
