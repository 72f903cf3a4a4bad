#include "engine/json_text.h"

#include "engine/engine_error.h"

nlohmann::ordered_json parse_json(std::string_view text)
{
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::ordered_json::parse_error& error) {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest is for people.
        QString message = QString::fromUtf8(error.what());
        const qsizetype tag_end = message.indexOf(QLatin1String("] "));
        if (message.startsWith(QLatin1Char('[')) && tag_end > 0)
            message = message.mid(tag_end + 2);
        throw EngineError(QStringLiteral("Invalid JSON: %1").arg(message));
    }
}
