/*
 * Shows the crews programmed in the user's branch for today and tomorrow, one card for each crew
 * of an order. The page builds its header at once and hands the reading to the store's worker,
 * which groups the entries into cards and orders the people before the result comes back. From
 * then on a cursor of day and card walks through the finished read, and a timer adds the widgets
 * in short steps so that the window stays responsive. Users with a create or edit permission also
 * get a button that pushes a second page, a frame around the administrators' programming page.
 */
#include "screens/worker/worker_programming_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/programming/programming_store.h"
#include "models/crew_order.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/warehouse/store_worker_read.h"
#include "screens/workorders/work_order_ui.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/people_table.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

// The two days as read on the store's worker: each day's cards grouped and
// their people in the order shown, or the day's failure.
struct WorkerProgrammeRead
{
    struct Day
    {
        QString day;
        QList<QList<ProgramEntry>> cards;
        // Checked before the cards wherever the day is shown or counted, so cards gathered before
        // an error are not displayed. With this and the cards both empty, the day has no
        // programme.
        QString failure;
    };
    QList<Day> days;
};

// Takes the date once from the system clock and passes it on, so both days come from the same
// value.
WorkerProgrammingPage::WorkerProgrammingPage(const AppUser &user, QWidget *parent)
    : WorkerProgrammingPage(user, QDate::currentDate(), parent)
{}

WorkerProgrammingPage::WorkerProgrammingPage(const AppUser &user, const QDate &today,
                                             QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("workerProgrammingPage"));
    build(today);
}

QStringList WorkerProgrammingPage::programDays(const QDate &today)
{
    // The calendar does the addition, so on the last day of a month the second text is the first
    // of the next month.
    return {today.toString(QStringLiteral("yyyy-MM-dd")),
            today.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))};
}

QList<QList<ProgramEntry>> WorkerProgrammingPage::groupCards(const QList<ProgramEntry> &entries)
{
    // Cards keep the order in which their first entry appears, and entries keep their order within
    // a card. Entries of crews A, B, A give two cards: A with two people, then B with one.
    QList<QList<ProgramEntry>> cards;
    // Holds each card's index in the list and not a pointer to it, since appending may move the
    // cards in memory.
    QHash<QString, int> positions;
    for (const ProgramEntry &entry : entries) {
        const QString key = entry.workOrderId + QLatin1Char('|') + entry.crewType + QLatin1Char('|')
                            + entry.crewName;
        auto found = positions.constFind(key);
        if (found == positions.cend()) {
            positions.insert(key, int(cards.size()));
            cards.append({entry});
        } else {
            cards[*found].append(entry);
        }
    }
    return cards;
}

QList<ProgramEntry> WorkerProgrammingPage::orderPeople(const QList<ProgramEntry> &entries)
{
    // orderCrew gets just two facts about each entry, whether it is the leader and the worker's
    // name. makeCard() later shows the people in the order returned here.
    return orderCrew(
        entries, [](const ProgramEntry &entry) { return entry.isLeader; },
        [](const ProgramEntry &entry) { return entry.workerName; });
}

void WorkerProgrammingPage::build(const QDate &today)
{
    m_column = scrollingColumn(this, 12);
    QWidget *body = m_column->parentWidget();

    QString failure;
    try {
        // Either permission is enough for the button. If the lookup throws, m_canManage is not
        // assigned, the error is shown under the intro, and the programme is read all the same.
        const QSet<QString> permissions =
            LocalDatabase::instance().auth().getEffectivePermissionIds(m_user.id);
        m_canManage = permissions.contains(QStringLiteral("MANTENIMIENTO.PROGRAMACION.CREATE"))
                      || permissions.contains(QStringLiteral("MANTENIMIENTO.PROGRAMACION.EDIT"));
    } catch (const std::exception &error) {
        failure = cleanError(error);
    }

    QPushButton *manage = nullptr;
    if (m_canManage) {
        manage = outlinedButton(QStringLiteral("GESTIONAR"));
        manage->setObjectName(QStringLiteral("manageProgramButton"));
        icons::setButtonIcon(manage, QStringLiteral("edit_calendar"), theme::primary);
        connect(manage, &QPushButton::clicked, this, [this] { openManagement(); });
    }
    m_column->addWidget(new PageHeader(QStringLiteral("PROGRAMACIÓN"), manage, body));
    m_column->addWidget(text(QStringLiteral("AQUÍ PUEDES VER LA PROGRAMACIÓN PUBLICADA DE TODA LA "
                                            "SUCURSAL. TU PROPIA CUADRILLA APARECE DESTACADA."),
                             QStringLiteral("muted"), QStringLiteral("programIntro"), body));
    if (!failure.isEmpty())
        m_column->addWidget(failureLine(failure, body));
    // This stretch must stay the last item of the column: it keeps the content at the top, and
    // appendNext() inserts each widget just before it.
    m_column->addStretch(1);

    // The steps that make the cards run from a timer of 1 ms: a timer of its
    // own takes its turn among the window's other timers, so the window
    // answers between two steps.
    m_step = new QTimer(this);
    // Fires once per start, so the steps end by themselves when appendStep() does not start it
    // again.
    m_step->setSingleShot(true);
    m_step->setInterval(1);
    connect(m_step, &QTimer::timeout, this, &WorkerProgrammingPage::appendStep);
    // Comes last because the read's callback starts m_step, and the steps it sets off insert into
    // m_column.
    read(programDays(today));
}

void WorkerProgrammingPage::read(const QStringList &days)
{
    m_reading = true;
    // Captures copies of the branch and the days and not the page, as this part runs on the
    // store's worker. It must touch no widget and no member of the page.
    auto work = [branchId = m_user.branchId, days](LocalDatabase &store) {
        auto read = std::make_shared<WorkerProgrammeRead>();
        for (const QString &day : days) {
            WorkerProgrammeRead::Day shown{day, {}, {}};
            // Caught day by day, so an error in one day still leaves the other with its cards.
            try {
                for (const QList<ProgramEntry> &group :
                     groupCards(store.programming().getProgramEntries(branchId, day)))
                    shown.cards.append(orderPeople(group));
            } catch (const std::exception &error) {
                shown.failure = cleanError(error);
            }
            read->days.append(shown);
        }
        // Handed over as const: from here on the page only reads it, and the cursor members alone
        // record how far it has been shown.
        return std::shared_ptr<const WorkerProgrammeRead>(read);
    };
    const bool started = readOnStoreWorker(
        this, std::move(work),
        [this](std::shared_ptr<const WorkerProgrammeRead> read) {
            m_reading = false;
            m_read = std::move(read);
            // The cursor points at the next item to make. A card value of -1 stands for the day's
            // heading, and 0 and up for the card at that index, or for the single line of a failed
            // or empty day.
            m_nextDay = 0;
            m_nextCard = -1;
            m_step->start();
        },
        [this] {
            // A failure is shown by the snack bar; either way the read is over.
            m_reading = false;
            return true;
        });
    // When the read could not be started, the flag set at the top is cleared here.
    if (!started)
        m_reading = false;
}

// Counts the headings, cards and single lines still to be made. It is 0 before a read has arrived
// as well as after everything is shown, so 0 alone does not mean the page is complete.
qsizetype WorkerProgrammingPage::pendingItems() const
{
    if (!m_read)
        return 0;
    qsizetype left = 0;
    for (int d = m_nextDay; d < m_read->days.size(); ++d) {
        const WorkerProgrammeRead::Day &day = m_read->days.at(d);
        // One heading plus the cards, or plus one line if the day failed or is empty. This must
        // match what appendNext() makes. For a current day of 3 cards with m_nextCard at 1 there
        // are 4 items, of which 2 are done (heading and first card), so 2 are left. An empty day
        // after it adds 2 more.
        const qsizetype items =
            1 + (day.failure.isEmpty() ? std::max<qsizetype>(1, day.cards.size()) : 1);
        left += d == m_nextDay ? items - (m_nextCard + 1) : items;
    }
    return left;
}

void WorkerProgrammingPage::showAll()
{
    // Makes everything left in one go, without the pauses of the timer. Before a read has arrived
    // it does nothing, and a step still waiting on the timer afterwards finds nothing to add.
    while (appendNext()) {
    }
}

void WorkerProgrammingPage::appendStep()
{
    // The time is checked after each item. With items of 3 ms the clock reads 3, 6 and 9, so the
    // step ends after the third and the timer brings the next one. Once appendNext() has nothing
    // left the loop ends without starting the timer.
    QElapsedTimer step;
    step.start();
    // At least one item a step, and no more once the step has taken 8 ms: a
    // card of a crew of four takes a few ms to make, style and lay out.
    while (appendNext()) {
        if (step.elapsed() >= 8) {
            m_step->start();
            return;
        }
    }
}

// Makes exactly one item, moves the cursor past it and returns true. It returns false, changing
// nothing, when there is no read yet or all days are done.
bool WorkerProgrammingPage::appendNext()
{
    if (!m_read || m_nextDay >= m_read->days.size())
        return false;
    const WorkerProgrammeRead::Day &day = m_read->days.at(m_nextDay);
    QWidget *body = m_column->parentWidget();
    QWidget *made = nullptr;
    bool dayDone = false;
    if (m_nextCard < 0) {
        QLabel *title = text(display_format::dayText(day.day), QStringLiteral("title"),
                             QStringLiteral("programDay"), body);
        made = title;
    } else if (!day.failure.isEmpty()) {
        made = failureLine(day.failure, body);
        // A failure or an empty day has a single item after its heading, so the day ends here.
        dayDone = true;
    } else if (day.cards.isEmpty()) {
        QFrame *empty = card(QStringLiteral("emptyProgramDay"), body);
        empty->setProperty("emptyDay", true);
        auto *inside = new QVBoxLayout(empty);
        inside->setContentsMargins(16, 14, 16, 14);
        inside->addWidget(text(QStringLiteral("AÚN NO HAY PROGRAMACIÓN PUBLICADA PARA ESTE DÍA."),
                               QStringLiteral("muted"), QStringLiteral("emptyDayText"), empty));
        made = empty;
        dayDone = true;
    } else {
        made = makeCard(day.cards.at(m_nextCard));
        // True on the last card: with 3 cards, m_nextCard is 2 and 2 + 1 reaches the size.
        dayDone = m_nextCard + 1 >= day.cards.size();
    }
    if (dayDone) {
        ++m_nextDay;
        // Back to -1 so that the next day begins with its heading. In the other branch the same
        // value steps from -1 to 0, the first card.
        m_nextCard = -1;
    } else {
        ++m_nextCard;
    }
    // Before the closing stretch; shown within the step, so that the step's
    // time counts its style being worked out.
    m_column->insertWidget(m_column->count() - 1, made);
    // While the page is hidden the new widget is left alone, and it appears together with its
    // parent.
    if (body->isVisible())
        made->show();
    return true;
}

QWidget *WorkerProgrammingPage::makeCard(const QList<ProgramEntry> &group)
{
    QWidget *body = m_column->parentWidget();
    // The crew counts as the user's own if any of its entries carries the user's id, leader or
    // not.
    const bool own = std::any_of(group.cbegin(), group.cend(),
                                 [this](const ProgramEntry &e) { return e.userId == m_user.id; });
    // The group must hold at least one entry, as first() needs one. Title, place, times and
    // vehicle are all taken from this entry, while grouping only ensures that order, crew type and
    // crew name agree.
    const ProgramEntry &first = group.first();
    QFrame *frame = card(QStringLiteral("programCard"), body);
    frame->setProperty("programCard", true);
    frame->setProperty("ownCrew", own);
    // The own crew's frame is the theme's: primary and thicker.
    frame->setProperty("accent", own);
    auto *inside = new QVBoxLayout(frame);
    inside->setContentsMargins(16, 14, 16, 14);
    inside->setSpacing(6);

    auto *top = new QHBoxLayout;
    top->addWidget(text(first.workOrderLabel + QStringLiteral(" · ") + first.title,
                        QStringLiteral("title"), QStringLiteral("programOrder"), frame),
                   1);
    if (own)
        top->addWidget(
            chip(QStringLiteral("MI CUADRILLA"), QStringLiteral("chip"), QString(), frame), 0,
            Qt::AlignTop);
    inside->addLayout(top);
    inside->addWidget(
        text(first.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN") : first.location,
             QStringLiteral("muted"), QStringLiteral("programLocation"), frame));
    // The primary crew gets a fixed caption, other crews their own name.
    const QString crew = first.crewType == QLatin1String("PRIMARY")
                             ? QStringLiteral("CUADRILLA PRINCIPAL")
                             : first.crewName;
    // Each missing time is replaced separately, so a start of 08:00 without an end reads
    // "08:00–--:--" before the crew's name.
    inside->addWidget(text((first.startTime.isEmpty() ? QStringLiteral("--:--") : first.startTime) +
                               QStringLiteral("–") +
                               (first.endTime.isEmpty() ? QStringLiteral("--:--") : first.endTime) +
                               QStringLiteral(" · ") + crew,
                           QStringLiteral("muted"), QStringLiteral("programTimes"), frame));
    if (!first.vehicleCode.isEmpty()) {
        auto *vehicle = new QHBoxLayout;
        auto *icon = new QLabel(frame);
        icons::setLabelIcon(icon, QStringLiteral("local_shipping"), 16, theme::primary);
        vehicle->addWidget(icon);
        vehicle->addWidget(text(QStringLiteral("VEHÍCULO: ") + first.vehicleCode, QString(),
                                QStringLiteral("programVehicle"), frame),
                           1);
        inside->addLayout(vehicle);
    }

    QList<PeopleTableRow> rows;
    for (const ProgramEntry &entry : group) {
        QString role =
            entry.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO") : entry.jobRoleName;
        if (entry.isLeader)
            role += QStringLiteral(" · JEFE/LÍDER");
        // The third value marks a row for the leader and also for the user, so in another crew's
        // card only leaders are marked.
        rows.append({entry.workerName, role, entry.isLeader || entry.userId == m_user.id});
    }
    auto *people = new PeopleTable(rows, frame);
    people->setObjectName(QStringLiteral("programPeople"));
    inside->addSpacing(4);
    inside->addWidget(people);
    return frame;
}

void WorkerProgrammingPage::openManagement()
{
    // Outside a navigation stack there is nowhere to push the page, so the button then does
    // nothing.
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    stack->push(new ProgrammingManagementPage(m_user));
}

// ---------------------------------------------------------------------------

ProgrammingManagementPage::ProgrammingManagementPage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("programmingManagementPage"));
    auto *outer = new QVBoxLayout(this);
    // The outer layout has no margins, which lets the bar reach the page's edges. The inner one
    // sets the 16 pixels around the programming page and takes the remaining height.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(workOrderUi::appBar(this, QStringLiteral("GESTIONAR PROGRAMACIÓN")));
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(16, 16, 16, 16);
    // Changes show on the programme page at the shell's next refresh.
    inner->addWidget(new AdminProgrammingPage(user, [] {}, this));
    outer->addLayout(inner, 1);
}
