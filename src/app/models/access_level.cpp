/*
 * Holds the fixed list of access-level codes and answers questions about a code by exact
 * comparison. The list and the label tests are separate, so a new code has to be added to both.
 */
#include "models/access_level.h"

const QStringList &AccessLevel::codes()
{
    // Built on the first call and shared by later ones, so callers may keep the reference.
    static const QStringList all = {
        QStringLiteral("LEVEL_1"),   QStringLiteral("LEVEL_1A"),  QStringLiteral("LEVEL_1AA"),
        QStringLiteral("LEVEL_1B"),  QStringLiteral("LEVEL_1BB"), QStringLiteral("LEVEL_2A"),
        QStringLiteral("LEVEL_2AA"),
    };
    return all;
}

QString AccessLevel::label(const QString &code)
{
    if (code == QLatin1String("LEVEL_1"))
        return QStringLiteral("NIVEL 1 · COORDINADOR");
    if (code == QLatin1String("LEVEL_1A"))
        return QStringLiteral("NIVEL 1A · COORDINACIÓN LOGÍSTICA Y ALMACÉN");
    if (code == QLatin1String("LEVEL_1AA"))
        return QStringLiteral("NIVEL 1AA · ALMACENISTA");
    if (code == QLatin1String("LEVEL_1B"))
        return QStringLiteral("NIVEL 1B · COORDINACIÓN HSE");
    if (code == QLatin1String("LEVEL_1BB"))
        return QStringLiteral("NIVEL 1BB · TÉCNICO HSE");
    if (code == QLatin1String("LEVEL_2A"))
        return QStringLiteral("NIVEL 2A · JEFE / LÍDER DE CUADRILLA");
    // Reached by LEVEL_2AA and by every unmatched value: "level_1" ends here too, because the
    // tests respect letter case.
    return QStringLiteral("NIVEL 2AA · OPERATIVO DE MANTENIMIENTO");
}

bool AccessLevel::isLogistics(const QString &code)
{
    return code == QLatin1String("LEVEL_1A") || code == QLatin1String("LEVEL_1AA");
}
