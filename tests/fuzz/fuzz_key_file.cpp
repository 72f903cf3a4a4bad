// Reading a key file, as the login window does.
#include "service/key_file.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const QJsonValue key = KeyFile::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (key.isUndefined() || key.isNull())
            __builtin_trap(); // a missing key must be refused
    } catch (const std::runtime_error&) {
    }
    return 0;
}
