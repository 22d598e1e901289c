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

// What a person reads when the store stayed locked by another connection
// (the sync's or the master's writes) for longer than a write may wait.
inline const QString kStoreBusyMessage =
    QStringLiteral("LA SINCRONIZACIÓN ESTÁ GUARDANDO DATOS. INTENTA DE NUEVO EN UNOS SEGUNDOS.");

// SQLite's own failure, with its result code. A store that stayed locked
// (SQLITE_BUSY, SQLITE_LOCKED and their extended codes) reads as
// kStoreBusyMessage instead of SQLite's English text, wherever it is shown.
class SqlError : public std::runtime_error
{
public:
    SqlError(int code, const QString &message)
        : std::runtime_error(shownText(code, message).toStdString())
        , m_code(code)
    {}
    int code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6); the low byte of an extended code
    // is its primary code.
    static bool isBusyCode(int code) { return (code & 0xff) == 5 || (code & 0xff) == 6; }
    static QString shownText(int code, const QString &message)
    {
        return isBusyCode(code) ? kStoreBusyMessage : message;
    }

    int m_code;
};

// The message to show a person for any failure raised by the store or a service.
QString errorMessage(const std::exception &error);
