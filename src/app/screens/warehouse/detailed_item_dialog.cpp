/*
 * Shows the form that adds or edits one warehouse item, and the checklist editor it can open. The
 * constructor copies the row into members and inputs, then lays out the fields for the item's
 * kind. Pickers change the members and call refreshLabels, which derives the button captions from
 * them. On accepting, save checks the inputs and gathers everything into m_draft; the delete
 * button sets m_delete instead. Expiry dates and the checklist come back through callbacks that
 * run after the method that opened the overlay has returned.
 */
#include "screens/warehouse/detailed_item_dialog.h"
#include "models/display_format.h"

#include "data/warehouse/warehouse_support.h"

#include "platform/platform_services.h"
#include "screens/warehouse/catalog_texts.h"
#include "sync/files/file_archive.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QCalendarWidget>

#include "widgets/date_picker.h"
#include <QComboBox>
#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Both pickPhotos and takePhoto stop at this number. The captions in refreshLabels and the message
// in takePhoto write the 10 as text, so they have to change together with it.
constexpr int kPhotoLimit = 10;

// The fallback stands in for an empty row, an absent column or a null. A stored empty text is not
// replaced: it comes back empty.
QString valueText(const Row &item, const QString &column, const QString &fallback = QString())
{
    if (item.isEmpty() || !item.contains(column) || item.isNull(column))
        return fallback;
    return item.text(column);
}

// The list is taken whole or not at all: one entry that is not a text, as in ["a.jpg", 3], gives
// an empty list. A null value becomes empty text, which is no JSON array, and gives an empty list
// too.
QStringList decodePhotos(const QVariant &stored)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
    if (!document.isArray())
        return {};
    QStringList photos;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return {};
        photos.append(value.toString());
    }
    return photos;
}

QString stockText(const QVariant &value)
{
    return display_format::quantityText(value);
}

// Two widgets side by side while the row is wide enough for both, one under
// the other in a narrower window.
class PairRow : public QWidget
{
public:
    // Adding the widgets to the layout makes them children of this row, so the two plain pointers
    // stay usable while the row lives and its children are not deleted separately.
    PairRow(QWidget *left, QWidget *right)
        : m_left(left)
        , m_right(right)
    {
        m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_box->setContentsMargins(0, 0, 0, 0);
        // The same 12 is added again in minimumSizeHint and resizeEvent; the three must stay equal
        // or the row switches at the wrong width.
        m_box->setSpacing(12);
        m_box->addWidget(left, 1);
        m_box->addWidget(right, 1);
    }

    // The width is that of the wider widget, even side by side. If it were the sum, the window
    // could not shrink far enough for the row to stack. Widgets of 200 and 150 give a minimum
    // width of 200. The height follows the current direction: the taller one, or both plus the
    // gap.
    QSize minimumSizeHint() const override
    {
        const QSize left = m_left->minimumSizeHint();
        const QSize right = m_right->minimumSizeHint();
        const bool sideBySide = m_box->direction() == QBoxLayout::LeftToRight;
        return {qMax(left.width(), right.width()),
                sideBySide ? qMax(left.height(), right.height()) : left.height() + right.height() + 12};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The limit comes from the two widgets and not from the layout, whose own minimum depends
        // on the direction it has now. With minimum widths of 200 and 150, the row stays side by
        // side from 362 upwards and stacks at 361.
        const int both = m_left->minimumSizeHint().width() + m_right->minimumSizeHint().width() + 12;
        const auto direction = width() >= both ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_box->direction() != direction) {
            m_box->setDirection(direction);
            // The minimum height has changed with the direction, and the parent layout has to be
            // told. Doing this only on a real change avoids asking for a new layout at every
            // resize.
            updateGeometry();
        }
    }

private:
    QWidget *m_left;
    QWidget *m_right;
    QBoxLayout *m_box;
};

QWidget *pair(QWidget *left, QWidget *right)
{
    // The row starts without a parent; the caller must put it into a layout, which then owns it.
    return new PairRow(left, right);
}

// A label above a field, as one widget (for rows of two fields).
QWidget *labelled(const QString &label, QWidget *field)
{
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *caption = new QLabel(label);
    caption->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                               .arg(theme::muted.name()));
    v->addWidget(caption);
    v->addWidget(field);
    return box;
}

} // namespace

// Unlike decodePhotos, this keeps entries that are not texts by writing them out as text. ["casco
// ", 2, true, null, ""] gives CASCO, 2, TRUE and NULL, and the blank one is dropped. Null input,
// damaged JSON and anything but an array give an empty list.
QStringList decodeChecklist(const QVariant &stored)
{
    const QString text = stored.isNull() ? QStringLiteral("[]") : stored.toString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList entries;
    for (const QJsonValue &value : document.array()) {
        QString entry;
        if (value.isString())
            entry = value.toString();
        else if (value.isDouble())
            entry = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        else if (value.isBool())
            entry = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.isNull())
            entry = QStringLiteral("null");
        else
            entry = QString::fromUtf8(QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                                                    : QJsonDocument(value.toObject()))
                                          .toJson(QJsonDocument::Compact));
        // This is the same form that addEntry gives to typed text, so its duplicate test can
        // compare entries directly. Duplicates already stored are kept.
        entry = entry.trimmed().toUpper();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

// --- Checklist editor -------------------------------------------------------------

ChecklistEditorDialog::ChecklistEditorDialog(QWidget *anchor, const QStringList &entries)
    : OverlayDialog(anchor)
    , m_entries(entries)
{
    // The editor works on its own copy of the entries. The item's list changes only when
    // editChecklist reads the entries back after an accepted result, so CANCELAR drops every edit.
    setObjectName(QStringLiteral("checklistEditor"));
    setDismissible(false);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(QStringLiteral("ELEMENTOS DEL CHECK LIST"), panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(heading);
    auto *entry = new QHBoxLayout;
    m_entry = new UpperCaseLineEdit;
    m_entry->setObjectName(QStringLiteral("checklistEntryField"));
    m_entry->setPlaceholderText(QStringLiteral("NUEVO ELEMENTO"));
    setContentWidth(520);
    entry->addWidget(m_entry, 1);
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("addChecklistEntry"));
    icons::setButtonIcon(add, QStringLiteral("add"), theme::primary, 22);
    add->setToolTip(QStringLiteral("AGREGAR ELEMENTO"));
    entry->addWidget(add);
    layout->addLayout(entry);
    auto *list = new QWidget;
    // This layout belongs to the scrolled widget and holds just what redraw puts there; redraw
    // empties it completely each time.
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 4, 0);
    m_rows->setSpacing(0);
    // The card grows to show every entry, up to the window, before the list scrolls.
    QScrollArea *scroll = ui::scrollArea(list, panel());
    scroll->setMinimumHeight(120);
    layout->addWidget(scroll, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"));
    auto *save = ui::button(QStringLiteral("GUARDAR CHECK LIST"), QStringLiteral("filled"),
                               QStringLiteral("dialogAccept"));
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(add, &QToolButton::clicked, this, &ChecklistEditorDialog::addEntry);
    // Enter in the field does the same as the add button, so several entries can be typed in a
    // row.
    connect(m_entry, &QLineEdit::returnPressed, this, &ChecklistEditorDialog::addEntry);
    // The first drawing has to wait until m_rows exists.
    redraw();
}

// Blank text and an entry already in the list change nothing, and the typed text stays in the
// field. With CASCO listed, typing "casco " is compared as CASCO and ignored.
void ChecklistEditorDialog::addEntry()
{
    const QString label = m_entry->text().trimmed().toUpper();
    if (label.isEmpty() || m_entries.contains(label))
        return;
    m_entries.append(label);
    m_entry->clear();
    redraw();
}

// The index is a position in m_entries as of the last redraw. Removing an entry moves the later
// ones up, so the rows must be rebuilt at once to give their buttons fresh positions.
void ChecklistEditorDialog::removeEntry(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_entries.removeAt(index);
    redraw();
}

void ChecklistEditorDialog::redraw()
{
    // takeAt hands over the layout item but not its widget, so both have to be disposed of. The
    // loop also takes out the stretch added at the end, which has no widget.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // The deletion is deferred because redraw can run from the click of a remove button that
        // sits in one of these rows. Deleting the row at once would destroy the button while its
        // signal is still being delivered.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (m_entries.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("AÚN NO HAY ELEMENTOS EN EL CHECK LIST."));
        empty->setObjectName(QStringLiteral("noChecklistEntries"));
        m_rows->addWidget(empty);
    }
    for (int i = 0; i < m_entries.size(); ++i) {
        auto *line = new QFrame;
        line->setObjectName(QStringLiteral("checklistRow"));
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(4, 6, 4, 6);
        auto *label = new IconTextLabel(QStringLiteral("check_box"), m_entries.at(i), theme::primary);
        label->setObjectName(QStringLiteral("checklistLabel"));
        h->addWidget(label, 1);
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("removeChecklistEntry"));
        icons::setButtonIcon(remove, QStringLiteral("close"), theme::muted);
        remove->setToolTip(QStringLiteral("ELIMINAR"));
        // The position is captured by value and holds until the next redraw. Of three entries,
        // removing number 1 makes the old number 2 the new number 1, and its new button captures
        // 1.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeEntry(i); });
        h->addWidget(remove);
        m_rows->addWidget(line);
    }
    // The stretch takes up the spare height, so a short list stays at the top instead of spreading
    // out.
    m_rows->addStretch(1);
}

// --- Item dialog ------------------------------------------------------------------

DetailedItemDialog::DetailedItemDialog(QWidget *anchor, const QString &type, const Row &item,
                                       const QStringList &equipmentTypes)
    : FormDialog(anchor,
                 item.isEmpty()
                     ? QStringLiteral("AGREGAR ") +
                           (type == QLatin1String("SUPPLY")      ? QStringLiteral("MATERIAL")
                            : type == QLatin1String("EQUIPMENT") ? QStringLiteral("EQUIPO")
                            : type == QLatin1String("TOOL")      ? QStringLiteral("HERRAMIENTA")
                                                                 : QStringLiteral("VEHÍCULO"))
                     : QStringLiteral("EDITAR REGISTRO"),
                 680, QStringLiteral("GUARDAR"), QStringLiteral("detailedItemDialog"))
    , m_kind(valueText(item, QStringLiteral("type"), type))
    , m_editing(!item.isEmpty())
{
    setDismissible(false);
    // The kind comes from the row when it has one and from the argument otherwise, so an edited
    // item keeps its stored kind. A kind that matches none of the four gets the short layout at
    // the end.
    const bool supply = m_kind == QLatin1String("SUPPLY");
    const bool tool = m_kind == QLatin1String("TOOL");
    const bool equipment = m_kind == QLatin1String("EQUIPMENT");
    const bool vehicle = m_kind == QLatin1String("VEHICLE");

    // These members hold what has no text input of its own or is changed by choices and pickers;
    // save copies them into the draft. The unit is put in upper case because the choices are
    // looked up by values such as KG: a stored "Kg" would find none.
    m_unit = valueText(item, QStringLiteral("unit"), QStringLiteral("UND")).trimmed().toUpper();
    m_status = valueText(item, QStringLiteral("status"), QStringLiteral("AVAILABLE"));
    m_powerType = valueText(item, QStringLiteral("power_type"), QStringLiteral("ELÉCTRICO"));
    m_vehicleClass = valueText(item, QStringLiteral("vehicle_service_type"), QStringLiteral("PRIVADO"));
    m_groupName = valueText(item, QStringLiteral("group_name"));
    m_code = valueText(item, QStringLiteral("code"));
    m_assignedTo = valueText(item, QStringLiteral("assigned_to"));
    m_technicalSheet = valueText(item, QStringLiteral("technical_sheet_path"));
    m_safetySheet = valueText(item, QStringLiteral("safety_sheet_path"));
    m_soatExpiry = valueText(item, QStringLiteral("soat_expiry_date"));
    m_inspectionExpiry = valueText(item, QStringLiteral("technical_inspection_expiry_date"));
    m_photos = decodePhotos(item.isEmpty() ? QVariant() : item.value(QStringLiteral("photo_paths_json")));
    m_checklist = decodeChecklist(item.isEmpty() ? QVariant()
                                                 : item.value(QStringLiteral("equipment_checklist_json")));
    // A new supply starts at 0 and any other new item at 1. For the layouts without a quantity
    // field this default is what save reads, so a new piece of equipment or vehicle counts as one.
    const QString quantityText =
        item.isEmpty() || item.isNull(QStringLiteral("quantity"))
            ? (supply ? QStringLiteral("0") : QStringLiteral("1"))
            : stockText(item.value(QStringLiteral("quantity")));
    const QString safetyText = item.isEmpty() || item.isNull(QStringLiteral("safety_stock"))
                                   ? QStringLiteral("0")
                                   : stockText(item.value(QStringLiteral("safety_stock")));
    // The brand stands in for the make only when the make is null. A make stored as empty text
    // stays empty.
    QString make = valueText(item, QStringLiteral("vehicle_make"));
    if (item.isEmpty() || item.isNull(QStringLiteral("vehicle_make")))
        make = valueText(item, QStringLiteral("brand"));

    // Inputs that a layout does not show still hold the item's values.
    m_name = lineField(QStringLiteral("itemName"), valueText(item, QStringLiteral("name")));
    m_quantity = lineField(QStringLiteral("itemQuantity"), quantityText);
    // The exact number and the text shown for it are kept together so that save can tell an
    // untouched field from an edited one. Without the number, a value shown in shortened form
    // would be saved shortened. A new item or a null quantity leaves both unset.
    if (m_editing && !item.isNull(QStringLiteral("quantity"))) {
        m_shownQuantity = item.value(QStringLiteral("quantity")).toDouble();
        m_shownQuantityText = quantityText;
    }
    // The hint only affects on-screen keyboards and input methods; it does not stop other
    // characters. The real test is typedNumber in save.
    m_quantity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_safetyStock = lineField(QStringLiteral("itemSafetyStock"), safetyText);
    m_safetyStock->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_description = areaField(QStringLiteral("itemDescription"), valueText(item, QStringLiteral("description")));
    m_observations = areaField(QStringLiteral("itemEntryObservations"),
                               valueText(item, QStringLiteral("entry_observations")));
    m_brand = lineField(QStringLiteral("itemBrand"), valueText(item, QStringLiteral("brand")));
    m_serial = lineField(QStringLiteral("itemSerial"), valueText(item, QStringLiteral("serial_number")));
    m_supplier = lineField(QStringLiteral("itemSupplier"), valueText(item, QStringLiteral("supplier")));
    // A vehicle's plate is its item code: it is loaded from m_code here, and save writes the field
    // back as the code.
    m_plate = lineField(QStringLiteral("itemPlate"), m_code);
    m_make = lineField(QStringLiteral("itemMake"), make);
    m_model = lineField(QStringLiteral("itemModel"), valueText(item, QStringLiteral("vehicle_model")));
    m_vehicleType = lineField(QStringLiteral("itemVehicleType"),
                              valueText(item, QStringLiteral("vehicle_type_name")));

    // Shared by the layouts that show the two text areas. It adds them at the point where it is
    // called, so each layout decides where they appear.
    auto descriptionAndObservations = [this] {
        addField(QStringLiteral("DESCRIPCIÓN"), m_description);
        addField(QStringLiteral("OBSERVACIONES DE INGRESO"), m_observations);
    };

    if (supply) {
        addField(QStringLiteral("NOMBRE *"), m_name);
        QComboBox *unit = choiceField(
            QStringLiteral("itemUnit"),
            {{QStringLiteral("m"), QStringLiteral("M")}, {QStringLiteral("Kg"), QStringLiteral("KG")},
             {QStringLiteral("L"), QStringLiteral("L")}, {QStringLiteral("LT (LITRO)"), QStringLiteral("LT")},
             {QStringLiteral("GL (GALÓN)"), QStringLiteral("GL")},
             {QStringLiteral("CUÑETE"), QStringLiteral("CUÑETE")}, {QStringLiteral("m²"), QStringLiteral("M²")},
             {QStringLiteral("m³"), QStringLiteral("M³")}, {QStringLiteral("UND"), QStringLiteral("UND")}},
            m_unit);
        // The signal comes from a choice by the user, not from setting the index in code. A stored
        // unit outside the list therefore stays in m_unit until another one is chosen.
        connect(unit, &QComboBox::activated, this, [this, unit](int index) {
            if (!unit->itemData(index).toString().isEmpty())
                m_unit = unit->itemData(index).toString();
        });
        addWidget(pair(labelled(QStringLiteral("UNIDAD"), unit),
                       labelled(QStringLiteral("CANTIDAD *"), m_quantity)));
        addField(QStringLiteral("STOCK DE SEGURIDAD *"), m_safetyStock,
                 QStringLiteral("AVISA CUANDO EL STOCK LLEGUE A ESTE VALOR"));
        descriptionAndObservations();
        // Created without text; refreshLabels at the end of the constructor gives the caption,
        // which depends on whether a sheet is attached.
        m_technicalButton = ui::button(QString(), QStringLiteral("outlined"),
                                          QStringLiteral("itemTechnicalSheet"));
        m_safetyButton = ui::button(QString(), QStringLiteral("outlined"),
                                       QStringLiteral("itemSafetySheet"));
        addWidget(pair(m_technicalButton, m_safetyButton));
        connect(m_technicalButton, &QPushButton::clicked, this, &DetailedItemDialog::pickTechnicalSheet);
        connect(m_safetyButton, &QPushButton::clicked, this, &DetailedItemDialog::pickSafetySheet);
    } else if (tool) {
        addField(QStringLiteral("NOMBRE *"), m_name);
        addWidget(pair(labelled(QStringLiteral("MARCA"), m_brand),
                       labelled(QStringLiteral("CANTIDAD *"), m_quantity)));
    } else if (equipment) {
        addField(QStringLiteral("NOMBRE *"), m_name);
        // With known types the user picks from a list and the choice goes into m_groupName.
        // Without them a free text field is made, and m_groupText being set is how save knows to
        // read that field instead.
        if (!equipmentTypes.isEmpty()) {
            QList<std::pair<QString, QString>> options;
            for (const QString &name : equipmentTypes)
                options.append({name, name});
            // The lookup uses the trimmed, upper-case group, so the given type names must be in
            // upper case to be preselected. When nothing matches, no choice is shown and
            // m_groupName keeps the stored group.
            QComboBox *types = choiceField(QStringLiteral("itemEquipmentType"), options,
                                           m_groupName.trimmed().toUpper());
            connect(types, &QComboBox::activated, this, [this, types](int index) {
                m_groupName = types->itemData(index).toString();
            });
            addField(QStringLiteral("TIPO DE EQUIPO *"), types);
        } else {
            m_groupText = lineField(QStringLiteral("itemEquipmentType"), m_groupName);
            m_groupText->setPlaceholderText(QStringLiteral("PRIMERO CREA UN TIPO EN ALMACÉN → EQUIPOS"));
            addField(QStringLiteral("TIPO DE EQUIPO *"), m_groupText);
        }
        addWidget(pair(labelled(QStringLiteral("MARCA"), m_brand),
                       labelled(QStringLiteral("SERIAL / PLACA"), m_serial)));
        addField(QStringLiteral("PROVEEDOR"), m_supplier);
        QComboBox *power = choiceField(
            QStringLiteral("itemPowerType"),
            {{QStringLiteral("ELÉCTRICO"), QStringLiteral("ELÉCTRICO")},
             {QStringLiteral("BATERÍA"), QStringLiteral("BATERÍA")},
             {QStringLiteral("ACPM"), QStringLiteral("ACPM")},
             {QStringLiteral("GASOLINA"), QStringLiteral("GASOLINA")},
             {QStringLiteral("GASOL/ACEITE"), QStringLiteral("GASOL/ACEITE")},
             {QStringLiteral("ALTURA/E. CONFINADO"), QStringLiteral("ALTURA/E. CONFINADO")}},
            m_powerType);
        // As with the unit, m_powerType changes only on a choice by the user, so a stored value
        // outside the list is kept.
        connect(power, &QComboBox::activated, this, [this, power](int index) {
            if (!power->itemData(index).toString().isEmpty())
                m_powerType = power->itemData(index).toString();
        });
        addField(QStringLiteral("TIPO / ENERGÍA"), power);
        QFrame *card = ui::card(QStringLiteral("itemChecklistCard"));
        auto *cardLayout = new QVBoxLayout(card);
        auto *cardTitle = new QLabel(QStringLiteral("CHECK LIST DEL EQUIPO"));
        cardTitle->setStyleSheet(QStringLiteral("font-weight: 800;"));
        cardLayout->addWidget(cardTitle);
        auto *editChecklistButton = ui::button(QStringLiteral("AGREGAR / EDITAR ELEMENTOS"),
                                                  QStringLiteral("outlined"),
                                                  QStringLiteral("itemChecklistButton"));
        cardLayout->addWidget(editChecklistButton, 0, Qt::AlignLeft);
        // Exists for equipment only, and its text is written by refreshLabels after each accepted
        // edit of the checklist.
        m_checklistCount = new QLabel;
        m_checklistCount->setObjectName(QStringLiteral("itemChecklistCount"));
        cardLayout->addWidget(m_checklistCount);
        addWidget(card);
        connect(editChecklistButton, &QPushButton::clicked, this, &DetailedItemDialog::editChecklist);
        m_photosButton = ui::button(QString(), QStringLiteral("outlined"),
                                       QStringLiteral("itemPhotos"));
        addWidget(m_photosButton);
        connect(m_photosButton, &QPushButton::clicked, this, &DetailedItemDialog::pickPhotos);
        descriptionAndObservations();
    } else if (vehicle) {
        addField(QStringLiteral("PLACA *"), m_plate);
        QComboBox *vehicleClass = choiceField(
            QStringLiteral("itemVehicleClass"),
            {{QStringLiteral("PÚBLICO"), QStringLiteral("PÚBLICO")},
             {QStringLiteral("PRIVADO"), QStringLiteral("PRIVADO")}},
            m_vehicleClass);
        connect(vehicleClass, &QComboBox::activated, this, [this, vehicleClass](int index) {
            if (!vehicleClass->itemData(index).toString().isEmpty())
                m_vehicleClass = vehicleClass->itemData(index).toString();
        });
        addField(QStringLiteral("CLASE"), vehicleClass);
        m_vehicleType->setPlaceholderText(QStringLiteral("EJ. CAMIONETA 4X4 DOBLE CABINA"));
        addField(QStringLiteral("TIPO DE VEHÍCULO *"), m_vehicleType);
        addWidget(pair(labelled(QStringLiteral("MARCA *"), m_make),
                       labelled(QStringLiteral("MODELO *"), m_model)));
        addField(QStringLiteral("PROVEEDOR"), m_supplier);
        // The two button pointers are taken by reference because the function fills in the
        // dialog's own members. The object names are built from the card's name: itemSoat gives
        // itemSoatPdf and itemSoatDate.
        auto documentCard = [this](const QString &title, const QString &name, QPushButton *&pdf,
                                   QPushButton *&date) {
            QFrame *card = ui::card(name);
            auto *cardLayout = new QVBoxLayout(card);
            // Both documents are required to save a vehicle: the card says so
            // like the other required fields.
            auto *titleRow = new QHBoxLayout;
            auto *cardTitle = new QLabel(title);
            cardTitle->setStyleSheet(QStringLiteral("font-weight: 800;"));
            auto *required = new QLabel(QStringLiteral("*"));
            required->setObjectName(QStringLiteral("requiredMark"));
            required->setToolTip(QStringLiteral("OBLIGATORIO"));
            required->setStyleSheet(QStringLiteral("font-weight: 800; color: %1;").arg(theme::error.name()));
            titleRow->addWidget(cardTitle);
            titleRow->addWidget(required);
            titleRow->addStretch(1);
            cardLayout->addLayout(titleRow);
            pdf = ui::button(QString(), QStringLiteral("outlined"), name + QStringLiteral("Pdf"));
            date = ui::button(QString(), QStringLiteral("outlined"), name + QStringLiteral("Date"));
            cardLayout->addWidget(pair(pdf, date));
            addWidget(card);
        };
        // A vehicle reuses the two sheet members of a supply: the technical sheet holds the SOAT
        // PDF and the safety sheet the inspection PDF. The same pick methods serve both kinds, and
        // only the captions in refreshLabels differ.
        documentCard(QStringLiteral("SOAT"), QStringLiteral("itemSoat"), m_technicalButton, m_soatDate);
        documentCard(QStringLiteral("REVISIÓN TECNOMECÁNICA"), QStringLiteral("itemInspection"),
                     m_safetyButton, m_inspectionDate);
        connect(m_technicalButton, &QPushButton::clicked, this, &DetailedItemDialog::pickTechnicalSheet);
        connect(m_safetyButton, &QPushButton::clicked, this, &DetailedItemDialog::pickSafetySheet);
        connect(m_soatDate, &QPushButton::clicked, this, &DetailedItemDialog::pickSoatExpiry);
        connect(m_inspectionDate, &QPushButton::clicked, this,
                &DetailedItemDialog::pickInspectionExpiry);
        // For a vehicle this button carries the photo count. The gallery button keeps its fixed
        // caption, since refreshLabels rewrites m_photosButton for equipment only.
        m_cameraButton = ui::button(QString(), QStringLiteral("outlined"),
                                       QStringLiteral("itemTakePhoto"));
        m_photosButton = ui::button(QStringLiteral("ELEGIR DE GALERÍA"), QStringLiteral("outlined"),
                                       QStringLiteral("itemGallery"));
        addWidget(pair(m_cameraButton, m_photosButton));
        connect(m_cameraButton, &QPushButton::clicked, this, &DetailedItemDialog::takePhoto);
        connect(m_photosButton, &QPushButton::clicked, this, &DetailedItemDialog::pickPhotos);
        descriptionAndObservations();
    } else {
        // Reached only by a kind outside the four known ones; it offers the fields that do not
        // depend on the kind.
        addField(QStringLiteral("NOMBRE *"), m_name);
        descriptionAndObservations();
    }

    // A tool gets no delete button even when it is edited, and a new item has nothing to delete.
    if (m_editing && !tool) {
        auto *remove = ui::button(QStringLiteral("ELIMINAR"), QStringLiteral("text"),
                                     QStringLiteral("dialogDelete"));
        remove->setStyleSheet(QStringLiteral("color: %1;").arg(theme::error.name()));
        // The button row is the last item of the dialog's layout.
        if (auto *row = qobject_cast<QHBoxLayout *>(
                contentLayout()->itemAt(contentLayout()->count() - 1)->layout()))
            row->insertWidget(0, remove);
        // The flag is set before accepting, so it is already in place when the dialog ends and a
        // deletion can be told from a normal save.
        connect(remove, &QPushButton::clicked, this, [this] {
            m_delete = true;
            accept();
        });
    }
    // This must follow the layout code, because most of the buttons above were made with empty
    // captions, and only those that exist are filled.
    refreshLabels();
    onAccept = [this] { return save(); };
}

QLineEdit *DetailedItemDialog::lineField(const QString &name, const QString &text)
{
    auto *edit = new UpperCaseLineEdit(text);
    edit->setObjectName(name);
    return edit;
}

// The height limits let the area grow a little with the window but keep two of them from pushing
// the other fields out of view.
QPlainTextEdit *DetailedItemDialog::areaField(const QString &name, const QString &text)
{
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(name);
    applyUpperCase(edit);
    edit->setPlainText(text);
    edit->setMinimumHeight(56);
    edit->setMaximumHeight(100);
    return edit;
}

// Each option pairs the text shown with the value kept for it, and callers read the value through
// itemData. Choosing "GL (GALÓN)" therefore stores GL. The current argument is compared with the
// values, not with the shown texts.
QComboBox *DetailedItemDialog::choiceField(const QString &name,
                                           const QList<std::pair<QString, QString>> &options,
                                           const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    for (const auto &[shown, value] : options)
        box->addItem(shown, value);
    // A stored value outside the options shows no choice and is kept.
    box->setCurrentIndex(box->findData(current));
    return box;
}

// Both an empty value and text that writtenDay cannot read give the invitation to add a date. The
// value 2025-08-03 gives "VENCE 03/08/2025".
QString DetailedItemDialog::dateLabel(const QString &value)
{
    const std::optional<QDate> day = catalogText::writtenDay(value);
    if (!day)
        return QStringLiteral("AGREGAR FECHA DE VENCIMIENTO");
    return QStringLiteral("VENCE ") + catalogText::toolDate(value);
}

// Derives every changing caption from the members, so it must be called after any change to a
// sheet, date, photo or checklist. A layout creates only some of these widgets, and the tests rely
// on the pointers of the others being null.
void DetailedItemDialog::refreshLabels()
{
    const bool vehicle = m_kind == QLatin1String("VEHICLE");
    if (m_technicalButton)
        m_technicalButton->setText(vehicle ? (m_technicalSheet.isEmpty() ? QStringLiteral("AGREGAR PDF")
                                                                         : QStringLiteral("PDF ADJUNTO"))
                                           : (m_technicalSheet.isEmpty()
                                                  ? QStringLiteral("AGREGAR FICHA TÉCNICA")
                                                  : QStringLiteral("FICHA TÉCNICA ADJUNTA")));
    if (m_safetyButton)
        m_safetyButton->setText(vehicle ? (m_safetySheet.isEmpty() ? QStringLiteral("AGREGAR PDF")
                                                                   : QStringLiteral("PDF ADJUNTO"))
                                        : (m_safetySheet.isEmpty()
                                               ? QStringLiteral("AGREGAR HOJA DE SEGURIDAD")
                                               : QStringLiteral("HOJA DE SEGURIDAD ADJUNTA")));
    if (m_soatDate)
        m_soatDate->setText(dateLabel(m_soatExpiry));
    if (m_inspectionDate)
        m_inspectionDate->setText(dateLabel(m_inspectionExpiry));
    if (m_cameraButton)
        m_cameraButton->setText(QStringLiteral("TOMAR FOTO (%1/10)").arg(m_photos.size()));
    if (m_photosButton && m_kind == QLatin1String("EQUIPMENT"))
        m_photosButton->setText(QStringLiteral("FOTOS (%1/10)").arg(m_photos.size()));
    if (m_checklistCount)
        m_checklistCount->setText(
            m_checklist.isEmpty() ? QStringLiteral("AÚN NO HAY ELEMENTOS CONFIGURADOS.")
                                  : (display_format::countText(
                                         m_checklist.size(), QStringLiteral("ELEMENTO CONFIGURADO"),
                                         QStringLiteral("ELEMENTOS CONFIGURADOS")) +
                                     QLatin1Char('.')));
}

// Gives empty text when nothing was chosen or the file no longer exists. A failure while archiving
// leaves as an exception, which both callers catch.
QString DetailedItemDialog::pickPdf()
{
    const QString chosen = platform::fileSelector().openFile(QStringLiteral("PDF"),
                                                             {QStringLiteral("PDF (*.pdf)")});
    if (chosen.isEmpty() || !QFileInfo::exists(chosen))
        return QString();
    return archivePdf(chosen, QStringLiteral("warehouse_files"));
}

void DetailedItemDialog::pickTechnicalSheet()
{
    try {
        m_technicalSheet = pickPdf();
    } catch (const std::exception &) {
        return; // the copy failed: the reference keeps its value
    }
    refreshLabels();
}

void DetailedItemDialog::pickSafetySheet()
{
    // When archiving throws, the assignment is never reached, so m_safetySheet keeps its value and
    // the caption needs no refresh.
    try {
        m_safetySheet = pickPdf();
    } catch (const std::exception &) {
        return;
    }
    refreshLabels();
}

// Copies the chosen files one at a time, in the order given, and keeps the archived reference
// instead of the chosen path.
void DetailedItemDialog::pickPhotos()
{
    const QStringList chosen = platform::fileSelector().openFiles(
        QStringLiteral("FOTOS"), {QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.webp *.heic)")});
    try {
        for (const QString &path : chosen) {
            // Tested before each file, so the limit also holds for a large selection. With 8
            // photos held and 5 existing files chosen, the first 2 are added and the other 3 are
            // left out without a message.
            if (m_photos.size() >= kPhotoLimit)
                break;
            // A file that has disappeared is skipped and takes no place in the limit; the
            // following ones are still tried.
            if (!QFileInfo::exists(path))
                continue;
            m_photos.append(archiveFile(path, QStringLiteral("warehouse_photos")));
        }
    } catch (const std::exception &) {
        // Photos archived before the failure stay in the list.
    }
    // Runs after a failure as well, because photos added before it have already changed the count.
    refreshLabels();
}

void DetailedItemDialog::takePhoto()
{
    // The limit is tested before the camera opens, so nobody takes a picture that could not be
    // kept.
    if (m_photos.size() >= kPhotoLimit) {
        setError(QStringLiteral("SOLO SE PERMITEN 10 FOTOS POR VEHÍCULO."));
        return;
    }
    try {
        const std::optional<PickedImage> picture =
            platform::imagePicker().pickImage(ImageSource::Camera, 90, this);
        // No picture means nothing was taken; the dialog stays as it was and no message appears.
        if (!picture)
            return;
        // The photo joins the list only after it has been archived. If archiving throws, the list
        // is unchanged and the message is shown in the form.
        m_photos.append(archiveFile(picture->path, QStringLiteral("warehouse_photos")));
        refreshLabels();
    } catch (const std::exception &error) {
        setError(ui::cleanError(error));
    }
}

// The value must be a member of this dialog, not a local: its address is kept and written to after
// this method has returned, when the picker is accepted.
void DetailedItemDialog::pickExpiry(QString &value, QPushButton *button)
{
    const QDate today = QDate::currentDate();
    auto *picker = new OverlayDialog(this);
    picker->setObjectName(QStringLiteral("expiryPicker"));
    QVBoxLayout *layout = picker->contentLayout();
    auto *help = new QLabel(QStringLiteral("FECHA DE VENCIMIENTO"));
    help->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(help);
    auto *calendar = datePicker::calendar();
    calendar->setObjectName(QStringLiteral("expiryCalendar"));
    // The range runs from about ten years back to about twenty ahead. Past days are included, so a
    // document that has already expired can be entered with its true date.
    calendar->setDateRange(today.addDays(-3650), today.addDays(7300));
    // The calendar opens at the stored day when it can be read, and otherwise 365 days from today.
    const std::optional<QDate> current = catalogText::writtenDay(value);
    calendar->setSelectedDate(current ? *current : today.addDays(365));
    layout->addWidget(calendar);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"));
    auto *ok = ui::button(QStringLiteral("ACEPTAR"), QStringLiteral("filled"),
                             QStringLiteral("dialogAccept"));
    row->addWidget(cancel);
    row->addWidget(ok);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, picker, &QDialog::reject);
    connect(ok, &QPushButton::clicked, picker, &QDialog::accept);
    // This pointer turns null if the form is destroyed while the picker is open.
    QPointer<DetailedItemDialog> self(this);
    QString *target = &value;
    Q_UNUSED(button);
    // The day is written as yyyy-MM-dd, a form that writtenDay reads back for the caption. The
    // calendar belongs to the picker, so this callback needs the picker to be still alive when it
    // runs.
    openDialog(picker, [self, picker, calendar, target](int result) {
        // The target lies inside the form, so the form's existence has to be tested before
        // anything is written. A cancelled picker leaves the former date.
        if (!self || result != QDialog::Accepted)
            return;
        *target = calendar->selectedDate().toString(QStringLiteral("yyyy-MM-dd"));
        self->refreshLabels();
    });
}

void DetailedItemDialog::pickSoatExpiry()
{
    pickExpiry(m_soatExpiry, m_soatDate);
}

void DetailedItemDialog::pickInspectionExpiry()
{
    pickExpiry(m_inspectionExpiry, m_inspectionDate);
}

void DetailedItemDialog::editChecklist()
{
    // The editor receives the current list to start from and does not touch m_checklist while it
    // is open.
    auto *editor = new ChecklistEditorDialog(this, m_checklist);
    QPointer<DetailedItemDialog> self(this);
    openDialog(editor, [self, editor](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        // The whole list is replaced, so removals and additions made in the editor arrive
        // together. The guard above keeps this from touching a form that is already gone.
        self->m_checklist = editor->entries();
        self->refreshLabels();
    });
}

// Runs its checks in order and stops at the first that fails, with a message in the form and false
// as the result. The draft is written only after the last check, so a refused save leaves m_draft
// as it was.
bool DetailedItemDialog::save()
{
    const bool vehicle = m_kind == QLatin1String("VEHICLE");
    const std::optional<double> quantity = catalogText::typedNumber(m_quantity->text());
    const std::optional<double> safety = catalogText::typedNumber(m_safetyStock->text());
    const double safetyStock = safety ? *safety : 0;
    // A vehicle has no name field, so its name is built from make and model: make A and model 2020
    // give "A 2020". The outer trim removes the joining blank when one of them is empty.
    const QString name = vehicle
                             ? (m_make->text().trimmed() + QLatin1Char(' ') + m_model->text().trimmed())
                                   .trimmed()
                             : m_name->text().trimmed();
    // The text field exists only when no equipment types were given; in the other case the choice
    // kept in m_groupName counts.
    const QString groupName = m_groupText ? m_groupText->text() : m_groupName;
    // The vehicle checks come before the general one so that the message names the fields this
    // layout shows. Once make and model have passed, a vehicle's name can no longer be empty.
    if (vehicle && (m_plate->text().trimmed().isEmpty() || m_vehicleType->text().trimmed().isEmpty() ||
                    m_make->text().trimmed().isEmpty() || m_model->text().trimmed().isEmpty())) {
        setError(QStringLiteral("PLACA, TIPO DE VEHÍCULO, MARCA Y MODELO SON OBLIGATORIOS."));
        return false;
    }
    // This tests only that the four values are present. A day in the past passes, so a vehicle
    // with expired documents can still be recorded.
    if (vehicle && (m_technicalSheet.isEmpty() || m_soatExpiry.isEmpty() || m_safetySheet.isEmpty() ||
                    m_inspectionExpiry.isEmpty())) {
        setError(QStringLiteral(
            "ADJUNTA EL SOAT Y LA REVISIÓN TECNOMECÁNICA CON SUS FECHAS DE VENCIMIENTO."));
        return false;
    }
    // Zero is a valid quantity; text that is not a number and negative numbers are refused. The
    // emptiness test must come before the value is read.
    if (name.isEmpty() || !quantity || *quantity < 0) {
        setError(QStringLiteral("NOMBRE Y CANTIDAD VÁLIDA SON OBLIGATORIOS."));
        return false;
    }
    if (m_kind == QLatin1String("EQUIPMENT") && groupName.trimmed().isEmpty()) {
        setError(QStringLiteral("SELECCIONA EL TIPO DE EQUIPO."));
        return false;
    }
    // Checked for supplies alone, as the other kinds do not show this field and are given 0
    // further down.
    if (m_kind == QLatin1String("SUPPLY") && safetyStock < 0) {
        setError(QStringLiteral("EL STOCK DE SEGURIDAD NO PUEDE SER NEGATIVO."));
        return false;
    }
    WarehouseItemInput input;
    input.kind = m_kind;
    input.name = name;
    input.unit = m_unit;
    input.status = m_status;
    // What the user changed is the typed total against the shown one; an
    // untouched field changes nothing, whatever moved meanwhile.
    input.quantity = m_shownQuantity && m_quantity->text() == m_shownQuantityText ? *m_shownQuantity
                                                                                   : *quantity;
    // The number first shown travels with the typed one so that the change can be worked out: 10
    // shown and 12 typed means 2 more. It is unset for a new item or a null quantity, where there
    // is nothing to compare with.
    input.shownQuantity = m_shownQuantity;
    input.safetyStock = m_kind == QLatin1String("SUPPLY") ? safetyStock : 0;
    // For a vehicle the code is what the plate field holds now; any other kind passes on the code
    // it was loaded with, as its layout offers no field for it.
    const QString code = vehicle ? m_plate->text().trimmed() : m_code.trimmed();
    // Empty text is turned into a null string, so an item without a code is told apart from one
    // whose code is an empty text.
    input.code = code.isEmpty() ? QString() : code;
    input.description = m_description->toPlainText();
    input.technicalSheetPath = m_technicalSheet;
    input.safetySheetPath = m_safetySheet;
    input.brand = m_brand->text();
    input.serialNumber = m_serial->text();
    input.supplier = m_supplier->text();
    input.powerType = m_powerType;
    input.assignedTo = m_assignedTo;
    input.groupName = groupName;
    input.entryObservations = m_observations->toPlainText();
    // For the other kinds these fields keep the defaults of a new WarehouseItemInput, even though
    // the vehicle inputs exist and may hold text.
    if (vehicle) {
        input.vehicleServiceType = m_vehicleClass;
        input.vehicleMake = m_make->text();
        input.vehicleModel = m_model->text();
        input.vehicleTypeName = m_vehicleType->text();
        input.soatExpiryDate = m_soatExpiry;
        input.technicalInspectionExpiryDate = m_inspectionExpiry;
    }
    input.photoPaths = m_photos;
    // Only equipment has a checklist editor, so any entries decoded from a row of another kind are
    // not passed on.
    input.checklist = m_kind == QLatin1String("EQUIPMENT") ? m_checklist : QStringList();
    m_draft = input;
    return true;
}
