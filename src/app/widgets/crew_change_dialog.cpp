/*
 * Collects a request to swap one crew member for another person, using two dialogs. The form holds
 * the member's id, the replacement and the reason, and its search button opens a full-window list
 * filtered as the user types. A tapped row stores the candidate and accepts the search, whose
 * result callback copies it into the form. Accepting the form runs send(), which either shows an
 * error and keeps the form open or fills the draft the caller reads afterwards.
 */
#include "widgets/crew_change_dialog.h"

#include "models/crew_order.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapping_button.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kIncomplete = QStringLiteral("SELECCIONA AL TRABAJADOR ACTUAL, SU REEMPLAZO Y ESCRIBE EL MOTIVO.");

QString detailLine(const WorkerDetails &candidate, const std::function<QString(const QString &)> &availability)
{
    // Without an availability function the line simply ends after the second separator.
    return candidate.identityNumber + QStringLiteral(" · ") +
           (candidate.jobRoleName.isEmpty() ? QStringLiteral("SIN CARGO") : candidate.jobRoleName) +
           QStringLiteral(" · ") + (availability ? availability(candidate.id) : QString());
}

} // namespace

// --- PersonnelSearchDialog ---------------------------------------------------

PersonnelSearchDialog::PersonnelSearchDialog(QWidget *anchor, const QList<WorkerDetails> &candidates,
                                             std::function<QString(const QString &)> availabilityLabel)
    : OverlayDialog(anchor)
    , m_candidates(candidates)
    , m_availability(std::move(availabilityLabel))
{
    setObjectName(QStringLiteral("personnelSearch"));
    setDismissible(false);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("searchBackButton"));
    icons::setButtonIcon(back, QStringLiteral("arrow_back"), theme::primary);
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &QDialog::reject);
    bar->addWidget(back);
    m_query = new UpperCaseLineEdit;
    m_query->setObjectName(QStringLiteral("personnelQuery"));
    m_query->setPlaceholderText(QStringLiteral("BUSCAR PERSONAL"));
    bar->addWidget(m_query, 1);
    auto *clear = new QToolButton;
    clear->setObjectName(QStringLiteral("searchClearButton"));
    icons::setButtonIcon(clear, QStringLiteral("close"), theme::muted);
    clear->setAutoRaise(true);
    connect(clear, &QToolButton::clicked, m_query, &QLineEdit::clear);
    bar->addWidget(clear);
    contentLayout()->addLayout(bar);
    m_listWidget = new QWidget;
    m_list = new QVBoxLayout(m_listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    contentLayout()->addWidget(ui::scrollArea(m_listWidget), 1);
    connect(m_query, &QLineEdit::textChanged, this, [this] { render(); });
    connect(m_query, &QLineEdit::returnPressed, this, [this] { render(); });
    // Fills the list with every candidate before anything is typed, as the query is still empty.
    render();
    m_query->setFocus();
}

QRect PersonnelSearchDialog::panelGeometry() const
{
    return rect();
}

bool PersonnelSearchDialog::matches(const WorkerDetails &candidate, const QString &query)
{
    const QString key = crewNameSortKey(query);
    // A query with an empty key filters nothing.
    if (key.isEmpty())
        return true;
    // The fields are searched as one text, so a query may run from the end of the name into the
    // identity number.
    return crewNameSortKey(candidate.fullName + QLatin1Char(' ') + candidate.identityNumber + QLatin1Char(' ') +
                           candidate.jobRoleName)
        .contains(key);
}

void PersonnelSearchDialog::setQuery(const QString &query)
{
    m_query->setText(query);
}

QStringList PersonnelSearchDialog::shownIds() const
{
    QStringList ids;
    // Rows replaced by render() remain children until the event loop deletes them; their hidden
    // state is what keeps them out of the result.
    for (QPushButton *row : m_listWidget->findChildren<QPushButton *>(QStringLiteral("personRow")))
        if (!row->isHidden())
            ids.append(row->property("userId").toString());
    return ids;
}

void PersonnelSearchDialog::render()
{
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The closing stretch has no widget. The loop ends when the layout is empty and takeAt()
    // returns null.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    int shown = 0;
    for (const WorkerDetails &candidate : std::as_const(m_candidates)) {
        if (!matches(candidate, m_query->text()))
            continue;
        ++shown;
        auto *row = new WrappingButton(candidate.fullName + QLatin1Char('\n') + detailLine(candidate, m_availability));
        row->setObjectName(QStringLiteral("personRow"));
        row->setProperty("userId", candidate.id);
        row->setIcon(icons::icon(QStringLiteral("person"), theme::primary));
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; }"));
        // The candidate is captured by value because the loop's reference is gone by the time of a
        // click. It is stored before accept(), since the result callback reads chosen().
        connect(row, &QPushButton::clicked, this, [this, candidate] {
            m_chosen = candidate;
            accept();
        });
        m_list->addWidget(row);
    }
    if (shown == 0)
        m_list->addWidget(ui::text(QStringLiteral("NO HAY PERSONAL QUE COINCIDA CON LA BÚSQUEDA."),
                                      QStringLiteral("muted"), QStringLiteral("noPersonnel")));
    // Takes up the spare height so that a few rows stay at the top.
    m_list->addStretch(1);
}

// --- CrewChangeDialog --------------------------------------------------------

CrewChangeDialog::CrewChangeDialog(QWidget *anchor, const QList<WorkOrderMember> &members,
                                   const QList<WorkerDetails> &candidates,
                                   std::function<QString(const QString &)> availabilityLabel)
    : FormDialog(anchor, QStringLiteral("SOLICITAR CAMBIO DE PERSONAL"), 560, QStringLiteral("ENVIAR SOLICITUD"),
                 QStringLiteral("crewChangeDialog"))
    , m_candidates(candidates)
    , m_availability(std::move(availabilityLabel))
{
    setDismissible(false);
    m_members = new QComboBox;
    m_members->setObjectName(QStringLiteral("memberToReplaceField"));
    for (const WorkOrderMember &member : members)
        if (!member.isLeader)
            m_members->addItem(member.fullName, member.userId);
    // A filled combo box selects its first entry by itself; clearing that keeps the display in
    // step with the empty m_memberId and forces a deliberate choice.
    m_members->setCurrentIndex(-1);
    // activated comes only from the user's choice, not from setCurrentIndex(), which is why
    // chooseMember() sets m_memberId itself.
    connect(m_members, &QComboBox::activated, this,
            [this](int index) { m_memberId = m_members->itemData(index).toString(); });
    addField(QStringLiteral("TRABAJADOR A REEMPLAZAR *"), m_members);
    m_searchButton =
        ui::button(QStringLiteral("BUSCAR REEMPLAZO EN PERSONAL"), QStringLiteral("outlined"),
                   QStringLiteral("searchReplacementButton"), QStringLiteral("person"));
    connect(m_searchButton, &QPushButton::clicked, this, &CrewChangeDialog::search);
    addWidget(m_searchButton);
    m_replacementLine = ui::text(QString(), QStringLiteral("muted"), QStringLiteral("replacementLine"));
    m_replacementLine->hide();
    addWidget(m_replacementLine);
    m_reason = new QPlainTextEdit;
    m_reason->setObjectName(QStringLiteral("changeReasonField"));
    const int line = m_reason->fontMetrics().lineSpacing();
    // Room for two to five lines: a line spacing of 16 gives heights from 46 to 94.
    m_reason->setMinimumHeight(2 * line + 14);
    m_reason->setMaximumHeight(5 * line + 14);
    // The reason is always upper case.
    connect(m_reason, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_reason->toPlainText();
        if (text != text.toUpper()) {
            QTextCursor cursor = m_reason->textCursor();
            const int at = cursor.position();
            // Replacing the text would emit textChanged again from inside this handler.
            const QSignalBlocker block(m_reason);
            m_reason->setPlainText(text.toUpper());
            cursor = m_reason->textCursor();
            // setPlainText() moves the cursor to the start, so its old position is put back. It is
            // capped at the length of the new text because upper-casing can change the number of
            // characters, as when "ß" becomes "SS".
            cursor.setPosition(qMin(at, int(m_reason->toPlainText().size())));
            m_reason->setTextCursor(cursor);
        }
    });
    addField(QStringLiteral("MOTIVO DEL CAMBIO *"), m_reason);
    // The returned value tells whether the input was complete.
    onAccept = [this] { return send(); };
}

void CrewChangeDialog::chooseMember(const QString &userId)
{
    const int index = m_members->findData(userId);
    // An unknown id gives index -1, which clears both the visible selection and the stored id.
    m_members->setCurrentIndex(index);
    m_memberId = index >= 0 ? userId : QString();
}

void CrewChangeDialog::chooseReplacement(const WorkerDetails &candidate)
{
    m_replacement = candidate;
    m_searchButton->setText(candidate.fullName);
    m_replacementLine->setText(detailLine(candidate, m_availability));
    m_replacementLine->show();
}

void CrewChangeDialog::search()
{
    auto *page = new PersonnelSearchDialog(this, m_candidates, m_availability);
    // The callback runs later, when either dialog may already have been destroyed; the guarded
    // pointers then read as null.
    QPointer<CrewChangeDialog> self(this);
    QPointer<PersonnelSearchDialog> watched(page);
    openDialog(page, [self, watched](int result) {
        // Nothing chosen keeps the previous replacement.
        if (!self || !self->isVisible() || result != QDialog::Accepted || !watched || !watched->chosen())
            return;
        // Passes the candidate on while the search dialog still exists; the form keeps its own
        // copy.
        self->chooseReplacement(*watched->chosen());
    });
}

bool CrewChangeDialog::send()
{
    // Trimming comes before the check, so a reason made of blanks counts as missing.
    const QString reason = m_reason->toPlainText().trimmed().toUpper();
    if (m_memberId.isEmpty() || !m_replacement || reason.isEmpty()) {
        setError(kIncomplete);
        return false;
    }
    // The draft is set only here, after all three parts are known to be present.
    m_draft = CrewChangeDraft{m_memberId, m_replacement->id, reason};
    return true;
}
