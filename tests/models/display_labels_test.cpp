#include "models/display_labels.h"

#include <gtest/gtest.h>

namespace {

TEST(SpanishStatus, Table)
{
    const QList<std::pair<QVariant, QString>> cases = {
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
        {QStringLiteral("  in_progress  "), QStringLiteral("EN EJECUCIÓN")},
        {QVariant(), QStringLiteral("SIN ESTADO")},
        {QStringLiteral("   "), QStringLiteral("SIN ESTADO")},
        {QStringLiteral(""), QStringLiteral("SIN ESTADO")},
        {QStringLiteral("CHANGE_REQUESTED"), QStringLiteral("CHANGE REQUESTED")},
        {QStringLiteral("en_revisión"), QStringLiteral("EN REVISIÓN")},
        {QVariant::fromValue<qint64>(42), QStringLiteral("42")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishStatus(value), label) << value.toString().toStdString();
}

TEST(SpanishRecordType, Table)
{
    const QList<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("TALK"), QStringLiteral("CHARLA")},
        {QStringLiteral("EXAM"), QStringLiteral("EXAMEN")},
        {QStringLiteral("TRAINING"), QStringLiteral("CAPACITACIÓN")},
        {QStringLiteral("FORMAT"), QStringLiteral("FORMATO")},
        {QStringLiteral("REQUEST"), QStringLiteral("SOLICITUD")},
        {QStringLiteral("DOCUMENT_RETURN"), QStringLiteral("DEVOLUCIÓN DE DOCUMENTO")},
        {QStringLiteral("preoperational "), QStringLiteral("PREOPERACIONAL")},
        {QVariant(), QStringLiteral("REGISTRO")},
        {QStringLiteral(" "), QStringLiteral("REGISTRO")},
        {QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("WORK ORDER HSE")},
        {QStringLiteral("DRAFT"), QStringLiteral("DRAFT")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishRecordType(value), label) << value.toString().toStdString();
}

TEST(SpanishUserRole, Table)
{
    const QList<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("SUPER_ADMIN"), QStringLiteral("SUPER ADMINISTRADOR")},
        {QStringLiteral("SECTION_ADMIN"), QStringLiteral("ADMINISTRADOR DE SECCIONAL")},
        {QStringLiteral("admin_general "), QStringLiteral("ADMINISTRADOR GENERAL")},
        {QStringLiteral("WORKER"), QStringLiteral("TRABAJADOR")},
        {QVariant(), QStringLiteral("SIN CARGO")},
        {QStringLiteral("FIELD_GUEST"), QStringLiteral("FIELD GUEST")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishUserRole(value), label) << value.toString().toStdString();
}

} // namespace
