/*
 * Builds a view-only dialog from one stored pre-operational record: header, odometers, checklist,
 * findings, notes, HSE signature and notes, and a warning while the record is open. Small helpers
 * turn columns and JSON members into display text; a JSON column that cannot be read gives an
 * empty list instead of an error. Checklist and findings go through the preop readers, then
 * through two label functions that turn stored keys and answer codes into Spanish text. Those
 * functions know two vocabularies, the template's and the older one, and the constructor picks the
 * checklist layout to match. The widgets are filled during construction and nothing is written
 * back to the record.
 */
#include "screens/hse/vehicle_preoperational_view_dialog.h"
#include "models/display_format.h"

#include "base/bounded_json.h"
#include "models/vehicle_preoperational_template.h"
#include "widgets/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Json = nlohmann::ordered_json;

const QString kTitle = QStringLiteral("PREOPERACIONAL DE VEHÍCULO");
const QString kOpenWarning = QStringLiteral(
    "ESTE PREOPERACIONAL AÚN ESTÁ ABIERTO. HSE SOLO PUEDE VISUALIZARLO HASTA QUE EL CREADOR LO "
    "CIERRE.");
const QString kDash = QStringLiteral("—");
const QColor kAmber{0xB8, 0x7A, 0x25};
const QColor kBand{0xE8, 0xF0, 0xF6};

// Labels of the answer keys that records filed before the template used.
const QHash<QString, QString> &olderItemLabels()
{
    // Built on the first call and then shared, so callers may keep the returned reference.
    static const QHash<QString, QString> labels{
        {QStringLiteral("documents"), QStringLiteral("DOCUMENTOS DEL VEHÍCULO")},
        {QStringLiteral("brakes"), QStringLiteral("FRENOS")},
        {QStringLiteral("steering"), QStringLiteral("DIRECCIÓN")},
        {QStringLiteral("tires"), QStringLiteral("LLANTAS Y REPUESTO")},
        {QStringLiteral("lights"), QStringLiteral("LUCES Y SEÑALIZACIÓN")},
        {QStringLiteral("seat_belts"), QStringLiteral("CINTURONES Y ESPEJOS")},
        {QStringLiteral("fluids"), QStringLiteral("NIVELES Y FUGAS")},
        {QStringLiteral("emergency_kit"), QStringLiteral("EXTINTOR Y EQUIPO DE CARRETERA")},
    };
    return labels;
}

// A stored JSON column, or a discarded value when it is NULL, not text or unreadable.
Json readColumn(const Row &record, const QString &column)
{
    // Held in a local because the parser gets a pointer and a length into these bytes; they must
    // stay alive until the call returns.
    const QByteArray text = record.text(column).trimmed().toUtf8();
    // A blank column takes the same path as unreadable JSON. Callers test is_object() or
    // is_array(), and both are false for a discarded value.
    if (text.isEmpty())
        return Json(Json::value_t::discarded);
    return parseBoundedJsonOrDiscarded({text.constData(), size_t(text.size())});
}

// A JSON member as text: strings as they are, null as empty, anything else as its JSON text.
QString memberText(const Json &value)
{
    // Strings are taken directly because dump() would keep the JSON quotes: the string OK would
    // come out as "OK" with its quotes and match no answer code. A number 3 gives 3 and a boolean
    // gives true or false.
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

// A missing member and a null one both come back as an empty string, so callers cannot tell them
// apart.
QString memberOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? QString() : memberText(*it);
}

// A column's value as plain text: numbers without exponent or trailing ".0".
QString plainValue(const Row &record, const QString &column)
{
    const QVariant value = record.value(column);
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        // Fixed notation with six decimals, then the padding is cut: 1200.0 becomes 1200.000000,
        // then 1200. and finally 1200, while 12.5 stays 12.5. Decimals beyond the sixth are
        // rounded away.
        QString text = QString::number(number, 'f', 6);
        // Stops at the decimal point, which is not a zero, so the zeros of the whole part survive:
        // 1200 does not shrink to 12. A stored 0 ends as 0, not as empty text, and so still counts
        // as a value for the caller.
        while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0'))))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    }
    return value.toString().trimmed();
}

QString orDash(const QString &text)
{
    // Text made only of spaces counts as missing too.
    return text.trimmed().isEmpty() ? kDash : text.trimmed();
}

QLabel *label(const QString &content, const QString &objectName, bool bold = false,
              const QString &role = QString())
{
    QLabel *l = ui::text(content, role, objectName);
    // Records hold text typed by users. QLabel guesses the format by default and would render
    // anything that looks like markup; plain text shows it literally and keeps line breaks.
    l->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont font = l->font();
        font.setBold(true);
        l->setFont(font);
    }
    return l;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("viewDivider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is painted in the foreground colour, so the style sheet sets color and
    // not background.
    line->setStyleSheet(QStringLiteral("color: %1;").arg(theme::outlineLight.name()));
    return line;
}

// One answer: the point on the left, its answer in bold on the right.
QWidget *answerRow(const QString &left, const QString &answer)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("answerRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    // The stretch gives the item text all the spare width, while the answer stays between 110 and
    // 150 pixels, so answers line up in a column from row to row.
    layout->addWidget(label(left, QStringLiteral("answerItem")), 1);
    QLabel *value = label(answer, QStringLiteral("answerValue"), true);
    value->setMinimumWidth(110);
    value->setMaximumWidth(150);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(value);
    return row;
}

QLabel *sectionBand(const QString &title)
{
    QLabel *band = label(title, QStringLiteral("sectionTitle"), true);
    band->setAutoFillBackground(true);
    band->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 6px 8px; }")
                            .arg(kBand.name()));
    return band;
}

bool isOpen(const Row &record)
{
    // Any other status, an empty one included, is shown as closed.
    return record.text(QStringLiteral("status")).trimmed() == QLatin1String("OPEN");
}

} // namespace

// Looks in the template first and then among the older keys. An unknown key gives an empty string,
// and callers then show the key itself.
QString vehiclePreoperationalItemLabel(const QString &key)
{
    if (const VehiclePreoperationalItem *item = vehiclePreoperationalItemsByKey().find(key))
        return item->label;
    return olderItemLabels().value(key);
}

// The key decides which set of codes applies, because NA exists in both with different wording: NO
// APLICA (N.A.) for a template item, NO APLICA for any other key. A code outside the chosen set is
// returned unchanged, so the stored answer stays visible.
QString vehiclePreoperationalAnswerLabel(const QString &key, const QString &answer)
{
    if (const VehiclePreoperationalItem *item = vehiclePreoperationalItemsByKey().find(key)) {
        if (answer == QLatin1String("NA"))
            return QStringLiteral("NO APLICA (N.A.)");
        // A yes/no item knows SI and NO, a graded one B, R and M. The sets do not mix: B on a
        // yes/no item falls through and is shown as B.
        if (item->yesNo) {
            if (answer == QLatin1String("SI"))
                return QStringLiteral("SÍ");
            if (answer == QLatin1String("NO"))
                return QStringLiteral("NO");
        } else {
            if (answer == QLatin1String("B"))
                return QStringLiteral("BUENO (B)");
            if (answer == QLatin1String("R"))
                return QStringLiteral("REGULAR (R)");
            if (answer == QLatin1String("M"))
                return QStringLiteral("MALO (M)");
        }
        return answer;
    }
    if (answer == QLatin1String("OK"))
        return QStringLiteral("BUENO");
    if (answer == QLatin1String("NA"))
        return QStringLiteral("NO APLICA");
    if (answer == QLatin1String("ISSUE"))
        return QStringLiteral("CON HALLAZGO");
    return answer;
}

// Returns a list of pairs to keep the order in which the answers were stored, which ordered_json
// preserves; the older checklist is drawn in that order. Anything but a JSON object gives an empty
// list.
QList<std::pair<QString, QString>> preopCheckEntries(const Row &record)
{
    QList<std::pair<QString, QString>> entries;
    const Json checks = readColumn(record, QStringLiteral("checks_json"));
    if (!checks.is_object())
        return entries;
    for (auto it = checks.begin(); it != checks.end(); ++it)
        entries.append({QString::fromStdString(it.key()), memberText(it.value())});
    return entries;
}

// The same answers keyed by item, for lookup instead of display order.
PreoperationalChecks preopChecks(const Row &record)
{
    PreoperationalChecks checks;
    for (const auto &[key, answer] : preopCheckEntries(record))
        checks.insert(key, answer);
    return checks;
}

QList<PreoperationalFinding> preopFindings(const Row &record)
{
    QList<PreoperationalFinding> findings;
    const Json list = readColumn(record, QStringLiteral("findings_json"));
    if (!list.is_array())
        return findings;
    for (const Json &element : list) {
        // One malformed element is skipped without losing the other findings. Members missing from
        // a valid element become empty strings.
        if (!element.is_object())
            continue;
        findings.append({memberOf(element, "item"), memberOf(element, "observation"),
                         memberOf(element, "action"), memberOf(element, "responsible")});
    }
    return findings;
}

// Adds the blocks from top to bottom in the order they appear on screen, so moving an addWidget
// call moves its block.
VehiclePreoperationalViewDialog::VehiclePreoperationalViewDialog(QWidget *anchor, const Row &record)
    : FormDialog(anchor, kTitle, 650, QStringLiteral("CERRAR VISTA"),
                 QStringLiteral("vehiclePreoperationalViewDialog"))
{
    cancelButton()->hide();
    // There is nothing to validate or save, so accepting succeeds unconditionally.
    onAccept = [] { return true; };

    // Header: plate and chips.
    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    // Falls back from vehicle_code to vehicle_label and then to a fixed text, so the header is
    // never blank.
    QString plate = record.text(QStringLiteral("vehicle_code")).trimmed();
    if (plate.isEmpty())
        plate = record.text(QStringLiteral("vehicle_label")).trimmed();
    if (plate.isEmpty())
        plate = QStringLiteral("SIN PLACA");
    QLabel *plateLabel = label(plate, QStringLiteral("viewPlate"), true, QStringLiteral("title"));
    headerRow->addWidget(plateLabel, 1);
    const bool open = isOpen(record);
    headerRow->addWidget(ui::chip(open ? QStringLiteral("ABIERTO") : QStringLiteral("CERRADO"),
                                     QStringLiteral("viewStateChip")));
    // Any text in the signature column counts as signed; its JSON is not parsed. The same flag
    // controls this chip and the signature line further down.
    const bool signedByHse = !record.text(QStringLiteral("hse_signature_json")).trimmed().isEmpty();
    if (signedByHse)
        headerRow->addWidget(ui::chip(QStringLiteral("FIRMADO HSE"), QStringLiteral("viewHseChip")));
    addWidget(header);

    addWidget(label(QStringLiteral("FECHA: ") + display_format::dayText(record.text(QStringLiteral("day_date"))) +
                        QStringLiteral(" · CONDUCTOR: ") +
                        orDash(record.text(QStringLiteral("driver_name"))),
                    QStringLiteral("viewDateLine")));
    // Prefers odometer_final, then odometer, then PENDIENTE. With an initial value of 1200.0 and
    // both others null, the line reads KM INICIAL: 1200 · KM FINAL: PENDIENTE.
    QString finalKm = plainValue(record, QStringLiteral("odometer_final"));
    if (finalKm.isEmpty())
        finalKm = plainValue(record, QStringLiteral("odometer"));
    if (finalKm.isEmpty())
        finalKm = QStringLiteral("PENDIENTE");
    addWidget(label(QStringLiteral("KM INICIAL: ") +
                        orDash(plainValue(record, QStringLiteral("odometer_initial"))) +
                        QStringLiteral(" · KM FINAL: ") + finalKm,
                    QStringLiteral("viewOdometerLine")));

    // Checklist.
    addWidget(divider());
    const QList<std::pair<QString, QString>> entries = preopCheckEntries(record);
    const VehiclePreoperationalItemIndex &template_ = vehiclePreoperationalItemsByKey();
    // The template layout is chosen by the template code or, when that does not match, by a single
    // answer key that belongs to the template.
    bool templateForm =
        record.text(QStringLiteral("template_code")).trimmed() == kVehiclePreoperationalTemplateCode;
    for (const auto &entry : entries)
        templateForm = templateForm || template_.contains(entry.first);
    if (templateForm) {
        // Indexed by key because the rows below follow the template's order, not the stored one.
        QHash<QString, QString> answers;
        for (const auto &[key, answer] : entries)
            answers.insert(key, answer);
        for (const VehiclePreoperationalSectionDefinition &section : vehiclePreoperationalSections()) {
            addWidget(sectionBand(section.title));
            for (const VehiclePreoperationalItem &item : section.items) {
                // Each template item gets a row even without an answer; the dash marks it as
                // unanswered, unlike an explicit NA.
                const auto it = answers.constFind(item.key);
                addWidget(answerRow(item.key + QStringLiteral(" · ") + item.label,
                                    it == answers.cend()
                                        ? kDash
                                        : vehiclePreoperationalAnswerLabel(item.key, *it)));
            }
            auto *gap = new QWidget;
            gap->setFixedHeight(6);
            addWidget(gap);
        }
    } else {
        // Without a template to follow, only the stored answers are listed, in stored order; a
        // record with no answers shows no rows.
        for (const auto &[key, answer] : entries) {
            const QString itemLabel = vehiclePreoperationalItemLabel(key);
            addWidget(answerRow(itemLabel.isEmpty() ? key : itemLabel,
                                vehiclePreoperationalAnswerLabel(key, answer)));
        }
    }

    // Findings.
    const QList<PreoperationalFinding> findings = preopFindings(record);
    if (!findings.isEmpty()) {
        addWidget(divider());
        addWidget(label(QStringLiteral("HALLAZGOS / NOVEDADES"), QStringLiteral("findingsHeading"),
                        true));
        for (const PreoperationalFinding &finding : findings) {
            QFrame *card = ui::card(QStringLiteral("findingCard"));
            auto *column = new QVBoxLayout(card);
            // An item key found in neither vocabulary stands in for its own label.
            QString itemLabel = vehiclePreoperationalItemLabel(finding.item);
            if (itemLabel.isEmpty())
                itemLabel = finding.item;
            column->addWidget(label(finding.item + QStringLiteral(" · ") + itemLabel,
                                    QStringLiteral("findingItem"), true));
            column->addWidget(label(finding.observation, QStringLiteral("findingObservation")));
            // One filled field is enough to show the line, and the other becomes a dash: an action
            // of REVISAR with nobody named gives ACCIÓN: REVISAR · RESPONSABLE: —.
            if (!finding.action.isEmpty() || !finding.responsible.isEmpty())
                column->addWidget(label(QStringLiteral("ACCIÓN: ") + orDash(finding.action) +
                                            QStringLiteral(" · RESPONSABLE: ") +
                                            orDash(finding.responsible),
                                        QStringLiteral("findingAction"), false,
                                        QStringLiteral("muted")));
            addWidget(card);
        }
    }

    // Driver's notes and HSE review.
    addWidget(divider());
    const QString notes = record.text(QStringLiteral("notes")).trimmed();
    addWidget(label(QStringLiteral("OBSERVACIONES / NOVEDADES DEL RECORRIDO: ") +
                        (notes.isEmpty() ? QStringLiteral("SIN OBSERVACIONES.") : notes),
                    QStringLiteral("viewNotes")));
    if (signedByHse) {
        QString name = record.text(QStringLiteral("hse_signed_name")).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("REGISTRADA");
        addWidget(label(QStringLiteral("FIRMA HSE: ") + name + QStringLiteral(" · ") +
                            record.text(QStringLiteral("hse_signed_role")).trimmed(),
                        QStringLiteral("viewHseSignature"), true));
    }
    const Json hseNotes = readColumn(record, QStringLiteral("hse_notes_json"));
    // The heading appears only with a non-empty array, so a blank or unreadable column leaves no
    // empty block.
    if (hseNotes.is_array() && !hseNotes.empty()) {
        addWidget(divider());
        addWidget(label(QStringLiteral("OBSERVACIONES HSE"), QStringLiteral("hseNotesHeading"), true));
        for (const Json &note : hseNotes) {
            if (!note.is_object())
                continue;
            QString author = memberOf(note, "author_name").trimmed();
            if (author.isEmpty())
                author = QStringLiteral("HSE");
            // Only the exact code WAREHOUSE maps to ALMACÉN; a missing or different recipient is
            // shown as LÍDER.
            const QString recipient = memberOf(note, "recipient") == QLatin1String("WAREHOUSE")
                                          ? QStringLiteral("ALMACÉN")
                                          : QStringLiteral("LÍDER");
            addWidget(label(author + QStringLiteral(" → ") + recipient + QLatin1Char('\n') +
                                memberOf(note, "message"),
                            QStringLiteral("hseNote")));
        }
    }
    if (open) {
        QLabel *warning = label(kOpenWarning, QStringLiteral("viewOpenWarning"), true);
        // The amber is set in the palette and in the style sheet. In Qt a style sheet colour wins
        // over the palette, so change both together.
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, kAmber);
        warning->setPalette(palette);
        warning->setStyleSheet(QStringLiteral("color: %1;").arg(kAmber.name()));
        addWidget(warning);
    }
}

// The row is read only while the dialog is built, so later changes to the record show up when it
// is opened again.
void showVehiclePreoperationalViewDialog(QWidget *anchor, const Row &record)
{
    openDialog(new VehiclePreoperationalViewDialog(anchor, record), {});
}
