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
quint64 SecretGuard::_key(const SecretFinding& finding)
{
    const quint64 place = qHashMulti(0x5ec7e75eedULL, finding.path, finding.rule);
    return place ^ (finding.fingerprint * 0x9e3779b97f4a7c15ULL);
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
