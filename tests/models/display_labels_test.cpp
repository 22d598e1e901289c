/*
 * Checks the Spanish labels for status, record type, role, audit action and audience codes. Each
 * table feeds raw codes to one label function and covers known codes, stray spaces or lower case,
 * and a null value, which has a label of its own per function. Outside the audience table, unknown
 * codes are also tried: they come back in capitals with underscores turned into spaces. One test
 * goes further and reads the store sources themselves, collects the audit codes written there and
 * uses that fallback to find codes that have no label.
 */
#include "models/display_labels.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

TEST(SpanishStatus, Table)
{
    // Codes are trimmed and put in capitals before the lookup, so "  in_progress  " finds
    // IN_PROGRESS. CHANGE_REQUESTED has no label and shows as CHANGE REQUESTED. The row
    // en_revisión needs capitals beyond ASCII to give EN REVISIÓN, and a number is shown as its
    // digits.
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
    // Each function has its own set of codes: DRAFT is a status with the label BORRADOR, but as a
    // record type it is unknown and stays DRAFT. Null and blank values both give REGISTRO.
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
        {QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("HSE DE OT")},
        {QStringLiteral("INFORMATION_REQUEST"), QStringLiteral("SOLICITUD DE INFORMACIÓN")},
        {QStringLiteral("EQUIPMENT_REPORT"), QStringLiteral("REPORTE DE EQUIPO")},
        {QStringLiteral("SITE_VISIT"), QStringLiteral("SITE VISIT")},
        {QStringLiteral("DRAFT"), QStringLiteral("DRAFT")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishRecordType(value), label) << value.toString().toStdString();
}

TEST(SpanishUserRole, Table)
{
    // FIELD_GUEST stands for a role the table does not know, which must still show as readable
    // text and not as SIN CARGO.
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

TEST(SpanishAuditAction, Table)
{
    const QList<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("CREATE"), QStringLiteral("CREACIÓN")},
        {QStringLiteral("UPDATE"), QStringLiteral("EDICIÓN")},
        {QStringLiteral("SAVE"), QStringLiteral("GUARDADO")},
        {QStringLiteral(" seed "), QStringLiteral("DATOS INICIALES")},
        {QStringLiteral("STOCK_OUT_ADJUST"), QStringLiteral("AJUSTE DE INVENTARIO")},
        {QVariant(), QStringLiteral("SIN ACCIÓN")},
        {QStringLiteral("NEW_KIND"), QStringLiteral("NEW KIND")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishAuditAction(value), label) << value.toString().toStdString();
}

// Every action code a store writes to the audit has its own Spanish label:
// a code added without one would reach the audit page in English.
TEST(SpanishAuditAction, EveryCodeTheStoresWriteHasALabel)
{
    // Finds the code passed first to audit( or second to recordChange(. For audit(isNew ?
    // QStringLiteral("CREATE") : QStringLiteral("UPDATE")) it captures both branches. The
    // condition before the question mark may be up to 60 characters without a semicolon, which
    // keeps a match from running into a later statement. Codes must consist of capitals and
    // underscores to be found. The re delimiter is needed because the pattern contains a
    // parenthesis followed by a quote, which would end a plain raw string.
    static const QRegularExpression written(QStringLiteral(
        R"re((?:\baudit\(|recordChange\(\s*\w+\s*,)\s*(?:(?!QStringLiteral)[^;]{0,60}?\?\s*)?)re"
        R"re(QStringLiteral\("([A-Z_]+)"\)(?:\s*:\s*QStringLiteral\("([A-Z_]+)"\))?)re"));
    // Captures a code that is the first member of a returned braced value, where no audit call
    // stands next to it.
    static const QRegularExpression decided(
        QStringLiteral(R"re(return \{QStringLiteral\("([A-Z_]+)"\),)re"));
    // A set, because the same code may be written in several places and needs checking once.
    QSet<QString> codes;
    // The sources are read when the test runs, so the source tree must be present. The directory
    // macro must expand to a string literal, as it is joined to the path by literal concatenation.
    QDirIterator files(QStringLiteral(VEKARO_SOURCE_DIR "/src/app/data"), {QStringLiteral("*.cpp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // A file that can't be opened ends the test, since skipping it would leave its codes
        // unchecked.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(file.readAll());
        for (auto it = written.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            codes.insert(match.captured(1));
            // The second group is empty when the call passes a single code and not a choice of
            // two.
            if (!match.captured(2).isEmpty())
                codes.insert(match.captured(2));
        }
        // The second pattern names no audit function and would match similar returns elsewhere, so
        // it is applied to this one file. Renaming the file would silently drop its codes from the
        // check.
        if (file.fileName().endsWith(QLatin1String("admin_review_store.cpp")))
            for (auto it = decided.globalMatch(source); it.hasNext();)
                codes.insert(it.next().captured(1));
    }
    // Guards the scan itself: with a wrong directory or a pattern that no longer fits the calls,
    // the set would be empty and the loop below would pass without checking anything.
    EXPECT_GT(codes.size(), 40);
    // A result equal to the code with spaces for underscores means the fallback was used: an
    // unlabelled NEW_KIND gives NEW KIND and fails. A label spelled exactly like its code would
    // fail too. replace() changes the string in place, hence the copy.
    for (const QString &code : codes)
        EXPECT_NE(spanishAuditAction(code), QString(code).replace(QLatin1Char('_'), QLatin1Char(' ')))
            << code.toStdString();
}

TEST(SpanishAudience, Table)
{
    // The lower case user row shows that audience codes also ignore case.
    const QList<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("BRANCH"), QStringLiteral("TODA LA SUCURSAL")},
        {QStringLiteral("AREA"), QStringLiteral("ÁREA")},
        {QStringLiteral("WORK_ORDER"), QStringLiteral("CUADRILLA / OT")},
        {QStringLiteral("user"), QStringLiteral("TRABAJADOR ESPECÍFICO")},
        {QVariant(), QStringLiteral("SIN DESTINATARIOS")},
    };
    for (const auto &[value, label] : cases)
        EXPECT_EQ(spanishAudience(value), label) << value.toString().toStdString();
}

} // namespace
