/*
 * Builds the catalog's small dialogs, which fall into three patterns. The two quantity forms check
 * their input in `onAccept`: a bad number sets an error and returns false, a good one is stored in
 * a member for the caller to read. The read-only view is only a frame, with a body for the caller
 * to fill. The equipment types dialog works straight on the database: each addition or removal is
 * written at once and the list is then read again, so closing it has nothing left to save.
 */
#include "screens/warehouse/catalog_dialogs.h"

#include "data/local_database.h"
#include "data/warehouse/warehouse_catalog_store.h"
#include "data/warehouse/warehouse_equipment_store.h"
#include "models/display_format.h"
#include "platform/platform_services.h"
#include "screens/warehouse/catalog_texts.h"
#include "sync/files/file_archive.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// --- Stock ------------------------------------------------------------------------

StockDialog::StockDialog(QWidget *anchor, const QString &itemName)
    : FormDialog(anchor, QStringLiteral("AGREGAR EXISTENCIA · ") + itemName, 520,
                 QStringLiteral("AGREGAR"), QStringLiteral("stockDialog"))
{
    // A tap outside must not close the form, or a half-filled entry would be lost.
    setDismissible(false);
    m_quantityField = new UpperCaseLineEdit;
    m_quantityField->setObjectName(QStringLiteral("stockQuantity"));
    // The hint only suggests a numeric keyboard and does not stop other text from being entered,
    // so the number is still parsed and checked on accept.
    m_quantityField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addField(QStringLiteral("CANTIDAD RECIBIDA *"), m_quantityField);
    m_invoiceButton = ui::button(QStringLiteral("FOTO DE LA FACTURA"), QStringLiteral("outlined"),
                                 QStringLiteral("stockInvoice"), QStringLiteral("description"));
    addWidget(m_invoiceButton);
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("stockNotes"));
    applyUpperCase(m_notes);
    m_notes->setFixedHeight(84);
    addField(QStringLiteral("OBSERVACIÓN"), m_notes);
    connect(m_invoiceButton, &QPushButton::clicked, this, &StockDialog::pickInvoice);
    onAccept = [this] {
        const std::optional<double> quantity = catalogText::typedNumber(m_quantityField->text());
        // Written as a negated comparison so that a NaN is refused as well. Text that is no
        // number, 0 and -2 all fail, while 0.5 passes.
        if (!quantity || !(*quantity > 0)) {
            setError(QStringLiteral("INDICA UNA CANTIDAD VÁLIDA."));
            return false;
        }
        // Stored only once the checks have passed; until then quantity() returns 0.
        m_quantity = *quantity;
        return true;
    };
}

QString StockDialog::notes() const
{
    const QString text = m_notes->toPlainText().trimmed();
    // A blank note such as two spaces trims to an empty string that need not be null, so a default
    // QString is returned to make it null.
    return text.isEmpty() ? QString() : text;
}

// Can be used again to replace the picture. Cancelling the selector, an empty archive result or an
// exception leaves the earlier reference and the button's text as they were.
void StockDialog::pickInvoice()
{
    const QString chosen = platform::fileSelector().openFile(
        QStringLiteral("FOTO DE LA FACTURA"),
        {QStringLiteral("Imágenes (*.jpg *.jpeg *.png *.webp *.heic)")});
    if (chosen.isEmpty())
        return;
    try {
        // The file is archived when it is picked, not when the form is accepted, and invoicePath()
        // returns the archived reference rather than the path chosen.
        const QString stored = archiveFile(chosen, QStringLiteral("warehouse_invoices"));
        if (stored.isEmpty())
            return;
        m_invoice = stored;
        m_invoiceButton->setText(QStringLiteral("FACTURA ADJUNTA"));
    } catch (const std::exception &) {
        // The picture could not be copied: the reference stays as it was.
    }
}

// --- Tool units taken out ---------------------------------------------------------

RemoveQuantityDialog::RemoveQuantityDialog(QWidget *anchor, const QString &itemName,
                                           double inWarehouse)
    : FormDialog(anchor, QStringLiteral("ELIMINAR CANTIDAD · ") + itemName, 460,
                 QStringLiteral("ELIMINAR"), QStringLiteral("removeQuantityDialog"))
{
    setDismissible(false);
    auto *shown = new QLabel(QStringLiteral("EN ALMACÉN: ") + catalogText::toolNumber(inWarehouse));
    shown->setObjectName(QStringLiteral("inWarehouse"));
    shown->setStyleSheet(QStringLiteral("font-weight: 700;"));
    addWidget(shown);
    m_field = new UpperCaseLineEdit;
    m_field->setObjectName(QStringLiteral("removeQuantity"));
    m_field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addField(QStringLiteral("¿CUÁNTAS UNIDADES DESEAS ELIMINAR?"), m_field);
    m_field->setFocus();
    // The stock is captured by value, since the constructor's parameter no longer exists when the
    // user accepts. It is the amount known when the dialog opened and is not read again.
    onAccept = [this, inWarehouse] {
        const std::optional<double> typed = catalogText::typedNumber(m_field->text());
        // The small tolerance absorbs binary rounding: stock left by 1 - 0.9 is held as
        // 0.09999999999999998, and typing 0.1 must still be able to empty it. With 5 in the
        // warehouse, 5 passes while 0 and 5.1 are refused.
        if (!typed || !(*typed > 0) || *typed > inWarehouse + 0.0000001) {
            setError(QStringLiteral("INDICA UNA CANTIDAD ENTRE 0 Y %1.")
                         .arg(catalogText::toolNumber(inWarehouse)));
            return false;
        }
        m_quantity = *typed;
        return true;
    };
}

// --- Read-only views --------------------------------------------------------------

CatalogInfoDialog::CatalogInfoDialog(QWidget *anchor, const QString &title,
                                     const QString &objectName)
    : OverlayDialog(anchor)
{
    // Leaves the body empty: the caller adds its widgets through body(). They sit inside the
    // scroll area, so long content scrolls while the heading and the close button stay in view.
    setObjectName(objectName);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *content = new QWidget;
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(0, 0, 4, 0);
    m_body->setSpacing(8);
    QScrollArea *scroll = ui::scrollArea(content, panel());
    scroll->setMinimumWidth(420);
    // The stretch gives spare height to the content instead of spreading it between the heading
    // and the button row.
    layout->addWidget(scroll, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = ui::button(QStringLiteral("CERRAR"), QStringLiteral("text"),
                                QStringLiteral("dialogClose"));
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// --- Equipment types --------------------------------------------------------------

EquipmentTypesDialog::EquipmentTypesDialog(QWidget *anchor, const QString &branchId)
    : OverlayDialog(anchor)
    , m_branchId(branchId)
{
    setObjectName(QStringLiteral("equipmentTypesDialog"));
    setDismissible(false);
    QVBoxLayout *layout = contentLayout();
    auto *heading = new QLabel(QStringLiteral("TIPOS DE EQUIPO"), panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("headline"));
    layout->addWidget(heading);

    auto *entry = new QHBoxLayout;
    m_name = new UpperCaseLineEdit;
    m_name->setObjectName(QStringLiteral("newTypeName"));
    m_name->setPlaceholderText(QStringLiteral("EJ. PULIDORA, MOTOSIERRA, PLANTA ELÉCTRICA"));
    m_name->setMinimumWidth(320);
    auto *field = new QVBoxLayout;
    auto *caption = new QLabel(QStringLiteral("NUEVO TIPO"));
    caption->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                               .arg(theme::muted.name()));
    field->addWidget(caption);
    field->addWidget(m_name);
    entry->addLayout(field, 1);
    auto *add = ui::button(QStringLiteral("AGREGAR"), QStringLiteral("filled"),
                              QStringLiteral("addType"));
    entry->addWidget(add, 0, Qt::AlignBottom);
    layout->addLayout(entry);
    // Adding a type creates in the catalog and removing one edits it: only
    // those the catalog's rights let do so see the controls.
    WarehouseCatalogStore::CatalogRights rights;
    try {
        // The rights are read once, for this branch, when the dialog opens; refresh() does not ask
        // again. If the read throws, the checks below work on a default-constructed value.
        rights = LocalDatabase::instance().warehouseCatalog().warehouseCatalogRights(branchId);
    } catch (const std::exception &) {
    }
    const bool mayAdd = rights.allows(QStringLiteral("CREATE"), QStringLiteral("EQUIPMENT"));
    // Kept in a member because refresh() needs it whenever it rebuilds the lines, whereas the
    // right to add only matters here.
    m_mayDelete = rights.allows(QStringLiteral("EDIT"), QStringLiteral("EQUIPMENT"));
    // The controls are hidden rather than left out, so nameField() returns a real field either way
    // and the connections below need no test.
    caption->setVisible(mayAdd);
    m_name->setVisible(mayAdd);
    add->setVisible(mayAdd);

    m_list = new QWidget;
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 4, 0);
    m_rows->setSpacing(0);
    QScrollArea *scroll = ui::scrollArea(m_list, panel());
    scroll->setObjectName(QStringLiteral("typesList"));
    // Between 120 and 360 pixels: the list keeps some height with no types at all, and with many
    // it scrolls instead of stretching the dialog.
    scroll->setMaximumHeight(360);
    scroll->setMinimumHeight(120);
    layout->addWidget(scroll, 1);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *close = ui::button(QStringLiteral("CERRAR"), QStringLiteral("text"),
                                QStringLiteral("dialogClose"));
    row->addWidget(close);
    layout->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(add, &QPushButton::clicked, this, &EquipmentTypesDialog::addType);
    connect(m_name, &QLineEdit::returnPressed, this, &EquipmentTypesDialog::addType);
    // Has to come last: it fills `m_rows` and depends on `m_mayDelete`, both set above.
    refresh();
}

// Throws away every line and builds the list again from the database, so the equipment counts are
// renewed along with the names.
void EquipmentTypesDialog::refresh()
{
    // takeAt() hands over the layout item, which must be deleted here. The item does not own its
    // widget, so that is disposed of separately; the closing stretch has no widget.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // Deletion is deferred because this can run inside the click of a line's own delete
        // button, through deleteType(); destroying that button at once would pull it away while
        // its signal is still being handled.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QList<Row> types;
    try {
        types = LocalDatabase::instance().warehouseEquipment().getEquipmentTypes(m_branchId);
    } catch (const std::exception &error) {
        // After a failed read the list stays empty, so the message appears together with the
        // empty-list text below.
        ui::showSnack(this, ui::cleanError(error), true);
    }
    if (types.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("AÚN NO HAY TIPOS DE EQUIPO."));
        empty->setObjectName(QStringLiteral("noTypes"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(60);
        m_rows->addWidget(empty);
    }
    for (int i = 0; i < types.size(); ++i) {
        const Row &type = types.at(i);
        auto *line = new QFrame;
        line->setObjectName(QStringLiteral("type_") + type.text(QStringLiteral("name")));
        line->setProperty("typeId", type.text(QStringLiteral("id")));
        // A rule above every line but the first (a type's name may hold
        // spaces, so the rule does not select the line by its name).
        if (i > 0) {
            // QLabel derives from QFrame, so a bare QFrame rule would also put a border on the
            // labels inside the line. The property limits it to the line itself and is set before
            // the style sheet that looks for it.
            line->setProperty("dividedLine", true);
            line->setStyleSheet(QStringLiteral("QFrame[dividedLine=\"true\"] { border-top: 1px solid %1; }")
                                    .arg(theme::outlineLight.name()));
        }
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(4, 8, 4, 8);
        auto *texts = new QVBoxLayout;
        auto *name = new IconTextLabel(QStringLiteral("label"), type.text(QStringLiteral("name")), theme::primary);
        name->setObjectName(QStringLiteral("typeName"));
        name->setStyleSheet(QStringLiteral("font-weight: 800;"));
        auto *count = new QLabel(display_format::countText(
            type.integer(QStringLiteral("equipment_count")), QStringLiteral("EQUIPO REGISTRADO"),
            QStringLiteral("EQUIPOS REGISTRADOS")));
        count->setObjectName(QStringLiteral("typeCount"));
        texts->addWidget(name);
        texts->addWidget(count);
        h->addLayout(texts, 1);
        // Without the right to delete, the line is finished here and goes in with no button.
        if (!m_mayDelete) {
            m_rows->addWidget(line);
            continue;
        }
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("deleteType"));
        remove->setToolTip(QStringLiteral("ELIMINAR TIPO"));
        icons::setButtonIcon(remove, QStringLiteral("delete"), theme::error);
        remove->setCursor(Qt::PointingHandCursor);
        // Copied for the lambda: `type` refers into a local list that is gone by the time the
        // button is clicked.
        const QString id = type.text(QStringLiteral("id"));
        connect(remove, &QToolButton::clicked, this, [this, id] { deleteType(id); });
        h->addWidget(remove);
        m_rows->addWidget(line);
    }
    // Keeps a few lines together at the top instead of spread over the height. The loop above
    // removes it on the next run, so stretches do not pile up.
    m_rows->addStretch(1);
}

void EquipmentTypesDialog::addType()
{
    try {
        // The name is passed on as typed with no check here; a refusal comes back as an exception
        // and is shown as a message.
        LocalDatabase::instance().warehouseEquipment().createEquipmentType(m_branchId,
                                                                           m_name->text());
        // Reached only when the type was created, so after an error the text stays in the field to
        // be corrected.
        m_name->clear();
        refresh();
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
}

// Deletes without asking first. When the store throws, the list is left as it was and the reason
// is shown.
void EquipmentTypesDialog::deleteType(const QString &typeId)
{
    try {
        LocalDatabase::instance().warehouseEquipment().deleteEquipmentType(typeId);
        // `typeId` may refer to the id held by the clicked button's connection, which remains
        // valid during this call because refresh() defers the button's deletion.
        refresh();
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
    }
}
