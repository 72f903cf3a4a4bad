#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the change engine, carrying one message for the user.
class EngineError : public std::exception
{
public:
    explicit EngineError(QString message);

    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};
