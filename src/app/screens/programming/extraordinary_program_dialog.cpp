/*
 * Gathers the data of a temporary crew for one branch and one day, and turns it into a draft
 * without writing anything to the store itself. The constructor reads the day's schedule, the open
 * work orders, the workers and the vehicles once, and the searches then filter those lists in
 * memory. What the user chooses is kept in members such as the order id, the ticked ids, the
 * leader, the driver and the two time texts; the refresh methods redraw the widgets from them, so
 * a handler changes the member first and refreshes afterwards. Licences and the schedule check are
 * read again from the store during those refreshes. Accepting the form runs save(), which checks
 * the choices in order and fills m_draft only when all of them hold.
 */
#include "screens/programming/extraordinary_program_dialog.h"

#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/workforce/work_schedule_store.h"
#include "data/workforce/worker_store.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "screens/workforce/work_day_schedule_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapped_check_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Each entry holds the code kept as the combo's item data, the label shown to the user, and the
// default group name. The list is static, so the returned reference stays valid for the callers
// that loop over it.
const QList<std::tuple<QString, QString, QString>> &ExtraordinaryProgramDialog::reasons()
{
    static const QList<std::tuple<QString, QString, QString>> list = {
        {QStringLiteral("EMERGENCIA"), QStringLiteral("EMERGENCIA"),
         QStringLiteral("EXTRAORDINARIA · EMERGENCIA")},
        {QStringLiteral("APOYO"), QStringLiteral("APOYO"), QStringLiteral("EXTRAORDINARIA · APOYO")},
        {QStringLiteral("DOMINGO_FESTIVO"), QStringLiteral("DOMINGO / FESTIVO"),
         QStringLiteral("EXTRAORDINARIA · DOMINGO / FESTIVO")},
        {QStringLiteral("OTRO"), QStringLiteral("OTRO"), QStringLiteral("EXTRAORDINARIA · OTRO")}};
    return list;
}

// Turns "HH:mm" into minutes since midnight so that two times compare as numbers: "16:30" gives 16
// * 60 + 30 = 990. A part that is missing or is not a number counts as 0, and nothing is clamped
// here, unlike in parseTime().
int ExtraordinaryProgramDialog::minutesOf(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok = false;
    int hours = parts.value(0).toInt(&ok);
    if (!ok)
        hours = 0;
    int minutes = 0;
    if (parts.size() > 1) {
        const int value = parts.at(1).toInt(&ok);
        if (ok)
            minutes = value;
    }
    return hours * 60 + minutes;
}

namespace {

// An unknown code gives an empty name, which changeReason() and save() would then use as it is.
QString defaultNameOf(const QString &code)
{
    for (const auto &[reason, label, name] : ExtraordinaryProgramDialog::reasons())
        if (reason == code)
            return name;
    return QString();
}

// Pads both parts to two digits, so 8:05 becomes "08:05"; parseTime() and minutesOf() read this
// form back.
QString timeText(const QTime &time)
{
    return time.toString(QStringLiteral("HH:mm"));
}

} // namespace

// Always gives a valid time, so a picker can open on it whatever the text holds. An unreadable
// hour becomes 7 and an unreadable or missing minute 0, so an empty text gives 07:00; numbers out
// of range are clamped, so "25:70" gives 23:59.
QTime ExtraordinaryProgramDialog::parseTime(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok = false;
    int hour = parts.value(0).toInt(&ok);
    if (!ok)
        hour = 7;
    int minute = parts.size() > 1 ? parts.at(1).toInt(&ok) : 0;
    if (!ok)
        minute = 0;
    return QTime(qBound(0, hour, 23), qBound(0, minute, 59));
}

ExtraordinaryProgramDialog::ExtraordinaryProgramDialog(QWidget *anchor, const AppUser &user,
                                                       const QString &day)
    : FormDialog(anchor, QStringLiteral("PROGRAMACIÓN EXTRAORDINARIA"), 900,
                 QStringLiteral("CREAR PROGRAMACIÓN EXTRAORDINARIA"),
                 QStringLiteral("extraordinaryDialog"))
    , m_user(user)
    , m_day(day)
    , m_reason(new QComboBox)
    , m_name(new UpperCaseLineEdit)
    , m_orderSearch(new QLineEdit)
    , m_orderList(new QWidget)
    , m_noOrders(new QLabel(QStringLiteral("NO SE ENCONTRARON OT DISPONIBLES.")))
    , m_start(ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("extraStart")))
    , m_end(ui::button(QString(), QStringLiteral("outlined"), QStringLiteral("extraEnd")))
    , m_scheduleChip(new IconTextLabel(QString(), QString(), theme::primary))
    , m_selectedCount(new QLabel)
    , m_personSearch(new QLineEdit)
    , m_workerList(new QWidget)
    , m_leaderChoice(new QComboBox)
    , m_vehicleChoice(new QComboBox)
    , m_driverChoice(new QComboBox)
    , m_noLicence(new QLabel(
          QStringLiteral("NINGUNA PERSONA SELECCIONADA TIENE LICENCIA DE CONDUCCIÓN REGISTRADA.")))
    , m_notes(new QPlainTextEdit)
{
    setDismissible(false);
    LocalDatabase &db = LocalDatabase::instance();
    const QString branch = user.branchId;
    // The day's schedule sets the starting reason and times: a working day proposes the emergency
    // reason, any other day the Sunday or holiday one.
    const Row schedule = db.workSchedule().getWorkScheduleForDate(branch, day);
    m_reasonCode = schedule.integer(QStringLiteral("is_working"), 0) == 1
                       ? QStringLiteral("EMERGENCIA")
                       : QStringLiteral("DOMINGO_FESTIVO");
    const QString start = schedule.text(QStringLiteral("start_time")).trimmed();
    const QString end = schedule.text(QStringLiteral("end_time")).trimmed();
    // Orders already closed, finished in the field or finalized are left out here, so neither the
    // search nor selectOrder() can reach them.
    for (const WorkOrder &order : db.workOrders().getWorkOrders(branch)) {
        if (order.status != QLatin1String("CLOSED") && order.status != QLatin1String("FIELD_FINISHED") &&
            order.status != QLatin1String("FINALIZED"))
            m_orders.append(order);
    }
    m_workers = db.workers().getWorkers(branch, false);
    // Vehicles under repair are not offered. Those held by another crew stay in the list, since
    // they can be borrowed for the day.
    for (const Row &vehicle : db.warehouseCatalog().getVehicleWarehouseRows(branch)) {
        if (vehicle.text(QStringLiteral("status")) != QLatin1String("REPAIR"))
            m_vehicles.append(vehicle);
    }

    auto *notice = new QLabel(QStringLiteral(
        "ESTA ASIGNACIÓN ES TEMPORAL. SI TOMAS PERSONAL O VEHÍCULOS DE OTRA CUADRILLA, SOLO CAMBIA "
        "SU PROGRAMACIÓN DE ESTE DÍA. SU CUADRILLA Y ASIGNACIÓN PERMANENTE NO SE MODIFICAN."));
    notice->setWordWrap(true);
    notice->setObjectName(QStringLiteral("extraordinaryNotice"));
    addWidget(notice);

    m_reason->setObjectName(QStringLiteral("extraReason"));
    for (const auto &[code, label, name] : reasons())
        m_reason->addItem(label, code);
    // The reason and its default name are set before changeReason() is connected, so the handler
    // runs only for later changes.
    m_reason->setCurrentIndex(m_reason->findData(m_reasonCode));
    m_name->setObjectName(QStringLiteral("extraName"));
    m_name->setText(defaultNameOf(m_reasonCode));
    addField(QStringLiteral("MOTIVO *"), m_reason);
    addField(QStringLiteral("NOMBRE DEL GRUPO TEMPORAL *"), m_name);
    connect(m_reason, &QComboBox::currentIndexChanged, this, &ExtraordinaryProgramDialog::changeReason);

    m_orderSearch->setObjectName(QStringLiteral("extraOrderSearch"));
    m_orderSearch->setPlaceholderText(QStringLiteral("BUSCAR OT POR NÚMERO O PALABRAS"));
    // The lists are columns of the form's rows, scrolled with the form.
    m_orderList->setObjectName(QStringLiteral("extraOrderList"));
    m_orderRows = new QVBoxLayout(m_orderList);
    m_orderRows->setContentsMargins(0, 0, 0, 0);
    m_orderRows->setSpacing(0);
    m_noOrders->setObjectName(QStringLiteral("extraNoOrders"));
    addField(QStringLiteral("OT ASOCIADA"), m_orderSearch);
    addWidget(m_orderList);
    addWidget(m_noOrders);
    connect(m_orderSearch, &QLineEdit::textChanged, this, [this] { refreshOrders(); });

    // Hours missing from the schedule fall back to 07:00 and 16:30. Both texts must be set before
    // refreshTimes() runs at the end of the constructor.
    m_startTime = start.isEmpty() ? QStringLiteral("07:00") : start;
    m_endTime = end.isEmpty() ? QStringLiteral("16:30") : end;
    m_scheduleChip->setObjectName(QStringLiteral("extraScheduleChip"));
    auto *times = new QWidget;
    auto *timeRow = new QHBoxLayout(times);
    timeRow->setContentsMargins(0, 0, 0, 0);
    timeRow->addWidget(m_start);
    timeRow->addWidget(m_end);
    timeRow->addWidget(m_scheduleChip, 1);
    addWidget(times);
    connect(m_start, &QPushButton::clicked, this, [this] { pickTime(true); });
    connect(m_end, &QPushButton::clicked, this, [this] { pickTime(false); });

    m_selectedCount->setObjectName(QStringLiteral("extraSelectedCount"));
    m_personSearch->setObjectName(QStringLiteral("extraPersonSearch"));
    m_personSearch->setPlaceholderText(QStringLiteral("BUSCAR PERSONA POR NOMBRE, CÉDULA O CARGO"));
    m_workerList->setObjectName(QStringLiteral("extraWorkerList"));
    auto *workerRows = new QVBoxLayout(m_workerList);
    workerRows->setContentsMargins(0, 0, 0, 0);
    workerRows->setSpacing(0);
    // One row is made per worker and kept for the dialog's life. m_workerRows must stay in the
    // same order as m_workers, because refreshWorkers() pairs them by index.
    for (const WorkerDetails &worker : std::as_const(m_workers)) {
        auto *row = new WrappedCheckBox(
            worker.fullName + QStringLiteral(" — ") +
                (worker.jobRoleName.isEmpty() ? QStringLiteral("SIN CARGO") : worker.jobRoleName),
            QStringLiteral("extraWorkerTick"), m_workerList);
        row->setTouchRow();
        const QString id = worker.id;
        row->box()->setProperty("userId", id);
        // The handler acts only when the box disagrees with m_selected, so a box that is merely
        // brought in line with the list does not toggle the worker again.
        connect(row->box(), &QCheckBox::toggled, this, [this, id](bool ticked) {
            if (ticked != m_selected.contains(id))
                toggleWorker(id, ticked);
        });
        workerRows->addWidget(row);
        m_workerRows.append(row);
    }
    addField(QStringLiteral("PERSONAL TEMPORAL"), m_selectedCount);
    addWidget(m_personSearch);
    addWidget(m_workerList);
    connect(m_personSearch, &QLineEdit::textChanged, this, [this] { refreshWorkers(); });

    m_leaderChoice->setObjectName(QStringLiteral("extraLeader"));
    addField(QStringLiteral("RESPONSABLE / JEFE DEL GRUPO *"), m_leaderChoice);
    // activated is emitted for a user's pick and not for changes made by code, so refilling the
    // combo in refreshPeopleChoices() cannot overwrite m_leader. The driver's combo below relies
    // on the same.
    connect(m_leaderChoice, &QComboBox::activated, this, [this](int index) {
        m_leader = m_leaderChoice->itemData(index).toString();
    });

    m_vehicleChoice->setObjectName(QStringLiteral("extraVehicle"));
    // The first entry carries an empty id, and an empty id is what the rest of the dialog reads as
    // "no vehicle".
    m_vehicleChoice->addItem(QStringLiteral("SIN VEHÍCULO"), QString());
    for (const Row &vehicle : std::as_const(m_vehicles)) {
        QStringList label;
        const QString code = vehicle.text(QStringLiteral("code")).trimmed();
        if (!code.isEmpty())
            label.append(code);
        // The crew that holds the vehicle now is shown beside its code, for example "V1 · ACTUAL:
        // NORTE", so the user sees from whom it is taken.
        const QString holder = vehicle.text(QStringLiteral("assigned_crew_name")).trimmed();
        if (!holder.isEmpty())
            label.append(QStringLiteral("ACTUAL: ") + holder);
        m_vehicleChoice->addItem(label.join(QStringLiteral(" · ")),
                                 vehicle.text(QStringLiteral("id")));
    }
    addField(QStringLiteral("VEHÍCULO (OPCIONAL)"), m_vehicleChoice);
    m_driverChoice->setObjectName(QStringLiteral("extraDriver"));
    m_noLicence->setObjectName(QStringLiteral("extraNoLicence"));
    addField(QStringLiteral("CONDUCTOR PARA ESTA ACTIVIDAD *"), m_driverChoice);
    addWidget(m_noLicence);
    // Going back to no vehicle forgets the driver, so choosing a vehicle later requires a new
    // pick. The refresh then shows or hides the driver's controls. It is connected after the items
    // are added, as filling the combo changes its index too.
    connect(m_vehicleChoice, &QComboBox::currentIndexChanged, this, [this] {
        if (m_vehicleChoice->currentData().toString().isEmpty())
            m_driver.clear();
        refreshPeopleChoices();
    });
    connect(m_driverChoice, &QComboBox::activated, this, [this](int index) {
        m_driver = m_driverChoice->itemData(index).toString();
    });

    m_notes->setObjectName(QStringLiteral("extraNotes"));
    m_notes->setFixedHeight(90);
    m_notes->setPlaceholderText(
        QStringLiteral("EJ. EQUIPO, HERRAMIENTA O RECURSO TOMADO TEMPORALMENTE PARA LA EMERGENCIA."));
    applyUpperCase(m_notes);
    addField(QStringLiteral("OTROS RECURSOS / OBSERVACIONES"), m_notes);

    // The first drawing of the lists, the choices and the times, from the members set above; no
    // handler has run for them yet.
    refreshOrders();
    refreshWorkers();
    refreshPeopleChoices();
    refreshTimes();
    onAccept = [this] { return save(); };
}

// Opens the picker on the current start or end and stores the answer as text. The order of the two
// times is not checked here but in save(), so the user can move one past the other while changing
// both.
void ExtraordinaryProgramDialog::pickTime(bool isStart)
{
    const QString help = isStart ? QStringLiteral("HORA DE INICIO")
                                 : QStringLiteral("HORA DE FINALIZACIÓN");
    auto *picker = new TimePickerDialog(this, help, parseTime(isStart ? m_startTime : m_endTime));
    QPointer<TimePickerDialog> chosen(picker);
    // The picker is this dialog's child: were the dialog to go first, the
    // picker and this answer go with it.
    openDialog(picker, [this, chosen, isStart](int result) {
        if (!chosen || result != QDialog::Accepted)
            return;
        (isStart ? m_startTime : m_endTime) = timeText(chosen->time());
        setError(QString());
        refreshTimes();
    });
}

void ExtraordinaryProgramDialog::changeReason(int index)
{
    // The old default must be read before m_reasonCode changes, as it tells an untouched name from
    // a typed one. Going from EMERGENCIA to APOYO turns "EXTRAORDINARIA · EMERGENCIA" into
    // "EXTRAORDINARIA · APOYO", while a name such as "GRUPO NORTE" is kept.
    const QString previous = defaultNameOf(m_reasonCode);
    m_reasonCode = m_reason->itemData(index).toString();
    const QString name = m_name->text().trimmed();
    if (name.isEmpty() || name == previous)
        m_name->setText(defaultNameOf(m_reasonCode));
}

void ExtraordinaryProgramDialog::refreshOrders()
{
    const QString query = m_orderSearch->text().trimmed();
    // A row may be the one whose click brought this refresh: it goes later.
    while (QLayoutItem *item = m_orderRows->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            // The old row remains a child of m_orderList until the event loop deletes it, so it is
            // hidden at once to keep it from showing among the new rows.
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting it does not delete the
        // widget it held.
        delete item;
    }
    int shown = 0;
    for (const WorkOrder &order : std::as_const(m_orders)) {
        // At most eight matches get a row; an order beyond them is reached by narrowing the
        // search.
        if (shown >= 8)
            break;
        if (!order.matchesSearch(query))
            continue;
        ++shown;
        auto *row = new WrappedRadioButton(
            order.displayNumber() + QStringLiteral(" · ") + order.title + QStringLiteral("\n") +
                (order.location.isEmpty() ? QStringLiteral("SIN UBICACIÓN") : order.location) +
                QStringLiteral(" · ") + order.statusLabel(),
            QStringLiteral("extraOrderChoice"), m_orderList);
        row->setTouchRow();
        // The mark comes from m_orderId, so a chosen order that the search hides stays chosen and
        // is marked again when its row returns.
        row->radio()->setChecked(order.id == m_orderId);
        row->radio()->setProperty("workOrderId", order.id);
        const QString id = order.id;
        connect(row->radio(), &QRadioButton::clicked, this, [this, id] { selectOrder(id); });
        m_orderRows->addWidget(row);
    }
    m_noOrders->setVisible(shown == 0);
}

// Takes the order's own hours along with its id. A time the order lacks leaves the current one in
// place, and one it has is normalised on the way: "8:5" becomes "08:05". Hours set by hand before
// are replaced, so they are best adjusted after the order is chosen.
void ExtraordinaryProgramDialog::selectOrder(const QString &workOrderId)
{
    for (const WorkOrder &order : std::as_const(m_orders)) {
        if (order.id != workOrderId)
            continue;
        m_orderId = order.id;
        if (!order.startTime.trimmed().isEmpty())
            m_startTime = timeText(parseTime(order.startTime.trimmed()));
        if (!order.endTime.trimmed().isEmpty())
            m_endTime = timeText(parseTime(order.endTime.trimmed()));
    }
    setError(QString());
    refreshOrders();
    refreshTimes();
}

// Filters by hiding rows, never by unticking them: a selected person hidden by the search stays in
// m_selected and in the count. The query is put in capitals and the comparison is case-sensitive.
void ExtraordinaryProgramDialog::refreshWorkers()
{
    const QString query = m_personSearch->text().trimmed().toUpper();
    for (int i = 0; i < m_workers.size(); ++i) {
        const WorkerDetails &worker = m_workers.at(i);
        WrappedCheckBox *row = m_workerRows.at(i);
        row->setVisible(query.isEmpty() || worker.fullName.contains(query) ||
                        worker.jobRoleName.contains(query) ||
                        worker.identityNumber.contains(query));
        // The box only mirrors m_selected here, so its signal is held back while it is set.
        QSignalBlocker block(row->box());
        row->box()->setChecked(m_selected.contains(worker.id));
    }
    m_selectedCount->setText(display_format::countText(
        m_selected.size(), QStringLiteral("SELECCIONADO"), QStringLiteral("SELECCIONADOS")));
}

// Keeps the leader and the driver among the selected people. m_selected holds the order of
// ticking: the first person ticked leads by default, and if A, B and C were ticked and A is
// removed, B takes over. Removing the last person leaves no leader. A removed driver is cleared
// without a substitute, since the next person may hold no licence.
void ExtraordinaryProgramDialog::toggleWorker(const QString &userId, bool ticked)
{
    if (ticked) {
        if (!m_selected.contains(userId))
            m_selected.append(userId);
        if (m_leader.isEmpty())
            m_leader = userId;
    } else {
        m_selected.removeAll(userId);
        if (m_leader == userId)
            m_leader = m_selected.value(0);
        if (m_driver == userId)
            m_driver.clear();
    }
    setError(QString());
    refreshWorkers();
    refreshPeopleChoices();
}

// Refills both combos from the selected people: all of them may lead, but only those with a
// licence category on record may drive. It runs after each change of the selection or the vehicle,
// and reads the qualifications of each selected worker from the store.
void ExtraordinaryProgramDialog::refreshPeopleChoices()
{
    QSignalBlocker blockLeader(m_leaderChoice);
    QSignalBlocker blockDriver(m_driverChoice);
    m_leaderChoice->clear();
    m_driverChoice->clear();
    CrewStore crews = LocalDatabase::instance().crews();
    for (const WorkerDetails &worker : std::as_const(m_workers)) {
        if (!m_selected.contains(worker.id))
            continue;
        m_leaderChoice->addItem(worker.fullName, worker.id);
        if (!crews.getWorkerQualifications(worker.id).licenseCategories.isEmpty())
            m_driverChoice->addItem(worker.fullName, worker.id);
    }
    // A combo selects its first item by itself when it is filled, so the index is set from the
    // members again. With no driver chosen findData() gives -1 and the combo shows nobody, instead
    // of a person that m_driver does not hold.
    m_leaderChoice->setCurrentIndex(m_leaderChoice->findData(m_leader));
    m_driverChoice->setCurrentIndex(m_driverChoice->findData(m_driver));
    const bool vehicle = !m_vehicleChoice->currentData().toString().isEmpty();
    m_driverChoice->setEnabled(vehicle);
    m_driverChoice->setVisible(vehicle);
    // The notice depends on the selection as well as on the vehicle: it also shows when a vehicle
    // is chosen before anybody is ticked.
    m_noLicence->setVisible(vehicle && m_driverChoice->count() == 0);
}

void ExtraordinaryProgramDialog::refreshTimes()
{
    m_start->setText(QStringLiteral("INICIO ") + m_startTime);
    m_end->setText(QStringLiteral("FIN ") + m_endTime);
    bool outside = false;
    try {
        outside = LocalDatabase::instance().workSchedule().isOutsideNormalWorkSchedule(
            m_user.branchId, m_day, m_startTime, m_endTime);
    } catch (const std::exception &) {
    }
    // The chip only informs: save() accepts hours outside the normal schedule.
    m_scheduleChip->setText(outside ? QStringLiteral("FUERA DEL HORARIO NORMAL")
                                    : QStringLiteral("DENTRO DEL HORARIO NORMAL"));
    m_scheduleChip->setIcon(outside ? QStringLiteral("warning") : QStringLiteral("check_circle"),
                            outside ? QColor(0xC1, 0x84, 0x2B) : QColor(0x17, 0x83, 0x4F));
}

// Stops at the first rule that fails, shows its message and returns false with m_draft untouched.
bool ExtraordinaryProgramDialog::save()
{
    const QString vehicle = m_vehicleChoice->currentData().toString();
    if (m_orderId.isEmpty()) {
        setError(QStringLiteral("SELECCIONA LA OT ASOCIADA A LA PROGRAMACIÓN EXTRAORDINARIA."));
        return false;
    }
    if (m_selected.isEmpty()) {
        setError(QStringLiteral("SELECCIONA AL MENOS UNA PERSONA."));
        return false;
    }
    // An empty leader and one no longer among the selected people are refused alike.
    if (m_leader.isEmpty() || !m_selected.contains(m_leader)) {
        setError(QStringLiteral("SELECCIONA EL RESPONSABLE DEL GRUPO."));
        return false;
    }
    // Both times belong to the same day, so equal times are refused and so is a shift past
    // midnight: 22:00 to 02:00 compares 1320 with 120.
    if (minutesOf(m_startTime) >= minutesOf(m_endTime)) {
        setError(QStringLiteral("LA HORA FINAL DEBE SER POSTERIOR A LA HORA DE INICIO."));
        return false;
    }
    if (!vehicle.isEmpty() && (m_driver.isEmpty() || !m_selected.contains(m_driver))) {
        setError(QStringLiteral(
            "SI TOMAS UN VEHÍCULO TEMPORALMENTE, SELECCIONA SU CONDUCTOR PARA ESTA ACTIVIDAD."));
        return false;
    }
    ExtraordinaryProgramDraft draft;
    draft.workOrderId = m_orderId;
    const QString name = m_name->text().trimmed();
    // An emptied name falls back to the default of the current reason, so the field marked as
    // required never stops the save.
    draft.name = name.isEmpty() ? defaultNameOf(m_reasonCode) : name;
    // The draft carries the label shown, such as "DOMINGO / FESTIVO", and not the code
    // DOMINGO_FESTIVO.
    draft.reason = m_reason->currentText();
    // The set drops the order of ticking, so the leader travels in a field of its own.
    draft.memberUserIds = QSet<QString>(m_selected.begin(), m_selected.end());
    draft.leaderUserId = m_leader;
    draft.startTime = m_startTime;
    draft.endTime = m_endTime;
    draft.vehicleItemId = vehicle;
    // A driver goes into the draft only together with a vehicle.
    draft.driverUserId = vehicle.isEmpty() ? QString() : m_driver;
    draft.notes = m_notes->toPlainText().trimmed();
    m_draft = draft;
    return true;
}
