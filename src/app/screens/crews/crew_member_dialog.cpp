/*
 * Collects one membership change for a crew (who joins or leaves, why and from when) and hands it
 * to the crew store as a single CrewMemberChange. The constructor loads the candidates once and
 * builds one button for each, so searching and selecting only show, hide or check existing
 * buttons. selectCandidate() asks the store where the worker belongs and fills the m_chosen
 * fields, and refresh() redraws the widgets from that state. Accepting the form runs save(), which
 * returns false with an error text when the input is incomplete or the store throws.
 */
#include "screens/crews/crew_member_dialog.h"
#include "models/display_format.h"

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "widgets/error_text.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapping_button.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kChoosePerson = QStringLiteral("SELECCIONA UNA PERSONA.");
const QString kChooseDate = QStringLiteral("SELECCIONA LA FECHA DE APLICACIÓN.");

// Gives the second line of a candidate button: the role "Soldador" becomes "SOLDADOR · " followed
// by the label, and an empty role gives "SIN CARGO · ". The label is appended as it comes, without
// upper casing.
QString candidateLine(const Row &row)
{
    const QString role = row.text(QStringLiteral("job_role_name"));
    return (role.isEmpty() ? QStringLiteral("SIN CARGO") : role.toUpper()) + QStringLiteral(" · ") +
           row.text(QStringLiteral("label"));
}

} // namespace

// Stores nothing itself: the outcome reaches the caller through `answer`, and any result other
// than Accepted counts as a no.
void confirmWorkerTransfer(QWidget *anchor, const Row &availability, std::function<void(bool)> answer)
{
    auto *dialog = new ConfirmDialog(
        anchor, QStringLiteral("TRASLADAR TRABAJADOR"),
        availability.text(QStringLiteral("full_name")).toUpper() + QStringLiteral(" ESTÁ ") +
            availability.text(QStringLiteral("label")) +
            QStringLiteral(".\n\n¿DESEAS TRASLADARLO A ESTA CUADRILLA? EL CAMBIO SE APLICARÁ AL GUARDAR, EN LA "
                           "FECHA SELECCIONADA."),
        QStringLiteral("CONFIRMAR TRASLADO"), false, QStringLiteral("transferWorkerDialog"));
    openDialog(dialog, [answer](int result) { answer(result == QDialog::Accepted); });
}

CrewMemberDialog::CrewMemberDialog(QWidget *anchor, const QString &branchId, const CrewSummary &crew,
                                   const std::optional<CrewMember> &member)
    : FormDialog(anchor, member ? QStringLiteral("EDITAR A ") + member->fullName : QStringLiteral("AGREGAR PERSONAL"),
                 540, QStringLiteral("APLICAR"), QStringLiteral("crewMemberDialog"))
    , m_crew(crew)
    , m_member(member)
{
    setDismissible(false);
    // People already in the crew are kept out of the candidates, so a replacement cannot name
    // somebody who is a member now.
    QSet<QString> members;
    for (const CrewMember &present : crew.members)
        members.insert(present.userId);
    // When the read throws, the candidate list stays empty and the dialog still opens with the
    // error shown; a member can then still be removed.
    try {
        for (const Row &row : LocalDatabase::instance().crews().searchCrewCandidates(branchId, crew.id))
            if (!members.contains(row.text(QStringLiteral("id"))))
                m_candidates.append(row);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
    }

    // A leader can be replaced but not simply removed. m_remove stays null for a leader and when
    // adding a person, which is why it is tested before each read of its state.
    if (member && member->roleKind != QLatin1String("LEADER")) {
        m_remove = ui::switchBox(QStringLiteral("QUITAR SIN REEMPLAZAR"), false, QStringLiteral("removeWithoutReplacement"));
        addWidget(m_remove);
        connect(m_remove, &QCheckBox::toggled, this, [this] { refresh(); });
    }
    m_searchBox = new QWidget;
    auto *searchLayout = new QVBoxLayout(m_searchBox);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    m_search = new UpperCaseLineEdit;
    m_search->setObjectName(QStringLiteral("candidateSearch"));
    m_search->setPlaceholderText(QStringLiteral("BUSCAR POR NOMBRE O CARGO"));
    searchLayout->addWidget(m_search);
    // The buttons are created in the order of m_candidates, and filter() pairs the two lists by
    // index. Adding, dropping or sorting entries in just one of them would hide the wrong people.
    for (const Row &row : std::as_const(m_candidates)) {
        auto *entry = new WrappingButton(row.text(QStringLiteral("full_name")) + QLatin1Char('\n') + candidateLine(row));
        entry->setObjectName(QStringLiteral("candidateRow"));
        entry->setProperty("userId", row.text(QStringLiteral("id")));
        entry->setCheckable(true);
        entry->setFlat(true);
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; } "
                                            "QPushButton:checked { background: #E3EEF7; font-weight: 800; }"));
        const QString id = row.text(QStringLiteral("id"));
        connect(entry, &QPushButton::clicked, this, [this, id] { selectCandidate(id); });
        searchLayout->addWidget(entry);
        m_rows.append(entry);
    }
    m_none = ui::text(QStringLiteral("NO HAY PERSONAL QUE COINCIDA."), QStringLiteral("muted"),
                         QStringLiteral("noCandidates"));
    searchLayout->addWidget(m_none);
    addField(QStringLiteral("BUSCAR POR NOMBRE O CARGO"), m_searchBox);
    connect(m_search, &QLineEdit::textChanged, this, [this] { filter(); });

    m_reason = new QPlainTextEdit;
    m_reason->setObjectName(QStringLiteral("reasonField"));
    applyUpperCase(m_reason);
    // The field grows from two to four lines of text; with a line spacing of 16 that is 46 to 78
    // pixels.
    const int line = m_reason->fontMetrics().lineSpacing();
    m_reason->setMinimumHeight(2 * line + 14);
    m_reason->setMaximumHeight(4 * line + 14);
    addField(QStringLiteral("MOTIVO / OBSERVACIÓN"), m_reason);
    m_immediate = ui::switchBox(QStringLiteral("CON EFECTO INMEDIATO"), true, QStringLiteral("immediateSwitch"));
    addWidget(m_immediate);
    connect(m_immediate, &QCheckBox::toggled, this, [this] { refresh(); });
    m_dateButton =
        ui::button(QStringLiteral("SELECCIONAR FECHA"), QStringLiteral("outlined"),
                   QStringLiteral("effectiveDateButton"), QStringLiteral("calendar_month"));
    connect(m_dateButton, &QPushButton::clicked, this, &CrewMemberDialog::pickDate);
    addWidget(m_dateButton);
    onAccept = [this] { return save(); };
    // These first calls set the starting visibility: the no-match text appears if there are no
    // candidates, and the date button is hidden because the immediate switch starts on.
    filter();
    refresh();
}

// The order of the tests decides. Whoever replaces a leader becomes LEADER, even with an HSE role.
// Otherwise the chosen person's area or role name can give HSE: replacing a WORKER with a
// "SUPERVISOR HSE" yields HSE, with a "SOLDADOR" it yields WORKER. An added person without HSE
// becomes SUPPORT. The comparisons expect the upper-case values that selectCandidate() stores.
QString CrewMemberDialog::roleKind() const
{
    if (m_member && m_member->roleKind == QLatin1String("LEADER"))
        return QStringLiteral("LEADER");
    if (m_chosenArea == QLatin1String("HSE") || m_chosenRoleName.contains(QLatin1String("HSE")))
        return QStringLiteral("HSE");
    if (m_member && m_member->roleKind == QLatin1String("WORKER"))
        return QStringLiteral("WORKER");
    return QStringLiteral("SUPPORT");
}

// Matches the typed text as one substring of name, role and label joined by spaces, so " ana "
// finds "ANA" anywhere in them. It leaves m_chosen alone: a chosen person hidden by the search
// remains chosen.
void CrewMemberDialog::filter()
{
    const QString wanted = m_search->text().trimmed().toUpper();
    int shown = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_candidates.at(i);
        const QString haystack = (row.text(QStringLiteral("full_name")) + QLatin1Char(' ') +
                                  row.text(QStringLiteral("job_role_name")) + QLatin1Char(' ') +
                                  row.text(QStringLiteral("label")))
                                     .toUpper();
        const bool match = wanted.isEmpty() || haystack.contains(wanted);
        m_rows.at(i)->setVisible(match);
        shown += match ? 1 : 0;
    }
    m_none->setVisible(shown == 0);
}

void CrewMemberDialog::refresh()
{
    // Hiding the search does not forget the chosen person, who shows again when the removal switch
    // goes off. The caption uses isVisibleTo() because isVisible() is false for everything until
    // the dialog is on screen, as during the constructor's call.
    m_searchBox->setVisible(!(m_remove && m_remove->isChecked()));
    // The caption above the search follows it.
    for (QLabel *caption : m_searchBox->parentWidget()->findChildren<QLabel *>(QStringLiteral("fieldLabel")))
        if (caption->text() == QLatin1String("BUSCAR POR NOMBRE O CARGO"))
            caption->setVisible(m_searchBox->isVisibleTo(m_searchBox->parentWidget()));
    // A click toggles a checkable button by itself, so the marks are set again from m_chosen; this
    // keeps a single button checked and undoes a click that was not taken.
    for (QPushButton *row : std::as_const(m_rows))
        row->setChecked(row->property("userId").toString() == m_chosen);
    m_dateButton->setVisible(!m_immediate->isChecked());
    m_dateButton->setText(m_date.isValid() ? display_format::dayText(m_date) : QStringLiteral("SELECCIONAR FECHA"));
}

// The choice changes only inside `take`. If the availability read fails or the transfer is
// declined, the earlier choice stays and refresh() restores its mark.
void CrewMemberDialog::selectCandidate(const QString &userId)
{
    Row availability;
    try {
        availability = LocalDatabase::instance().crews().workerCrewAvailability(userId, m_crew.id);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        refresh();
        return;
    }
    Row candidate;
    for (const Row &row : std::as_const(m_candidates))
        if (row.text(QStringLiteral("id")) == userId)
            candidate = row;
    // Copies of the values are captured because this may run after the function has returned, once
    // the confirmation is answered.
    auto take = [this, userId, candidate, availability] {
        m_chosen = userId;
        m_chosenSourceCrew = availability.text(QStringLiteral("crew_id"));
        m_chosenArea = candidate.text(QStringLiteral("area_code")).toUpper();
        m_chosenRoleName = candidate.text(QStringLiteral("job_role_name")).toUpper();
        setError(QString());
        refresh();
    };
    if (availability.text(QStringLiteral("crew_id")).isEmpty()) {
        take();
        return;
    }
    // Every new choice of a worker of another crew asks again.
    QPointer<CrewMemberDialog> self(this);
    // `take` holds a plain `this`, so the guarded pointer must be checked before it is called: the
    // dialog may be gone when the answer arrives.
    confirmWorkerTransfer(this, availability, [self, take](bool yes) {
        if (!self)
            return;
        if (yes)
            take();
        else
            self->refresh();
    });
}

void CrewMemberDialog::setEffectiveDate(const QDate &date)
{
    m_date = date;
    refresh();
}

void CrewMemberDialog::pickDate()
{
    auto *dialog = new FormDialog(this, QStringLiteral("FECHA DE APLICACIÓN"), 380, QStringLiteral("ACEPTAR"),
                                  QStringLiteral("effectiveDatePicker"));
    auto *calendar = datePicker::calendar();
    calendar->setObjectName(QStringLiteral("effectiveDateCalendar"));
    const QDate today = QDate::currentDate();
    // Selectable days run from today to 730 days ahead, both included. Without an earlier choice
    // the calendar starts on tomorrow.
    calendar->setMinimumDate(today);
    calendar->setMaximumDate(today.addDays(730));
    calendar->setSelectedDate(m_date.isValid() ? m_date : today.addDays(1));
    dialog->addWidget(calendar);
    dialog->onAccept = [] { return true; };
    QPointer<CrewMemberDialog> self(this);
    openDialog(dialog, [self, calendar](int result) {
        // Closing the picker keeps the date chosen before.
        if (self && result == QDialog::Accepted)
            self->setEffectiveDate(calendar->selectedDate());
    });
}

// Checks the person first and the date second, showing one error at a time. A chosen person is not
// needed for a removal, nor a date for an immediate change.
bool CrewMemberDialog::save()
{
    const bool removing = m_remove && m_remove->isChecked();
    if (!removing && m_chosen.isEmpty()) {
        setError(kChoosePerson);
        return false;
    }
    const bool immediate = m_immediate->isChecked();
    if (!immediate && !m_date.isValid()) {
        setError(kChooseDate);
        return false;
    }
    CrewMemberChange change;
    // No member means ADD; with a member, the switch picks REMOVE and otherwise it is REPLACE.
    // `removing` cannot be true without a member, since the switch is not created then.
    change.action = !m_member ? QStringLiteral("ADD") : removing ? QStringLiteral("REMOVE") : QStringLiteral("REPLACE");
    change.crewId = m_crew.id;
    change.currentUserId = m_member ? m_member->userId : QString();
    change.proposedUserId = removing ? QString() : m_chosen;
    change.roleKind = roleKind();
    change.reason = m_reason->toPlainText().toUpper();
    // This is the crew read when the person was selected, not read again now; it is empty for
    // somebody who was in no crew.
    change.expectedSourceCrewId = removing ? QString() : m_chosenSourceCrew;
    try {
        // The date goes as ISO text such as "2030-05-09", or empty for an immediate change, even
        // if a day had been picked before the switch was turned back on.
        LocalDatabase::instance().crews().changeCrewMember(
            change, immediate, immediate || !m_date.isValid() ? QString() : m_date.toString(Qt::ISODate));
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return false;
    }
    return true;
}
