#pragma once

#include "models/crew_change_draft.h"
#include "models/work_order_member.h"
#include "models/worker_details.h"
#include "widgets/form_dialog.h"
#include "widgets/ui_kit.h"

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The full-window search of a replacement among the candidates: a query in
// the top bar, the matching people under it; a tapped row is the answer.
class PersonnelSearchDialog : public OverlayDialog
{
    Q_OBJECT
public:
    PersonnelSearchDialog(QWidget *anchor, const QList<WorkerDetails> &candidates,
                          std::function<QString(const QString &)> availabilityLabel);

    // Whether the candidate matches the query: the query's sort key, blanks
    // included, inside the key of name, identity number and job role.
    static bool matches(const WorkerDetails &candidate, const QString &query);

    std::optional<WorkerDetails> chosen() const { return m_chosen; }
    void setQuery(const QString &query);
    QStringList shownIds() const;

protected:
    QRect panelGeometry() const override;

private:
    void render();

    QList<WorkerDetails> m_candidates;
    std::function<QString(const QString &)> m_availability;
    std::optional<WorkerDetails> m_chosen;
    QLineEdit *m_query;
    QVBoxLayout *m_list;
    QWidget *m_listWidget;
};

// The leader's request to replace one member of the order's crew: the member
// (leaders are never offered), the replacement found through the personnel
// search, and the reason. It stores nothing; an accepted dialog's draft()
// goes to the crew-change request.
class CrewChangeDialog : public FormDialog
{
    Q_OBJECT
public:
    CrewChangeDialog(QWidget *anchor, const QList<WorkOrderMember> &members,
                     const QList<WorkerDetails> &candidates,
                     std::function<QString(const QString &)> availabilityLabel);

    std::optional<CrewChangeDraft> draft() const { return m_draft; }
    void chooseMember(const QString &userId);
    void chooseReplacement(const WorkerDetails &candidate);
    // Opens the personnel search and keeps what it returns.
    void search();

private:
    bool send();

    QList<WorkerDetails> m_candidates;
    std::function<QString(const QString &)> m_availability;
    QString m_memberId;
    std::optional<WorkerDetails> m_replacement;
    std::optional<CrewChangeDraft> m_draft;
    QComboBox *m_members;
    QPushButton *m_searchButton;
    QLabel *m_replacementLine;
    QPlainTextEdit *m_reason;
};
