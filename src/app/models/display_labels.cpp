#include "models/display_labels.h"

#include <QHash>

namespace {

QString codeOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("");
    return value.toString().trimmed().toUpper();
}

QString labelFrom(const QHash<QString, QString> &table, const QVariant &value)
{
    const QString code = codeOf(value);
    const auto found = table.constFind(code);
    if (found != table.constEnd())
        return found.value();
    return QString(code).replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

QString spanishStatus(const QVariant &value)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("DRAFT"), QStringLiteral("BORRADOR")},
        {QStringLiteral("PENDING"), QStringLiteral("PENDIENTE")},
        {QStringLiteral("PENDING_ASSIGNMENT"), QStringLiteral("PENDIENTE DE PROGRAMACIÓN")},
        {QStringLiteral("PENDING_APPROVAL"), QStringLiteral("PENDIENTE DE APROBACIÓN")},
        {QStringLiteral("SUBMITTED"), QStringLiteral("ENVIADO A APROBACIÓN")},
        {QStringLiteral("APPROVED"), QStringLiteral("APROBADO")},
        {QStringLiteral("RETURNED"), QStringLiteral("DEVUELTO")},
        {QStringLiteral("REJECTED"), QStringLiteral("RECHAZADO")},
        {QStringLiteral("REQUESTED"), QStringLiteral("SOLICITADO")},
        {QStringLiteral("IN_REVIEW"), QStringLiteral("EN REVISIÓN")},
        {QStringLiteral("PARTIAL"), QStringLiteral("DESPACHO PARCIAL")},
        {QStringLiteral("COMPLETED"), QStringLiteral("COMPLETADO")},
        {QStringLiteral("CANCELLED"), QStringLiteral("CANCELADO")},
        {QStringLiteral("AVAILABLE"), QStringLiteral("DISPONIBLE")},
        {QStringLiteral("UNAVAILABLE"), QStringLiteral("NO DISPONIBLE")},
        {QStringLiteral("REPAIR"), QStringLiteral("EN REPARACIÓN")},
        {QStringLiteral("OUT_OF_SERVICE"), QStringLiteral("FUERA DE SERVICIO")},
        {QStringLiteral("ASSIGNED"), QStringLiteral("ASIGNADA")},
        {QStringLiteral("IN_PROGRESS"), QStringLiteral("EN EJECUCIÓN")},
        {QStringLiteral("STANDBY"), QStringLiteral("EN ESPERA")},
        {QStringLiteral("PAUSED"), QStringLiteral("EN PAUSA")},
        {QStringLiteral("FIELD_FINISHED"), QStringLiteral("TERMINADA EN CAMPO")},
        {QStringLiteral("PENDING_DOCUMENT_CLOSURE"),
         QStringLiteral("PENDIENTE DE CIERRE DOCUMENTAL")},
        {QStringLiteral("CLOSED"), QStringLiteral("CERRADA")},
        {QStringLiteral("PUBLISHED"), QStringLiteral("PUBLICADA")},
        {QStringLiteral("SYNCED"), QStringLiteral("SINCRONIZADO")},
        {QStringLiteral("STARTED"), QStringLiteral("INICIADO")},
        {QStringLiteral("STOPPED"), QStringLiteral("DETENIDO")},
        {QStringLiteral("ERROR"), QStringLiteral("ERROR")},
        {QStringLiteral("OK"), QStringLiteral("CORRECTO")},
        {QStringLiteral(""), QStringLiteral("SIN ESTADO")},
    };
    return labelFrom(table, value);
}

QString spanishRecordType(const QVariant &value)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("TALK"), QStringLiteral("CHARLA")},
        {QStringLiteral("EXAM"), QStringLiteral("EXAMEN")},
        {QStringLiteral("TRAINING"), QStringLiteral("CAPACITACIÓN")},
        {QStringLiteral("FORMAT"), QStringLiteral("FORMATO")},
        {QStringLiteral("REQUEST"), QStringLiteral("SOLICITUD")},
        {QStringLiteral("DOCUMENT_RETURN"), QStringLiteral("DEVOLUCIÓN DE DOCUMENTO")},
        {QStringLiteral("PREOPERATIONAL"), QStringLiteral("PREOPERACIONAL")},
        {QStringLiteral(""), QStringLiteral("REGISTRO")},
    };
    return labelFrom(table, value);
}

QString spanishUserRole(const QVariant &value)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("SUPER_ADMIN"), QStringLiteral("SUPER ADMINISTRADOR")},
        {QStringLiteral("SECTION_ADMIN"), QStringLiteral("ADMINISTRADOR DE SECCIONAL")},
        {QStringLiteral("ADMIN_GENERAL"), QStringLiteral("ADMINISTRADOR GENERAL")},
        {QStringLiteral("WORKER"), QStringLiteral("TRABAJADOR")},
        {QStringLiteral(""), QStringLiteral("SIN CARGO")},
    };
    return labelFrom(table, value);
}
