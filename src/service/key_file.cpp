/*
 * Gets an account key out of a JSON file and logs in with it. login() calls read(), which loads
 * the file with a size limit and passes its bytes to parse(), which checks them and picks out the
 * key. Failures on the way to the key travel as exceptions up to login(), which turns them into
 * text for the user.
 */
#include "service/key_file.h"

#include "service/api_manager.h"

#include "engine/engine_error.h"
#include "engine/text_file.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

const QString NO_KEY = QStringLiteral("Key not found in JSON file.");

// Missing, null, false, zero, "", [] and {} all count as no key.
bool is_no_key(const QJsonValue& key)
{
    switch (key.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null: return true;
    case QJsonValue::Bool: return !key.toBool();
    case QJsonValue::Double: return key.toDouble() == 0;
    case QJsonValue::String: return key.toString().isEmpty();
    case QJsonValue::Array: return key.toArray().isEmpty();
    case QJsonValue::Object: return key.toObject().isEmpty();
    }
    return true;
}

} // namespace

QJsonValue KeyFile::read(const QString& file)
{
    std::string text;
    try {
        text = text_file::read(file, QFileInfo(file).fileName(), MAX_BYTES);
    } catch (const EngineError& error) {
        // Rethrown as a standard exception, so that callers of read() and parse() have one kind of
        // error to catch.
        throw std::runtime_error(error.message().toStdString());
    }
    return parse(QByteArray::fromStdString(text));
}

QJsonValue KeyFile::parse(QByteArray bytes)
{
    // Checked here too, because parse() can be called without read(). Exactly 1048576 bytes still
    // pass.
    if (bytes.size() > MAX_BYTES)
        throw std::runtime_error("The file is larger than a key file can be.");
    if (bytes.startsWith("\xEF\xBB\xBF")) // a byte-order mark is harmless here
        bytes.remove(0, 3);
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        throw std::runtime_error("The file is not JSON: " + parse.errorString().toStdString() + ".");
    if (!document.isObject())
        throw std::runtime_error("The file holds a JSON array, not an object.");
    // A missing member gives an undefined value, which is_no_key() also covers, so an absent key
    // and a null one end in the same error.
    const QJsonValue key = document.object().value(QStringLiteral("key"));
    if (is_no_key(key))
        throw std::runtime_error(NO_KEY.toStdString());
    // The value keeps its JSON type: a key written as the number 7 stays a number.
    return key;
}

std::pair<std::optional<QJsonObject>, QString> KeyFile::login(APIManager& api, const QString& file)
{
    QJsonValue key;
    try {
        key = read(file);
    } catch (const std::exception& error) {
        return {std::nullopt, QStringLiteral("Login Failed: Invalid key file. (%1)").arg(QString::fromUtf8(error.what()))};
    }
    const auto [response, error] = api.login_with_key(key);
    // The error text decides: an empty one means that the login went through.
    if (!error.isEmpty())
        return {std::nullopt, QStringLiteral("Login Failed: %1").arg(error)};
    return {response, QString()};
}
