#pragma once

// The driver's checklist editor of a vehicle pre-operational record: opens a
// new record (KM INICIAL and the forty answers) or edits one (for a closed
// record also KM FINAL), with finding cards and free notes. It only collects
// and checks the input; the section hands the result to the store.

#include "data/hse/hse_store.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// What the editor closes with.
struct VehiclePreoperationalEditorResult
{
    PreoperationalChecks checks;
    double odometerInitial = 0;
    // Given only for a closed record.
    std::optional<double> odometerFinal;
    QString notes; // trimmed
    QList<PreoperationalFinding> findings; // in card order, texts trimmed
};

// One finding card: the checklist item it is about, what was found, the
// action taken and who is responsible.
class FindingEditor : public QFrame
{
    Q_OBJECT
public:
    explicit FindingEditor(const PreoperationalFinding &finding, QWidget *parent = nullptr);

    // The finding as stored: item (empty when none chosen) and trimmed texts.
    PreoperationalFinding finding() const;
    // An item is chosen and the observation holds more than blanks.
    bool isValid() const;

    QComboBox *itemBox() const { return m_item; }
    QPlainTextEdit *observationField() const { return m_observation; }
    QPlainTextEdit *actionField() const { return m_action; }
    QLineEdit *responsibleField() const { return m_responsible; }
    QPushButton *removeButton() const { return m_remove; }

signals:
    void removeRequested(FindingEditor *editor);

private:
    QComboBox *m_item;
    QPlainTextEdit *m_observation;
    QPlainTextEdit *m_action;
    QLineEdit *m_responsible;
    QPushButton *m_remove;
};

class VehiclePreoperationalEditorDialog : public FormDialog
{
    Q_OBJECT
public:
    // `vehicle` is a catalog row (only its code is shown); `record` a row of
    // the order's record list, none to open a new record.
    VehiclePreoperationalEditorDialog(QWidget *anchor, const Row &vehicle,
                                      const std::optional<Row> &record);

    // The dialog's width on a window `screenWidth` wide.
    static int widthFor(int screenWidth);

    // Whether the record is edited as a closed one (KM FINAL asked).
    bool recordClosed() const { return m_closed; }
    // The checks of a save, in order; the first failure's message, or a null
    // text when the input can be saved.
    QString check() const;
    // The input as the store takes it; none while check() fails.
    std::optional<VehiclePreoperationalEditorResult> result() const;

    QLineEdit *initialField() const { return m_initial; }
    QLineEdit *finalField() const { return m_final; }
    QPlainTextEdit *notesField() const { return m_notes; }
    // The drop-down of a checklist item, by key.
    QComboBox *answerBox(const QString &key) const;
    QPushButton *addFindingButton() const { return m_addFinding; }
    QList<FindingEditor *> findingEditors() const { return m_findings; }
    QLabel *plateLabel() const { return m_plate; }
    QLabel *hintLabel() const { return m_hint; }

    // Appends an empty finding card and returns it.
    FindingEditor *addFinding(const PreoperationalFinding &finding = {});

    static inline const QString kBadInitial = QStringLiteral("REGISTRA UN KM INICIAL VÁLIDO.");
    static inline const QString kBadFinal =
        QStringLiteral("REVISA EL KM FINAL. NO PUEDE SER MENOR QUE EL INICIAL.");
    static inline const QString kIncomplete =
        QStringLiteral("COMPLETA TODOS LOS PUNTOS DE LA INSPECCIÓN.");
    static inline const QString kBadFinding =
        QStringLiteral("COMPLETA EL ÍTEM Y LA OBSERVACIÓN DE CADA HALLAZGO.");
    static inline const QString kDescribeIssue =
        QStringLiteral("HAY CONDICIONES NO CONFORMES. REGISTRA EL HALLAZGO U OBSERVACIÓN.");

private:
    void removeFinding(FindingEditor *editor);
    PreoperationalChecks answers() const;

    bool m_closed = false;
    QLabel *m_plate;
    QLabel *m_hint;
    QLineEdit *m_initial;
    QLineEdit *m_final = nullptr;
    QPlainTextEdit *m_notes;
    QHash<QString, QComboBox *> m_answers;
    QVBoxLayout *m_findingList;
    QLabel *m_noFindings;
    QPushButton *m_addFinding;
    QList<FindingEditor *> m_findings;
};

// Opens the editor without blocking (a tap outside does not close it) and
// calls `done` with the input when saved, with none when cancelled.
void showVehiclePreoperationalEditorDialog(
    QWidget *anchor, const Row &vehicle, const std::optional<Row> &record,
    std::function<void(std::optional<VehiclePreoperationalEditorResult>)> done);
