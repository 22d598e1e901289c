#pragma once

#include "data/sqlite.h"
#include "models/crew_member.h"
#include "models/crew_summary.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <QDate>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// Asks whether a worker who belongs to another crew is to be moved to this
// one; `answer` gets true only for "CONFIRMAR TRASLADO".
void confirmWorkerTransfer(QWidget *anchor, const Row &availability, std::function<void(bool)> answer);

// Adds a person to a crew, replaces a member or removes one without
// replacement, at once or from a chosen day. A tap outside does not close
// it; it is accepted only after the change was stored.
class CrewMemberDialog : public FormDialog
{
    Q_OBJECT
public:
    CrewMemberDialog(QWidget *anchor, const QString &branchId, const CrewSummary &crew,
                     const std::optional<CrewMember> &member);

    QString chosenUserId() const { return m_chosen; }
    QDate effectiveDate() const { return m_date; }
    // The kind the joining person gets.
    QString roleKind() const;

    void selectCandidate(const QString &userId);
    void setEffectiveDate(const QDate &date);
    void pickDate();
    bool save();

private:
    void filter();
    void refresh();

    CrewSummary m_crew;
    std::optional<CrewMember> m_member;
    QList<Row> m_candidates;
    QString m_chosen;
    QString m_chosenSourceCrew;
    QString m_chosenArea;
    QString m_chosenRoleName;
    QDate m_date;
    QCheckBox *m_remove = nullptr;
    QWidget *m_searchBox;
    QLineEdit *m_search;
    QList<QPushButton *> m_rows;
    QLabel *m_none;
    QPlainTextEdit *m_reason;
    QCheckBox *m_immediate;
    QPushButton *m_dateButton;
};
