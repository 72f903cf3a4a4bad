/*
 * Encodes the message once, so what() can return stored bytes.
 */
#include "engine/engine_error.h"

// `_message` must stay declared before `_utf8`, which is built from it.
EngineError::EngineError(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}
