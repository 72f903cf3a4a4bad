// Reading a backup file back, as a roll-back or `zozir revert` does.
#include "engine/backup_file.h"
#include "engine/engine_error.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("changes.bak"));
    std::FILE* out = std::fopen(file.toLocal8Bit().constData(), "wb");
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    try {
        const ActionList actions = BackupFile::read(file);
        // What was read serializes again, as the next backup would.
        (void)BackupFile::serialize(actions);
    } catch (const EngineError&) {
    }
    return 0;
}
