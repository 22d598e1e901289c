#pragma once

// Read-only view of one vehicle pre-operational record, and the readers of a
// record's stored answers and findings that the editor shares.

#include "data/hse/hse_store.h"
#include "data/sqlite.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QList>
#include <QString>

#include <utility>

class QPushButton;

// The text shown for an answer: "SÍ" / "NO" / "NO APLICA (N.A.)" on a yes/no
// point of the template, "BUENO (B)" / "REGULAR (R)" / "MALO (M)" /
// "NO APLICA (N.A.)" on its other points, "BUENO" / "NO APLICA" /
// "CON HALLAZGO" on the keys of older records; any other answer unchanged.
QString vehiclePreoperationalAnswerLabel(const QString &key, const QString &answer);

// The label of a checklist key: the template's, else the label of the keys of
// older records ("brakes" -> "FRENOS"), else an empty text.
QString vehiclePreoperationalItemLabel(const QString &key);

// The answers of a record's checks_json in stored order, every member name and
// value read as text (null -> empty, numbers and others as their JSON text).
// NULL, unreadable or non-object JSON reads as no answers.
QList<std::pair<QString, QString>> preopCheckEntries(const Row &record);
// The same answers by key.
PreoperationalChecks preopChecks(const Row &record);
// The findings of a record's findings_json in stored order: only object
// elements of an array count, each member read as text (null -> empty).
// NULL, blank, unreadable or non-array JSON reads as no findings.
QList<PreoperationalFinding> preopFindings(const Row &record);

// "PREOPERACIONAL DE VEHÍCULO": header with plate and chips, date and driver,
// odometers, every answer by section (or the stored answers of an older
// record), findings, the driver's notes, the HSE signature and observations,
// and the warning of a record still open. "CERRAR VISTA" closes it; so does a
// tap outside. `record` is a row of vehicle_preoperationals with driver_name
// and, when known, vehicle_code.
class VehiclePreoperationalViewDialog : public FormDialog
{
    Q_OBJECT
public:
    VehiclePreoperationalViewDialog(QWidget *anchor, const Row &record);

    QPushButton *closeButton() const { return acceptButton(); }
};

// Opens the view of `record` over the window of `anchor` without blocking; the
// dialog deletes itself once closed.
void showVehiclePreoperationalViewDialog(QWidget *anchor, const Row &record);
