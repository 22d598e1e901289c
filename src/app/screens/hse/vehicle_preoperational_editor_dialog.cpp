/*
 * Collects and checks the checklist of a vehicle record, and hands the input to a callback without
 * storing it. The dialog's constructor decides from the given record whether it is edited as a
 * closed one, lays out the fields and fills them from that record. Accepting runs check(), which
 * names the first failure; result() runs the same check before it gathers the values, so an
 * invalid form never yields a result. Each finding card holds its own inputs and asks the dialog
 * by signal to be removed, while the dialog keeps the list of cards that both check() and result()
 * walk.
 */
#include "screens/hse/vehicle_preoperational_editor_dialog.h"

#include "models/vehicle_preoperational_template.h"
#include "screens/hse/preoperational_content.h"
#include "screens/hse/vehicle_preoperational_view_dialog.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/icons.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The answer codes of a checklist point, in the order offered.
const QStringList &answerCodes(bool yesNo)
{
    // Both lists are built once and returned by reference, so a caller can loop over them without
    // a copy. NA belongs to both sets, while a grade such as B is no valid answer for a yes/no
    // point.
    static const QStringList yesNoCodes{QStringLiteral("SI"), QStringLiteral("NO"), QStringLiteral("NA")};
    static const QStringList gradeCodes{QStringLiteral("B"), QStringLiteral("R"), QStringLiteral("M"),
                                        QStringLiteral("NA")};
    return yesNo ? yesNoCodes : gradeCodes;
}

// A multi-line upper-case input from `minLines` to `maxLines` lines high.
QPlainTextEdit *textArea(const QString &text, int minLines, int maxLines, const QString &objectName)
{
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(objectName);
    applyUpperCase(edit);
    edit->setPlainText(text);
    // The height limits come from the font's line spacing plus a fixed 14 pixels. With a spacing
    // of 16, a field of 1 to 3 lines may be 30 to 62 pixels high; longer text scrolls inside it.
    const int line = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(minLines * line + 14);
    edit->setMaximumHeight(maxLines * line + 14);
    return edit;
}

QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                             .arg(theme::muted.name()));
    return label;
}

QLineEdit *kilometreField(const QString &text, const QString &objectName)
{
    auto *field = new UpperCaseLineEdit(text);
    field->setObjectName(objectName);
    // The hint only suggests a keyboard to input methods and rejects nothing, so letters can still
    // end up in the field. That is why check() parses the text again.
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return field;
}

int anchorScreenWidth(QWidget *anchor)
{
    // A visible window counts before the screen, because the dialog has to fit the window it opens
    // over. The screen serves when there is no anchor or its window is hidden, and 1280 when there
    // is no screen either.
    if (anchor && anchor->window()->isVisible())
        return anchor->window()->width();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().width();
    return 1280;
}

} // namespace

// --- FindingEditor -----------------------------------------------------------------

FindingEditor::FindingEditor(const PreoperationalFinding &finding, QWidget *parent)
    : QFrame(parent)
    , m_item(new QComboBox)
    , m_observation(textArea(finding.observation, 1, 3, QStringLiteral("findingObservation")))
    , m_action(textArea(finding.action, 1, 3, QStringLiteral("findingAction")))
    , m_responsible(new UpperCaseLineEdit(finding.responsible))
    , m_remove(new QPushButton)
{
    setObjectName(QStringLiteral("findingCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The selector carries the object name because labels and text areas are QFrames too: a plain
    // QFrame rule would draw this border around each of them.
    setStyleSheet(QStringLiteral("QFrame#findingCard { background: %1; border: 1px solid %2; "
                                 "border-radius: 14px; }")
                      .arg(theme::surface.name(), theme::outlineLight.name()));
    m_item->setObjectName(QStringLiteral("findingItem"));
    m_item->setPlaceholderText(QStringLiteral("ÍTEM"));
    const QString chosen = finding.item.trimmed();
    // Each entry shows key and label but carries the bare key as its data, which is what finding()
    // reads back.
    for (const VehiclePreoperationalItem &item : vehiclePreoperationalItemsByKey().items()) {
        m_item->addItem(item.key + QStringLiteral(" · ") + item.label, item.key);
        if (item.key == chosen)
            m_item->setCurrentIndex(m_item->count() - 1);
    }
    // A combo box may select its first entry by itself when it is filled, so having no choice must
    // be set explicitly. An unknown key is treated like an empty one: the card then fails
    // isValid() until an item is picked.
    if (chosen.isEmpty() || !vehiclePreoperationalItemsByKey().contains(chosen))
        m_item->setCurrentIndex(-1);
    m_responsible->setObjectName(QStringLiteral("findingResponsible"));
    m_remove->setObjectName(QStringLiteral("removeFindingButton"));
    icons::setButtonIcon(m_remove, QStringLiteral("close"), theme::error);
    m_remove->setToolTip(QStringLiteral("ELIMINAR HALLAZGO"));
    m_remove->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a dialog are auto-default, so without this Enter could remove a finding
    // instead of saving the form.
    m_remove->setAutoDefault(false);
    // The card does not delete itself. The dialog must first take it off its list, or check() and
    // result() would walk a dead pointer.
    connect(m_remove, &QPushButton::clicked, this, [this] { emit removeRequested(this); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(6);
    auto *top = new QHBoxLayout;
    auto *itemColumn = new QVBoxLayout;
    itemColumn->addWidget(caption(QStringLiteral("ÍTEM")));
    itemColumn->addWidget(m_item);
    top->addLayout(itemColumn, 1);
    top->addWidget(m_remove, 0, Qt::AlignBottom);
    layout->addLayout(top);
    layout->addWidget(caption(QStringLiteral("OBSERVACIÓN *")));
    layout->addWidget(m_observation);
    layout->addWidget(caption(QStringLiteral("ACCIÓN / CORRECCIÓN")));
    layout->addWidget(m_action);
    layout->addWidget(caption(QStringLiteral("RESPONSABLE")));
    layout->addWidget(m_responsible);
}

PreoperationalFinding FindingEditor::finding() const
{
    // Index -1 means no item was chosen and gives an empty key. The texts are trimmed here, so a
    // field holding only blanks counts as empty for isValid().
    return PreoperationalFinding{m_item->currentIndex() < 0 ? QString()
                                                            : m_item->currentData().toString(),
                                 m_observation->toPlainText().trimmed(),
                                 m_action->toPlainText().trimmed(),
                                 m_responsible->text().trimmed()};
}

bool FindingEditor::isValid() const
{
    const PreoperationalFinding f = finding();
    // Action and responsible may stay empty; only the item and the observation are required.
    return !f.item.isEmpty() && !f.observation.isEmpty();
}

// --- VehiclePreoperationalEditorDialog ------------------------------------------------

int VehiclePreoperationalEditorDialog::widthFor(int screenWidth)
{
    // From 860 up the width is 760; below that it is the window less 56, held between 280 and 760.
    // So 600 gives 544, 320 gives 264 and is raised to 280, and 859 gives 803 and is lowered to
    // 760.
    const int wanted = screenWidth >= 860 ? 760 : screenWidth - 56;
    return qBound(280, wanted, 760);
}

VehiclePreoperationalEditorDialog::VehiclePreoperationalEditorDialog(
    QWidget *anchor, const Row &vehicle, const std::optional<Row> &record)
    : FormDialog(anchor,
                 record ? QStringLiteral("EDITAR PREOPERACIONAL")
                        : QStringLiteral("ABRIR PREOPERACIONAL DEL VEHÍCULO"),
                 widthFor(anchorScreenWidth(anchor)),
                 record ? QStringLiteral("GUARDAR CAMBIOS") : QStringLiteral("ABRIR PREOPERACIONAL"),
                 QStringLiteral("preoperationalEditor"))
    // A record without a status is a closed one, as the store reads it.
    , m_closed(record && !preopIsOpen(*record))
{
    setDismissible(false);

    // The plate comes from the catalog row first, then from the label kept in the record, and only
    // then the placeholder text is shown.
    QString plate = vehicle.text(QStringLiteral("code")).trimmed();
    if (plate.isEmpty() && record)
        plate = record->text(QStringLiteral("vehicle_label")).trimmed();
    m_plate = ui::text(plate.isEmpty() ? QStringLiteral("SIN PLACA") : plate,
                          QStringLiteral("title"), QStringLiteral("editorPlate"));
    addWidget(m_plate);
    m_hint = ui::text(
        m_closed ? QStringLiteral("REGISTRO CERRADO. LOS CAMBIOS QUEDARÁN EN TRAZABILIDAD.")
                 : QStringLiteral("REGISTRA LA INSPECCIÓN DE SALIDA Y EL KM INICIAL. EL KM FINAL "
                                  "SE INGRESA AL CERRAR."),
        QStringLiteral("muted"), QStringLiteral("editorHint"));
    addWidget(m_hint);

    m_initial = kilometreField(
        record ? preopOdometerText(record->value(QStringLiteral("odometer_initial")), QString())
               : QString(),
        QStringLiteral("initialKmField"));
    addField(QStringLiteral("KM INICIAL *"), m_initial);
    // The final kilometre field exists only for a closed record. m_final stays null otherwise, so
    // every use of it must remain behind m_closed, as in check() and result().
    if (m_closed) {
        // A closed record without a final reading shows its odometer value instead. Saving then
        // passes that number on as the final one.
        QVariant final = record->value(QStringLiteral("odometer_final"));
        if (!final.isValid() || final.isNull())
            final = record->value(QStringLiteral("odometer"));
        m_final = kilometreField(preopOdometerText(final, QString()), QStringLiteral("finalKmField"));
        addField(QStringLiteral("KM FINAL *"), m_final);
    }

    // Answers that are not a code of their item cannot be shown, so they are
    // asked again.
    const PreoperationalChecks stored =
        record ? preopChecks(*record) : PreoperationalChecks();
    for (const VehiclePreoperationalSectionDefinition &section : vehiclePreoperationalSections()) {
        auto *heading = new QLabel(section.title);
        heading->setObjectName(QStringLiteral("checklistSection"));
        heading->setWordWrap(true);
        heading->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; font-weight: 800; padding: 8px 10px; "
                           "border-radius: 8px; }")
                .arg(theme::outlineLight.name(), theme::onSurface.name()));
        addWidget(heading);
        for (const VehiclePreoperationalItem &item : section.items) {
            auto *box = new QComboBox;
            box->setObjectName(QStringLiteral("answer_") + item.key);
            box->setPlaceholderText(QStringLiteral("SELECCIONA"));
            const QString answer = stored.value(item.key);
            for (const QString &code : answerCodes(item.yesNo)) {
                box->addItem(vehiclePreoperationalAnswerLabel(item.key, code), code);
                if (answer == code)
                    box->setCurrentIndex(box->count() - 1);
            }
            // A stored B on a yes/no point matches none of SI, NO and NA, and a new record has no
            // answer at all. Both end at index -1, so the placeholder shows and answers() leaves
            // the point out.
            if (box->currentData().toString() != answer || answer.isEmpty())
                box->setCurrentIndex(-1);
            // The map only looks the boxes up and does not own them. Keys must be unique across
            // the sections, since a repeated key would replace the earlier box and the count in
            // check() could not be reached.
            m_answers.insert(item.key, box);
            addWidget(caption(item.key + QLatin1Char(' ') + item.label));
            addWidget(box);
        }
    }

    auto *findingsHeader = new QWidget;
    auto *headerRow = new QHBoxLayout(findingsHeader);
    headerRow->setContentsMargins(0, 8, 0, 0);
    headerRow->addWidget(ui::text(QStringLiteral("HALLAZGOS / NOVEDADES"), QStringLiteral("title"),
                                     QStringLiteral("findingsHeading")),
                         1);
    m_addFinding = ui::button(QStringLiteral("AGREGAR"), QStringLiteral("outlined"),
                                 QStringLiteral("addFindingButton"));
    m_addFinding->setAutoDefault(false);
    headerRow->addWidget(m_addFinding);
    addWidget(findingsHeader);
    m_noFindings = ui::text(QStringLiteral("SIN HALLAZGOS REGISTRADOS."), QStringLiteral("muted"),
                               QStringLiteral("noFindings"));
    addWidget(m_noFindings);
    // The cards get a holder with its own layout, so one added later still lands between the
    // findings heading and the notes.
    auto *findingHolder = new QWidget;
    m_findingList = new QVBoxLayout(findingHolder);
    m_findingList->setContentsMargins(0, 0, 0, 0);
    m_findingList->setSpacing(8);
    addWidget(findingHolder);
    // The lambda drops the bool that clicked carries, so the default empty finding is used.
    connect(m_addFinding, &QPushButton::clicked, this, [this] { addFinding(); });
    if (record) {
        for (const PreoperationalFinding &finding : preopFindings(*record))
            addFinding(finding);
    }
    m_noFindings->setVisible(m_findings.isEmpty());

    m_notes = textArea(record ? record->text(QStringLiteral("notes")) : QString(), 2, 5,
                       QStringLiteral("notesField"));
    addField(QStringLiteral("OBSERVACIONES / NOVEDADES DEL RECORRIDO"), m_notes);

    // Returning false refuses the save and leaves the failure on display. Success is told by a
    // null text, so the test is isNull() and every failure message must be a non-null string.
    onAccept = [this] {
        const QString failure = check();
        if (!failure.isNull()) {
            setError(failure);
            return false;
        }
        return true;
    };
}

QComboBox *VehiclePreoperationalEditorDialog::answerBox(const QString &key) const
{
    // An unknown key gives null.
    return m_answers.value(key);
}

FindingEditor *VehiclePreoperationalEditorDialog::addFinding(const PreoperationalFinding &finding)
{
    auto *editor = new FindingEditor(finding);
    connect(editor, &FindingEditor::removeRequested, this,
            &VehiclePreoperationalEditorDialog::removeFinding);
    // Adding the card to the layout makes the holder its parent, so it is destroyed with the
    // dialog. The list is appended in the same order, which keeps the findings of result() in the
    // order shown.
    m_findingList->addWidget(editor);
    m_findings.append(editor);
    m_noFindings->setVisible(false);
    return editor;
}

void VehiclePreoperationalEditorDialog::removeFinding(FindingEditor *editor)
{
    // Only that card goes: the others keep what was typed in them.
    if (!m_findings.removeOne(editor))
        return;
    m_findingList->removeWidget(editor);
    // Leaving the layout does not hide a widget, hence the hide(). Deletion waits for the event
    // loop because the request comes from a click on a button inside this very card.
    editor->hide();
    editor->deleteLater();
    m_noFindings->setVisible(m_findings.isEmpty());
}

PreoperationalChecks VehiclePreoperationalEditorDialog::answers() const
{
    PreoperationalChecks checks;
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
        // Unanswered points are left out rather than stored as empty, so the size of the map is
        // the number of points answered.
        if (it.value()->currentIndex() >= 0)
            checks.insert(it.key(), it.value()->currentData().toString());
    }
    return checks;
}

QString VehiclePreoperationalEditorDialog::check() const
{
    // The order matters: the final reading is compared with an initial one already known to be a
    // number of zero or more.
    const std::optional<double> initial = preopNumber(m_initial->text());
    if (!initial || *initial < 0)
        return kBadInitial;
    if (m_closed) {
        const std::optional<double> final = preopNumber(m_final->text());
        // Equal readings pass: with an initial 1200, a final 1200 is accepted and 1199 is refused.
        if (!final || *final < *initial)
            return kBadFinal;
    }
    const PreoperationalChecks checks = answers();
    // Comparing counts is enough, because answers() holds each key once and skips points without a
    // choice.
    if (checks.size() != vehiclePreoperationalItemsByKey().size())
        return kIncomplete;
    for (const FindingEditor *editor : m_findings) {
        if (!editor->isValid())
            return kBadFinding;
    }
    // An issue among the answers needs an explanation, but one finding or a non-blank note will
    // do. Findings that reach this point have already passed isValid().
    if (HseStore::hasIssues(checks) && m_findings.isEmpty() &&
        m_notes->toPlainText().trimmed().isEmpty())
        return kDescribeIssue;
    return QString();
}

std::optional<VehiclePreoperationalEditorResult> VehiclePreoperationalEditorDialog::result() const
{
    if (!check().isNull())
        return std::nullopt;
    VehiclePreoperationalEditorResult result;
    result.checks = answers();
    // The value can be dereferenced because check() has just parsed the same text successfully.
    result.odometerInitial = *preopNumber(m_initial->text());
    if (m_closed)
        result.odometerFinal = preopNumber(m_final->text());
    result.notes = m_notes->toPlainText().trimmed();
    for (const FindingEditor *editor : m_findings)
        result.findings.append(editor->finding());
    return result;
}

void showVehiclePreoperationalEditorDialog(
    QWidget *anchor, const Row &vehicle, const std::optional<Row> &record,
    std::function<void(std::optional<VehiclePreoperationalEditorResult>)> done)
{
    auto *dialog = new VehiclePreoperationalEditorDialog(anchor, vehicle, record);
    // The callback runs after this function has returned, so it holds a guarded pointer that turns
    // null if the dialog is destroyed first.
    QPointer<VehiclePreoperationalEditorDialog> self(dialog);
    openDialog(dialog, [self, done](int code) {
        if (!done)
            return;
        // A cancelled dialog and one that no longer exists are reported alike, as no input.
        if (code != QDialog::Accepted || !self) {
            done(std::nullopt);
            return;
        }
        done(self->result());
    });
}
