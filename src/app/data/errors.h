#pragma once

#include <QString>
#include <stdexcept>

// A broken business rule: the Spanish message is shown to the person as is.
class RuleError : public std::runtime_error
{
public:
    explicit RuleError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Data that cannot be read (a file, a peer's body, a stored JSON text).
class FormatError : public std::runtime_error
{
public:
    explicit FormatError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A record built from a row whose required column is missing or of the wrong type.
class TypeError : public std::runtime_error
{
public:
    explicit TypeError(const QString &message)
        : std::runtime_error(message.toStdString())
    {}
    QString message() const { return QString::fromUtf8(what()); }
};

// SQLite's own failure, with its result code.
class SqlError : public std::runtime_error
{
public:
    SqlError(int code, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_code(code)
    {}
    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    int m_code;
};

// The message to show a person for any failure raised by the store or a service.
QString errorMessage(const std::exception &error);
