#pragma once

#include "data/sqlite.h"
#include "models/crew_member.h"
#include "models/crew_summary.h"
#include "models/crew_type.h"
#include "models/worker_qualifications.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

// The search cell of one slot place: a field that offers the branch's workers
// as the person types, and a clear button. It only reports; the page decides.
class CrewWorkerSearchCell : public QWidget
{
    Q_OBJECT
public:
    using Suggest = std::function<QList<Row>(const QString &typed)>;

    CrewWorkerSearchCell(const QString &unitKey, const QString &chosenName, Suggest suggest,
                         QWidget *parent = nullptr);

    QString unitKey() const { return m_key; }
    QLineEdit *field() const { return m_field; }
    QListWidget *suggestions() const { return m_list; }
    // Shows `name` without offering suggestions (after a choice or an undo).
    void showChosen(const QString &name);
    // The ids offered now, in order.
    QStringList offeredIds() const;

signals:
    void chosen(const QString &userId);
    void cleared();
    // The text moved away from the chosen name.
    void edited(const QString &text);

protected:
    // Up and down in the field move the highlighted suggestion.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void offer(const QString &typed);
    void chooseCurrent();

    QString m_key;
    Suggest m_suggest;
    QLineEdit *m_field;
    QListWidget *m_list;
    bool m_quiet = false;
};

// The full page on which a crew is created, or the type and composition of an
// existing one are changed: one row per place of the chosen type with a
// search cell and the chosen worker's licences and courses; members that fit
// no place stay as support personnel. Nothing is written before the save;
// `saved()` tells the opener whether to reload.
class CrewEditorPage : public QWidget
{
    Q_OBJECT
public:
    // One place of the chosen type: a slot repeated by its quantity.
    struct Unit
    {
        QString key; // "<slot id>:<index>"
        CrewTypeSlot slot;
        int ordinal = 1;
    };

    CrewEditorPage(const QString &branchId, const QList<CrewType> &types,
                   const std::optional<CrewSummary> &crew, QWidget *parent = nullptr);

    bool saved() const { return m_saved; }
    QString error() const { return m_error; }
    std::optional<CrewType> chosenType() const { return m_type; }
    const QList<Unit> &units() const { return m_units; }
    QString chosenUser(const QString &unitKey) const { return m_assignment.value(unitKey); }
    const QList<CrewMember> &supportMembers() const { return m_support; }
    const QHash<QString, QString> &confirmedSources() const { return m_confirmed; }
    int revision() const { return m_revision; }
    CrewWorkerSearchCell *cell(const QString &unitKey) const;

    // Candidates a place offers for the typed text: not chosen elsewhere, not
    // support, of the slot's job role when it names one; at most 30.
    QList<Row> optionsFor(const QString &unitKey, const QString &typed) const;

    void changeType(const QString &typeId);
    // Takes the worker for the place, asking first when he is in another crew.
    void selectPerson(const QString &unitKey, const QString &userId);
    void clearUnit(const QString &unitKey);
    bool save();

    // "<role>" or the kind's word, with the ordinal when the slot has 2 or more places.
    static QString slotLabel(const CrewTypeSlot &slot, int ordinal);
    static QString workOrderStatusLabel(const QString &status);
    // Items joined by ", ", or "NO REGISTRADO".
    static QString qualificationText(const QStringList &items);

    static constexpr int kSuggestionLimit = 30;
    // Narrower than this, each place is a block of its own (its name, its
    // search field and its licences and courses one under the other) instead
    // of a row of the places' table.
    static constexpr int kStackedWidth = 900;
    bool isStacked() const { return m_stacked; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillFrom(const QList<CrewMember> &members);
    void buildUnits();
    void render();
    void refreshRow(const QString &unitKey);
    void setError(const QString &error);
    const Row *candidate(const QString &userId) const;
    QString nameOf(const QString &userId) const;
    WorkerQualifications qualificationsOf(const QString &userId);
    QString summaryOf(const QString &userId);

    QString m_branchId;
    QList<CrewType> m_types;
    std::optional<CrewSummary> m_crew;
    QList<Row> m_candidates;
    QHash<QString, int> m_candidateIndex;
    std::optional<CrewType> m_type;
    QList<Unit> m_units;
    QString m_oversize; // why the chosen type shows no places
    QHash<QString, QString> m_assignment;
    QList<CrewMember> m_support;
    QHash<QString, QString> m_confirmed;
    // Read when a choice shows a person, never while painting.
    QHash<QString, WorkerQualifications> m_qualifications;
    int m_revision = 0;
    QString m_error;
    bool m_saved = false;
    bool m_stacked = false;

    QComboBox *m_typeList = nullptr;
    QVBoxLayout *m_compositionLayout = nullptr;
    QWidget *m_composition = nullptr;
    QLabel *m_errorLabel = nullptr;
    QHash<QString, CrewWorkerSearchCell *> m_cells;
    QHash<QString, QList<QLabel *>> m_qualificationCells;
};
