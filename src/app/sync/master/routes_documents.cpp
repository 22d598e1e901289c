/*
 * Renders a vehicle's week of preoperationals as a PDF attachment, once the body names both a
 * vehicle and a day and a conversion slot is free.
 */
#include "sync/master/service_private.h"

// Documents the master renders (POST /api/v1/preoperationals/vehicle/pdf).

HttpReply LocalSyncServer::Exchange::vehiclePdf(const QByteArray &raw)
{
    const Json body = decodeBody(raw, jsonMembersAllowed(m_head.path));
    if (!body.is_object())
        throw FormatError(kInvalidPreoperational);
    const std::optional<QString> vehicleId = stringMember(body, "vehicleId");
    const std::optional<QString> dayDate = stringMember(body, "dayDate");
    if (!vehicleId || !dayDate)
        throw FormatError(kInvalidPreoperational);
    if (!m_server.conversions.enter())
        throw ReplyFailure{503, kPdfBusy};
    // Declared only after enter() has succeeded, so a request refused with 503 never gives back a
    // slot it did not take, while one whose rendering throws still returns its own.
    const auto leave = qScopeGuard([this] { m_server.conversions.leave(); });
    const QByteArray pdf = m_backend.buildVehiclePreoperationalWeekPdfBytes(*dayDate, *vehicleId,
                                                                            m_server.pdfConverter);
    return reply(200, QByteArrayLiteral("application/pdf"), pdf,
                 {{QByteArrayLiteral("Content-Disposition"),
                   QByteArrayLiteral("attachment; filename=\"preoperacional_vehiculo.pdf\"")}});
}
