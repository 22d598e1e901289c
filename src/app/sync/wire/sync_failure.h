#pragma once

#include <QString>

#include <exception>

// The text form of a failure that crosses the sync protocol: a prefix naming
// its kind, then its message. The master answers it in {"ok": false, "error":
// text}; the client stores it in the sync history and reads it back.
namespace syncfailure {

inline const QString kRulePrefix = QStringLiteral("Error de regla: ");
inline const QString kFormatPrefix = QStringLiteral("Error de formato: ");
inline const QString kHttpPrefix = QStringLiteral("Error HTTP: ");
inline const QString kDatabasePrefix = QStringLiteral("Error de base de datos: ");
inline const QString kArgumentPrefix = QStringLiteral("Dato no válido: ");
inline const QString kTypePrefix = QStringLiteral("Error de tipo: ");
inline const QString kGeneralPrefix = QStringLiteral("Error: ");

// Prefix and message of any failure raised by the store or a service. Absolute
// file-system paths in the message are replaced by "[ruta]" so that no reply
// tells a peer where the node keeps its files.
QString textForm(const std::exception &failure);

// The message with every absolute path (the data folder first, then anything
// that looks like "/a/b" or "C:\a" after a blank) replaced by "[ruta]".
QString withoutPaths(const QString &message);

} // namespace syncfailure
