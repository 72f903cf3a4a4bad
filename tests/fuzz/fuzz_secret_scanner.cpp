// The secret scanner on any bytes: it must not read outside them, every finding lies
// on a line the text has, and findings come in line order.
#include "sharing/secret_scanner.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so that a read past the end is caught by the sanitizers.
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<SecretFinding> findings = SecretScanner::scan("src/.env.local", content);
    const int lines = int(content.count('\n')) + 1;
    int previous = 1;
    for (const SecretFinding& finding : findings) {
        if (finding.line < previous || finding.line > lines || finding.rule.isEmpty())
            __builtin_trap();
        previous = finding.line;
    }
    // The file's name alone is a finding here, on line 1.
    if (findings.empty() || findings.front().rule != QStringLiteral("environment file"))
        __builtin_trap();
    return 0;
}
