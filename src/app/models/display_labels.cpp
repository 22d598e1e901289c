/*
 * Translates codes kept in the data into the Spanish labels shown to people. Each public function
 * owns one table for one kind of code and hands it, with the value, to a shared lookup. That
 * lookup first normalises the code, then returns the table's label or, for a code it does not
 * know, the code itself in readable form. No input is reported as an error, so a code missing from
 * a table shows up on screen untranslated.
 */
#include "models/display_labels.h"

#include <QHash>

namespace {

// Brings a value to the form the table keys have, so " in_progress " finds IN_PROGRESS and reads
// "EN EJECUCIÓN". Table keys must therefore be upper case without outer blanks; a key written
// otherwise would not be found.
QString codeOf(const QVariant &value)
{
    // A missing value becomes the empty code, which the tables list with a label of their own,
    // such as "SIN ESTADO". A text of blanks ends up there too, through the trimming below.
    if (!value.isValid() || value.isNull())
        return QStringLiteral("");
    return value.toString().trimmed().toUpper();
}

// Shared by all five translations, so a change to the fallback or to the matching changes every
// kind of label at once.
QString labelFrom(const QHash<QString, QString> &table, const QVariant &value)
{
    const QString code = codeOf(value);
    // One search gives both the answer and whether there was one, so an unknown code is told apart
    // from a code with a label.
    const auto found = table.constFind(code);
    if (found != table.constEnd())
        return found.value();
    // The code is constant and replace() edits in place, hence the copy. An unlisted "on_hold"
    // reads "ON HOLD", and a text already in Spanish, such as "BORRADOR", comes back as it is.
    return QString(code).replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

// One wording serves each code whatever the status belongs to: ASSIGNED, CLOSED and PUBLISHED read
// in the feminine, APPROVED and CANCELLED in the masculine. Rewording an entry for one screen
// changes it for all callers.
QString spanishStatus(const QVariant &value)
{
    // Built on the first call and only read afterwards; C++ guarantees that the initialisation
    // runs once even when threads arrive together. The order of entries has no effect, but a code
    // listed twice would keep just one of its labels.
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

// The same code can have another meaning elsewhere, so the function must match the column: an
// empty code is "REGISTRO" here but "SIN ESTADO" as a status.
QString spanishRecordType(const QVariant &value)
{
    // A new record type needs an entry here to be translated; until then WORK_PERMIT, for example,
    // would read "WORK PERMIT".
    static const QHash<QString, QString> table = {
        {QStringLiteral("TALK"), QStringLiteral("CHARLA")},
        {QStringLiteral("EXAM"), QStringLiteral("EXAMEN")},
        {QStringLiteral("TRAINING"), QStringLiteral("CAPACITACIÓN")},
        {QStringLiteral("FORMAT"), QStringLiteral("FORMATO")},
        {QStringLiteral("REQUEST"), QStringLiteral("SOLICITUD")},
        {QStringLiteral("DOCUMENT_RETURN"), QStringLiteral("DEVOLUCIÓN DE DOCUMENTO")},
        {QStringLiteral("PREOPERATIONAL"), QStringLiteral("PREOPERACIONAL")},
        {QStringLiteral("WORK_ORDER_HSE"), QStringLiteral("HSE DE OT")},
        {QStringLiteral("INFORMATION_REQUEST"), QStringLiteral("SOLICITUD DE INFORMACIÓN")},
        {QStringLiteral("EQUIPMENT_REPORT"), QStringLiteral("REPORTE DE EQUIPO")},
        {QStringLiteral(""), QStringLiteral("REGISTRO")},
    };
    return labelFrom(table, value);
}

// Gives only the wording of a role. An unlisted role still gets a text, so a label coming back
// does not show that the role exists.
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

// Actions are named as nouns and statuses as states, under different codes: APPROVE reads
// "APROBACIÓN" here, while APPROVED belongs to spanishStatus() and would come back from this table
// untranslated.
QString spanishAuditAction(const QVariant &value)
{
    // Codes are matched whole, not by their parts: ASSIGN_VEHICLE needs its own entry although
    // ASSIGN has one, and without it would read "ASSIGN VEHICLE". The same holds for HSE_SIGN
    // beside SIGN.
    static const QHash<QString, QString> table = {
        {QStringLiteral("CREATE"), QStringLiteral("CREACIÓN")},
        {QStringLiteral("UPDATE"), QStringLiteral("EDICIÓN")},
        {QStringLiteral("SAVE"), QStringLiteral("GUARDADO")},
        {QStringLiteral("DELETE"), QStringLiteral("ELIMINACIÓN")},
        {QStringLiteral("SEED"), QStringLiteral("DATOS INICIALES")},
        {QStringLiteral("ADD"), QStringLiteral("INGRESO")},
        {QStringLiteral("REMOVE"), QStringLiteral("RETIRO")},
        {QStringLiteral("REPLACE"), QStringLiteral("REEMPLAZO")},
        {QStringLiteral("TRANSFER"), QStringLiteral("TRASLADO")},
        {QStringLiteral("ASSIGN"), QStringLiteral("ASIGNACIÓN")},
        {QStringLiteral("UNASSIGN"), QStringLiteral("DESASIGNACIÓN")},
        {QStringLiteral("ASSIGN_VEHICLE"), QStringLiteral("ASIGNACIÓN DE VEHÍCULO")},
        {QStringLiteral("UNASSIGN_VEHICLE"), QStringLiteral("RETIRO DE VEHÍCULO")},
        {QStringLiteral("REASSIGN_VEHICLE_OUT"), QStringLiteral("REASIGNACIÓN DE VEHÍCULO")},
        {QStringLiteral("VEHICLE_TO_MAINTENANCE"), QStringLiteral("VEHÍCULO A MANTENIMIENTO")},
        {QStringLiteral("VEHICLE_FROM_MAINTENANCE"), QStringLiteral("VEHÍCULO DE MANTENIMIENTO")},
        {QStringLiteral("EQUIPMENT_TO_MAINTENANCE"), QStringLiteral("EQUIPO A MANTENIMIENTO")},
        {QStringLiteral("EQUIPMENT_FROM_MAINTENANCE"), QStringLiteral("EQUIPO DE MANTENIMIENTO")},
        {QStringLiteral("EQUIPMENT_RECEIPT"), QStringLiteral("RECEPCIÓN DE EQUIPO")},
        {QStringLiteral("UPLOAD"), QStringLiteral("CARGA")},
        {QStringLiteral("REQUEST"), QStringLiteral("SOLICITUD")},
        {QStringLiteral("REQUEST_DELETE_WITH_RETURN"), QStringLiteral("SOLICITUD DE BORRADO CON DEVOLUCIÓN")},
        {QStringLiteral("DELETE_AFTER_FULL_RETURN"), QStringLiteral("BORRADO TRAS DEVOLUCIÓN")},
        {QStringLiteral("CLOSE"), QStringLiteral("CIERRE")},
        {QStringLiteral("ARCHIVE"), QStringLiteral("ARCHIVO")},
        {QStringLiteral("SUBMIT"), QStringLiteral("ENVÍO A APROBACIÓN")},
        {QStringLiteral("APPROVE"), QStringLiteral("APROBACIÓN")},
        {QStringLiteral("RETURN"), QStringLiteral("DEVOLUCIÓN")},
        {QStringLiteral("DISPATCH"), QStringLiteral("DESPACHO")},
        {QStringLiteral("COMMENT"), QStringLiteral("COMENTARIO")},
        {QStringLiteral("STOCK_IN"), QStringLiteral("ENTRADA DE INVENTARIO")},
        {QStringLiteral("STOCK_OUT_ADJUST"), QStringLiteral("AJUSTE DE INVENTARIO")},
        {QStringLiteral("START"), QStringLiteral("INICIO")},
        {QStringLiteral("PROGRESS"), QStringLiteral("AVANCE")},
        {QStringLiteral("FINISH"), QStringLiteral("FINALIZACIÓN")},
        {QStringLiteral("PREPARE"), QStringLiteral("PREPARACIÓN")},
        {QStringLiteral("RELEASE"), QStringLiteral("LIBERACIÓN")},
        {QStringLiteral("RETIRE"), QStringLiteral("RETIRO DE SERVICIO")},
        {QStringLiteral("SIGN"), QStringLiteral("FIRMA")},
        {QStringLiteral("HSE_SIGN"), QStringLiteral("FIRMA HSE")},
        {QStringLiteral("OBSERVATION"), QStringLiteral("OBSERVACIÓN")},
        {QStringLiteral("HSE_OBSERVATION"), QStringLiteral("OBSERVACIÓN HSE")},
        {QStringLiteral("ATTEND"), QStringLiteral("ATENCIÓN")},
        {QStringLiteral("COPY"), QStringLiteral("COPIA")},
        {QStringLiteral("CLEAR_DRAFT"), QStringLiteral("BORRADOR DESCARTADO")},
        {QStringLiteral("CHANGE_LEADER"), QStringLiteral("CAMBIO DE LÍDER")},
        {QStringLiteral("EXTRAORDINARY_PROGRAM"), QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA")},
        {QStringLiteral("UNPROGRAM_CREW"), QStringLiteral("CUADRILLA DESPROGRAMADA")},
        {QStringLiteral("ASSOCIATE_PREOPERATIONAL"), QStringLiteral("PREOPERACIONAL ASOCIADO")},
        {QStringLiteral("REMOVE_PREOPERATIONAL"), QStringLiteral("PREOPERACIONAL RETIRADO")},
        {QStringLiteral("PASSWORD_RESET"), QStringLiteral("RESTABLECIMIENTO DE CONTRASEÑA")},
        {QStringLiteral("PASSWORD_CHANGE"), QStringLiteral("CAMBIO DE CONTRASEÑA")},
        {QStringLiteral(""), QStringLiteral("SIN ACCIÓN")},
    };
    return labelFrom(table, value);
}

// Names the kind of recipient, not the recipient: USER gives "TRABAJADOR ESPECÍFICO" without
// saying which one, so a caller that needs the name must add it.
QString spanishAudience(const QVariant &value)
{
    // WORK_ORDER covers a crew and its work order under one label. WORKER is not a code of this
    // table; it belongs to spanishUserRole().
    static const QHash<QString, QString> table = {
        {QStringLiteral("BRANCH"), QStringLiteral("TODA LA SUCURSAL")},
        {QStringLiteral("AREA"), QStringLiteral("ÁREA")},
        {QStringLiteral("WORK_ORDER"), QStringLiteral("CUADRILLA / OT")},
        {QStringLiteral("USER"), QStringLiteral("TRABAJADOR ESPECÍFICO")},
        {QStringLiteral(""), QStringLiteral("SIN DESTINATARIOS")},
    };
    return labelFrom(table, value);
}
