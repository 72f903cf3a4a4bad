#pragma once

#include <QString>

#include <optional>
#include <utility>

// Why a database call gave no value: the row is not there (not found), a unique name is
// in use (taken), the database could not be reached (unavailable), or it refused the
// statement (failed). The service maps these to answers in one place.
enum class DbStatus { Ok, NotFound, Taken, Unavailable, Failed };

// A value, or the reason there is none.
template <class T>
class DbResult
{
public:
    DbResult(T value) : _status(DbStatus::Ok), _value(std::move(value)) {}
    static DbResult fail(DbStatus status, QString error = {})
    {
        DbResult result;
        result._status = status;
        result._error = std::move(error);
        return result;
    }

    DbStatus status() const { return _status; }
    const QString& error() const { return _error; }
    explicit operator bool() const { return _status == DbStatus::Ok; }
    const T& operator*() const& { return *_value; }
    T& operator*() & { return *_value; }
    T&& operator*() && { return std::move(*_value); }
    const T* operator->() const { return &*_value; }
    T* operator->() { return &*_value; }
    T value_or(T otherwise) const { return _value ? *_value : std::move(otherwise); }

private:
    DbResult() = default;

    DbStatus _status = DbStatus::Failed;
    std::optional<T> _value;
    QString _error;
};
