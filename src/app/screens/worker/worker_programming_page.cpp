#include "screens/worker/worker_programming_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/programming/programming_store.h"
#include "models/crew_order.h"
#include "screens/navigation_stack.h"
#include "screens/programming/admin_programming_page.h"
#include "screens/workorders/work_order_ui.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace ui;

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
    return {today.toString(QStringLiteral("yyyy-MM-dd")),
            today.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))};
}

QList<QList<ProgramEntry>> WorkerProgrammingPage::groupCards(const QList<ProgramEntry> &entries)
{
    QList<QList<ProgramEntry>> cards;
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
    return orderCrew(
        entries, [](const ProgramEntry &entry) { return entry.isLeader; },
        [](const ProgramEntry &entry) { return entry.workerName; });
}

void WorkerProgrammingPage::build(const QDate &today)
{
    QVBoxLayout *column = scrollingColumn(this, 12);
    QWidget *body = column->parentWidget();

    QString failure;
    try {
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
    column->addWidget(new PageHeader(QStringLiteral("PROGRAMACIÓN"), manage, body));
    column->addWidget(greyText(QStringLiteral("AQUÍ PUEDES VER LA PROGRAMACIÓN PUBLICADA DE TODA LA "
                                              "SUCURSAL. TU PROPIA CUADRILLA APARECE DESTACADA."),
                               body));
    if (!failure.isEmpty())
        column->addWidget(failureLine(failure, body));
    for (const QString &day : programDays(today))
        addDay(column, day);
    column->addStretch(1);
}

void WorkerProgrammingPage::addDay(QVBoxLayout *column, const QString &day)
{
    QWidget *body = column->parentWidget();
    auto *title = heavyText(day, body);
    title->setObjectName(QStringLiteral("programDay"));
    title->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    column->addWidget(title);

    QList<ProgramEntry> entries;
    try {
        entries = LocalDatabase::instance().programming().getProgramEntries(m_user.branchId, day);
    } catch (const std::exception &error) {
        column->addWidget(failureLine(cleanError(error), body));
        return;
    }
    const QList<QList<ProgramEntry>> cards = groupCards(entries);
    if (cards.isEmpty()) {
        QVBoxLayout *inside = nullptr;
        QFrame *empty = card(&inside, body, 22);
        empty->setProperty("emptyDay", true);
        inside->addWidget(greyText(QStringLiteral("AÚN NO HAY PROGRAMACIÓN PUBLICADA PARA ESTE DÍA."),
                                   empty));
        column->addWidget(empty);
        return;
    }
    for (const QList<ProgramEntry> &group : cards) {
        const bool own = std::any_of(group.cbegin(), group.cend(), [this](const ProgramEntry &e) {
            return e.userId == m_user.id;
        });
        const ProgramEntry &first = group.first();
        QVBoxLayout *inside = nullptr;
        QFrame *frame = own ? card(&inside, body, 22, 2, theme::primary.name())
                            : card(&inside, body, 22, 1, QStringLiteral("#CBD6E2"));
        frame->setProperty("programCard", true);
        frame->setProperty("ownCrew", own);

        auto *top = new QHBoxLayout;
        top->addWidget(heavyText(first.workOrderLabel + QStringLiteral(" · ") + first.title, frame), 1);
        if (own)
            top->addWidget(chip(QStringLiteral("MI CUADRILLA"), QStringLiteral("chip"), QString(), frame), 0, Qt::AlignTop);
        inside->addLayout(top);
        inside->addWidget(greyText(first.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN")
                                                                      : first.location,
                                   frame));
        const QString crew = first.crewType == QLatin1String("PRIMARY")
                                 ? QStringLiteral("CUADRILLA PRINCIPAL")
                                 : first.crewName;
        auto *times = greyText(
            (first.startTime.isEmpty() ? QStringLiteral("--:--") : first.startTime)
                + QStringLiteral("–")
                + (first.endTime.isEmpty() ? QStringLiteral("--:--") : first.endTime)
                + QStringLiteral(" · ") + crew,
            frame);
        times->setObjectName(QStringLiteral("programTimes"));
        times->setStyleSheet(QStringLiteral("color: #5F6F7D; font-size: 11px;"));
        inside->addWidget(times);
        if (!first.vehicleCode.isEmpty()) {
            auto *vehicle = new QHBoxLayout;
            auto *icon = new QLabel(frame);
            icons::setLabelIcon(icon, QStringLiteral("local_shipping"), 16, theme::primary);
            vehicle->addWidget(icon);
            vehicle->addWidget(new QLabel(QStringLiteral("VEHÍCULO: ") + first.vehicleCode, frame), 1);
            inside->addLayout(vehicle);
        }
        inside->addWidget(divider(frame));

        // People table: two columns 1.35 : 1, a shaded header row.
        auto *table = new QWidget(frame);
        table->setObjectName(QStringLiteral("programPeople"));
        auto *grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(0);
        grid->setColumnStretch(0, 135);
        grid->setColumnStretch(1, 100);
        const auto cell = [table](const QString &text, const QString &style) {
            auto *label = new QLabel(text, table);
            label->setWordWrap(true);
            label->setStyleSheet(QStringLiteral("padding: 6px 8px; border-bottom: 1px solid #E3E8EE; ")
                                 + style);
            return label;
        };
        const QString header = QStringLiteral("background: #EEF2F6; font-weight: 900;");
        grid->addWidget(cell(QStringLiteral("NOMBRE"), header), 0, 0);
        grid->addWidget(cell(QStringLiteral("CARGO"), header), 0, 1);
        int row = 1;
        for (const ProgramEntry &entry : orderPeople(group)) {
            const bool marked = entry.isLeader || entry.userId == m_user.id;
            const QString shade = marked ? QStringLiteral("background: #E8F0FE;") : QString();
            QLabel *name = cell(entry.workerName,
                                shade + (marked ? QStringLiteral("font-weight: 900;")
                                                : QStringLiteral("font-weight: 700;")));
            name->setProperty("personName", true);
            name->setProperty("heavy", marked);
            QString role = entry.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO")
                                                                 : entry.jobRoleName;
            if (entry.isLeader)
                role += QStringLiteral(" · JEFE/LÍDER");
            QLabel *roleCell = cell(role, shade);
            roleCell->setProperty("personRole", true);
            grid->addWidget(name, row, 0);
            grid->addWidget(roleCell, row, 1);
            ++row;
        }
        inside->addWidget(table);
        column->addWidget(frame);
    }
}

void WorkerProgrammingPage::openManagement()
{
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
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(workOrderUi::appBar(this, QStringLiteral("GESTIONAR PROGRAMACIÓN")));
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(16, 16, 16, 16);
    // Changes show on the programme page at the shell's next refresh.
    inner->addWidget(new AdminProgrammingPage(user, [] {}, this));
    outer->addLayout(inner, 1);
}
