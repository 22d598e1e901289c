/*
 * Assigns a vehicle and a driver to a crew, or takes the crew's vehicle away. The constructor
 * reads the vehicles, drivers and present assignment once, while render() reads the current
 * holders again each time it rebuilds the rows. Choosing a row goes through selectVehicle(), which
 * asks for confirmation if another crew holds the vehicle and remembers which crew that was.
 * save() looks the holder up again, asks once more if that confirmation no longer fits, and closes
 * the dialog only after the store call succeeds. Store failures are caught and shown in the form.
 */
#include "widgets/crew_vehicle_dialog.h"

#include "data/crews/crew_page_reads.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "widgets/error_text.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapping_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kChooseBoth = QStringLiteral("SELECCIONA EL VEHÍCULO Y EL CONDUCTOR.");
const QString kNoDriver = QStringLiteral("AGREGA UN CONDUCTOR A LA CUADRILLA Y REGISTRA SU LICENCIA EN PERSONAL.");

// Only the name is upper-cased; the licences are shown as stored.
QString driverText(const Row &driver)
{
    return driver.text(QStringLiteral("name")).toUpper() + QStringLiteral(" · ") + driver.text(QStringLiteral("licenses"));
}

} // namespace

QString CrewVehicleDialog::plateKey(const QString &text)
{
    // Everything but A-Z and digits is dropped after upper-casing, so "abc-12 3" and "ABC123" give
    // the same key.
    static const QRegularExpression other(QStringLiteral("[^A-Z0-9]"));
    return text.toUpper().remove(other);
}

CrewVehicleDialog::CrewVehicleDialog(QWidget *anchor, const CrewSummary &crew)
    : FormDialog(anchor, QStringLiteral("ASIGNAR VEHÍCULO"), 660, QStringLiteral("ASIGNAR"),
                 QStringLiteral("crewVehicleDialog"))
    , m_crew(crew)
{
    std::optional<Row> current;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        // The three reads share one try block: if one throws, it and those after it leave their
        // values empty, and the dialog still opens with the error.
        m_vehicles = db.warehouseCatalog().getWarehouseCatalogItems(crew.branchId, true, QStringLiteral("VEHICLE"));
        m_drivers = db.crews().getCrewDrivers(crew.id);
        current = db.crews().getCrewVehicle(crew.id);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
    }
    m_hadVehicle = current.has_value();
    if (current) {
        m_vehicleId = current->text(QStringLiteral("vehicle_item_id"));
        // m_vehicleId follows the user's choice, while this copy keeps marking the vehicle the
        // crew had at opening.
        m_currentVehicleId = m_vehicleId;
    }
    const QString stored = current ? current->text(QStringLiteral("driver_user_id")) : QString();
    // A single driver is taken without asking, even if another one is stored. With several, the
    // stored driver is preselected only while still among them; otherwise m_driverId stays empty
    // and save() asks for a choice.
    if (m_drivers.size() == 1) {
        m_driverId = m_drivers.first().text(QStringLiteral("id"));
    } else {
        for (const Row &driver : std::as_const(m_drivers))
            if (driver.text(QStringLiteral("id")) == stored)
                m_driverId = stored;
    }

    addReadOnly(QStringLiteral("CUADRILLA"), crew.name);
    if (m_drivers.isEmpty()) {
        addWidget(ui::text(kNoDriver, QStringLiteral("muted"), QStringLiteral("noDriverNote")));
    } else if (m_drivers.size() == 1) {
        addWidget(ui::text(QStringLiteral("CONDUCTOR: ") + driverText(m_drivers.first()), QString(),
                              QStringLiteral("singleDriver")));
    } else {
        m_driverList = new QComboBox;
        m_driverList->setObjectName(QStringLiteral("driverField"));
        for (const Row &driver : std::as_const(m_drivers))
            m_driverList->addItem(driverText(driver), driver.text(QStringLiteral("id")));
        // Without a preselected driver findData() gives -1, so the box shows no choice instead of
        // its first entry.
        m_driverList->setCurrentIndex(m_driverList->findData(m_driverId));
        // Only a choice by the user arrives here; selectDriver() sets the id and the box itself.
        connect(m_driverList, &QComboBox::activated, this,
                [this](int index) { m_driverId = m_driverList->itemData(index).toString(); });
        addField(QStringLiteral("¿A QUÉ CONDUCTOR DESEAS ASIGNARLO?"), m_driverList);
    }
    m_searchField = new UpperCaseLineEdit;
    m_searchField->setObjectName(QStringLiteral("plateSearch"));
    m_searchField->setPlaceholderText(QStringLiteral("BUSCAR POR PLACA COMPLETA O PARCIAL"));
    connect(m_searchField, &QLineEdit::textChanged, this, &CrewVehicleDialog::setSearch);
    addWidget(m_searchField);
    // The rows lie in the form itself: the card grows to show them, up to
    // the window, and scrolls past that with the rest of the form.
    m_listWidget = new QWidget;
    m_listWidget->setObjectName(QStringLiteral("vehicleBox"));
    m_list = new QVBoxLayout(m_listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    addWidget(m_listWidget);

    if (m_hadVehicle) {
        m_removeButton = ui::button(QStringLiteral("QUITAR VEHÍCULO"), QStringLiteral("text"),
                                       QStringLiteral("removeVehicleButton"));
        // Removal needs neither a vehicle nor a driver, so it skips the form's accept path and
        // calls save() directly.
        connect(m_removeButton, &QPushButton::clicked, this, [this] { save(true); });
        // The button goes first in the row of the cancel button; if that row has another kind of
        // layout, it is added to the form instead.
        if (auto *row = qobject_cast<QHBoxLayout *>(cancelButton()->parentWidget()->layout()))
            row->insertWidget(0, m_removeButton);
        else
            addWidget(m_removeButton);
    }
    // Without a driver no assignment is possible, but an existing vehicle can still be removed.
    acceptButton()->setEnabled(!m_drivers.isEmpty());
    onAccept = [this] {
        save(false);
        return false; // save() closes the dialog itself on success
    };
    // Comes last because it fills m_list and needs the vehicles, drivers and selection set above.
    render();
}

void CrewVehicleDialog::readHolders()
{
    // Cleared before the read, so a failure leaves no holders rather than outdated ones.
    m_holders.clear();
    try {
        const QHash<QString, Row> byCrew =
            crew_page_reads::crewVehiclesByCrew(LocalDatabase::instance(), m_crew.branchId);
        // Turns the map from crew to assignment into one from vehicle to assignment, which is how
        // render() looks it up.
        for (const Row &row : byCrew)
            m_holders.insert(row.text(QStringLiteral("vehicle_item_id")), row);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
    }
}

QStringList CrewVehicleDialog::shownVehicleIds() const
{
    return m_shownIds;
}

void CrewVehicleDialog::setSearch(const QString &text)
{
    m_search = text.toUpper();
    render();
}

void CrewVehicleDialog::render()
{
    // Another crew may take or give up a vehicle while the dialog is open.
    readHolders();
    // A row's own click can lead here through selectVehicle(), so the old rows must outlive this
    // call: they are hidden now and deleted by the event loop.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QString key = plateKey(m_search);
    m_shownIds.clear();
    int shown = 0;
    // The crew's present vehicle heads the list.
    QList<WarehouseCatalogItem> ordered = m_vehicles;
    // The stable partition moves the present vehicle to the front and keeps the others in the
    // order they were read.
    std::stable_partition(ordered.begin(), ordered.end(), [this](const WarehouseCatalogItem &item) {
        return item.id == m_currentVehicleId;
    });
    for (const WarehouseCatalogItem &item : std::as_const(ordered)) {
        // Both sides are reduced to plate keys, so typing "c-12" finds a code stored as "ABC 123".
        // A search without letters or digits shows every vehicle.
        if (!key.isEmpty() && !plateKey(item.code).contains(key))
            continue;
        ++shown;
        m_shownIds.append(item.id);
        const Row holder = m_holders.value(item.id);
        const QString holderCrew = holder.text(QStringLiteral("crew_id"));
        // The crew's own vehicle is its choice, not a vehicle held elsewhere.
        const bool own = holderCrew == m_crew.id || item.id == m_currentVehicleId;
        // Decides only the wording and the icon; the row may still be enabled, and a click then
        // leads to the reassignment question.
        const bool heldElsewhere = !holderCrew.isEmpty() && !own;
        QString subtitle = item.statusLabel();
        if (own)
            subtitle = kCurrentVehicle;
        else if (heldElsewhere)
            subtitle = QStringLiteral("NO DISPONIBLE · ASIGNADO A ") + holder.text(QStringLiteral("crew_name")).toUpper();
        const bool selected = item.id == m_vehicleId;
        auto *row = new WrappingButton(item.displayName() + QLatin1Char('\n') + subtitle);
        row->setObjectName(QStringLiteral("vehicleRow"));
        row->setProperty("itemId", item.id);
        row->setProperty("subtitle", subtitle);
        row->setCheckable(true);
        row->setChecked(selected);
        row->setFlat(true);
        // The crew's own vehicle can be chosen whatever its status, others only while AVAILABLE.
        // Without drivers every row is disabled.
        const bool enabled = (item.status == QLatin1String("AVAILABLE") || own) && !m_drivers.isEmpty();
        // A held vehicle reads as unavailable by its status line and mark, never
        // in the error colour (kept for real errors). A row that cannot be
        // chosen takes the kit's disabled look: muted text in a light outline.
        row->setIcon(icons::icon(selected ? QStringLiteral("done")
                                          : (heldElsewhere ? QStringLiteral("block")
                                                           : QStringLiteral("directions_car")),
                                 enabled && !heldElsewhere ? theme::primary : theme::disabledText));
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; border: 1px solid transparent; "
                                          "border-radius: 8px; } "
                                          "QPushButton:checked { background: #E3EEF7; } "
                                          "QPushButton:disabled { color: %1; border: 1px solid %2; }")
                               .arg(theme::disabledText.name(), theme::outlineLight.name()));
        row->setEnabled(enabled);
        // The id is copied because item refers to the local list, which is gone when the click
        // comes.
        const QString id = item.id;
        connect(row, &QPushButton::clicked, this, [this, id] { selectVehicle(id); });
        m_list->addWidget(row);
    }
    if (shown == 0)
        m_list->addWidget(ui::text(QStringLiteral("NO HAY VEHÍCULOS QUE COINCIDAN."), QStringLiteral("muted"),
                                      QStringLiteral("noVehicles")));
}

void CrewVehicleDialog::selectDriver(const QString &userId)
{
    m_driverId = userId;
    // The combo box is built only for several drivers; with one or none there is nothing to
    // update.
    if (m_driverList)
        m_driverList->setCurrentIndex(m_driverList->findData(userId));
}

void CrewVehicleDialog::confirmReassignment(const WarehouseCatalogItem &item, const Row &holder,
                                            std::function<void(bool)> answer)
{
    const QString holderName = holder.text(QStringLiteral("crew_name")).toUpper();
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("REASIGNAR VEHÍCULO"),
        item.displayName() + QStringLiteral(" ESTÁ ASIGNADO A ") +
            (holderName.isEmpty() ? QStringLiteral("OTRA CUADRILLA") : holderName) +
            QStringLiteral(". ¿DESEAS QUITAR ESA ASIGNACIÓN Y REASIGNAR EL VEHÍCULO A ") + m_crew.name +
            QStringLiteral("?"),
        QStringLiteral("REASIGNAR"), false, QStringLiteral("reassignVehicleDialog"));
    // Any result other than accepted counts as no, so the callback is answered on cancelling too.
    openDialog(dialog, [answer](int result) { answer(result == QDialog::Accepted); });
}

void CrewVehicleDialog::selectVehicle(const QString &itemId)
{
    const WarehouseCatalogItem *item = nullptr;
    for (const WarehouseCatalogItem &candidate : std::as_const(m_vehicles))
        if (candidate.id == itemId)
            item = &candidate;
    // An id that is not among the vehicles read at opening is ignored.
    if (!item)
        return;
    std::optional<Row> holder;
    try {
        // The holder is read afresh at the click, since the rows show the state of the last
        // render().
        holder = LocalDatabase::instance().crews().getActiveVehicleAssignment(itemId);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return;
    }
    // A free vehicle or the crew's own needs no question. Any earlier confirmation is dropped, as
    // it belonged to another choice.
    if (!holder || holder->text(QStringLiteral("crew_id")) == m_crew.id || itemId == m_currentVehicleId) {
        m_vehicleId = itemId;
        m_confirmedVehicleId.clear();
        m_confirmedFromCrewId.clear();
        // The error is cleared before render(), so that a failed read of the holders in there
        // stays visible.
        setError(QString());
        render();
        return;
    }
    QPointer<CrewVehicleDialog> self(this);
    const QString fromCrew = holder->text(QStringLiteral("crew_id"));
    // The answer comes after this method has returned, so the lambda holds copies of the ids and a
    // guarded pointer. On no, the previous choice and its confirmation stay as they were.
    confirmReassignment(*item, *holder, [self, itemId, fromCrew](bool yes) {
        if (!self || !yes || !self->isVisible())
            return;
        self->m_vehicleId = itemId;
        self->m_confirmedVehicleId = itemId;
        // Remembering the crew as well as the vehicle ties the consent to the holder named in the
        // question.
        self->m_confirmedFromCrewId = fromCrew;
        self->setError(QString());
        self->render();
    });
}

void CrewVehicleDialog::save(bool remove)
{
    if (remove) {
        try {
            LocalDatabase::instance().crews().clearCrewVehicle(m_crew.id);
        } catch (const std::exception &failure) {
            setError(fullErrorText(failure));
            // A failed removal leaves the dialog open with its error.
            return;
        }
        accept();
        return;
    }
    if (m_vehicleId.isEmpty() || m_driverId.isEmpty()) {
        setError(kChooseBoth);
        return;
    }
    std::optional<Row> holder;
    try {
        // Read again because the vehicle may have changed hands between the choice and this
        // moment.
        holder = LocalDatabase::instance().crews().getActiveVehicleAssignment(m_vehicleId);
    } catch (const std::exception &failure) {
        setError(fullErrorText(failure));
        return;
    }
    const QString holderCrew = holder ? holder->text(QStringLiteral("crew_id")) : QString();
    const bool heldElsewhere = !holderCrew.isEmpty() && holderCrew != m_crew.id;
    // If the user agreed to take the vehicle from crew A but crew B holds it by now, the ids
    // differ and the question is asked again with B's name.
    const bool confirmed = m_confirmedVehicleId == m_vehicleId && m_confirmedFromCrewId == holderCrew;
    // The chosen id goes to the store as it is, even when the vehicle is no
    // longer in the list read at opening: the store refuses one that is not
    // available in the branch, and that refusal is shown here.
    auto assign = [this](bool move) {
        try {
            // The last argument is true only when the vehicle is to be moved away from another
            // crew.
            LocalDatabase::instance().crews().assignCrewVehicle(m_crew.id, m_vehicleId, m_driverId, move);
        } catch (const std::exception &failure) {
            setError(fullErrorText(failure));
            return;
        }
        accept();
    };
    if (!heldElsewhere || confirmed) {
        // Passes false for a vehicle that is free or already this crew's, and true for a confirmed
        // move.
        assign(heldElsewhere);
        return;
    }
    WarehouseCatalogItem item;
    // A vehicle missing from the list is still asked about, through an item that carries only its
    // id.
    item.id = m_vehicleId;
    for (const WarehouseCatalogItem &candidate : std::as_const(m_vehicles))
        if (candidate.id == m_vehicleId)
            item = candidate;
    QPointer<CrewVehicleDialog> self(this);
    // The holder is certain to exist here, because heldElsewhere needs a crew id from it. The
    // copied assign uses the dialog, so self is tested before it is called.
    confirmReassignment(item, *holder, [self, assign](bool yes) {
        if (self && yes && self->isVisible())
            assign(true);
    });
}
