/*
 * Builds the form that registers or edits a warehouse article and turns its fields into a draft.
 * The constructor fills the fields from the given item or from defaults, and typeChosen() adapts
 * the form whenever the type changes. Accepting runs save(), which either shows an error and
 * returns false or stores the draft and returns true. When editing, the total first shown is
 * remembered both as number and as text, so that save() can tell an untouched quantity from a
 * retyped one.
 */
#include "screens/warehouse/warehouse_catalog_dialog.h"
#include "models/display_format.h"

#include "data/warehouse/warehouse_support.h"
#include "screens/warehouse/catalog_texts.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

const QString kRequired = QStringLiteral("NOMBRE, CANTIDAD Y UNIDAD SON OBLIGATORIOS.");

// The label has no parent yet; the layout it is added to gives it one.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700; color: %1;")
                             .arg(theme::muted.name()));
    return label;
}

// A caption above its field, as one block.
QWidget *labelled(QLabel *label, QWidget *field)
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label);
    column->addWidget(field);
    return block;
}

// Fills a combo box with labels while keeping the codes as item data, which is what save() reads
// back. The code in `current` is selected; if it is empty, the first entry stays selected, as Qt
// picks it when an empty box gets its first item.
QComboBox *choices(const QString &objectName,
                   const QList<std::pair<QString, QString>> &entries, const QString &current)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    for (const auto &[code, label] : entries)
        box->addItem(label, code);
    const int at = box->findData(current);
    if (at >= 0) {
        box->setCurrentIndex(at);
    } else if (!current.isEmpty()) {
        // A status or kind this list does not name stays as it is.
        box->addItem(current, current);
        // The added entry is last, so its index is count() - 1: with four listed entries it is 4.
        box->setCurrentIndex(box->count() - 1);
    }
    return box;
}

QLineEdit *upperField(const QString &objectName, const QString &text)
{
    auto *field = new UpperCaseLineEdit(text);
    field->setObjectName(objectName);
    return field;
}

} // namespace

// Without an item the form starts as one available supply: SUPPLY, quantity 1, unit UND, status
// AVAILABLE.
WarehouseCatalogDialog::WarehouseCatalogDialog(QWidget *anchor,
                                               const std::optional<WarehouseCatalogItem> &item)
    : FormDialog(anchor, item ? QStringLiteral("EDITAR ARTÍCULO") : QStringLiteral("REGISTRAR EN ALMACÉN"),
                 560, QStringLiteral("GUARDAR"), QStringLiteral("warehouseCatalogDialog"))
{
    m_type = choices(QStringLiteral("catalogType"),
                     {{QStringLiteral("VEHICLE"), QStringLiteral("VEHÍCULO")},
                      {QStringLiteral("EQUIPMENT"), QStringLiteral("EQUIPO")},
                      {QStringLiteral("TOOL"), QStringLiteral("HERRAMIENTA")},
                      {QStringLiteral("SUPPLY"), QStringLiteral("INSUMO")}},
                     item ? item->type : QStringLiteral("SUPPLY"));
    addField(QStringLiteral("TIPO *"), m_type);

    m_name = upperField(QStringLiteral("catalogName"), item ? item->name : QString());
    addField(QStringLiteral("NOMBRE *"), m_name);

    m_code = upperField(QStringLiteral("catalogCode"), item ? item->code : QString());
    // Left empty because typeChosen() sets the text according to the type.
    m_codeLabel = caption(QString());
    addWidget(labelled(m_codeLabel, m_code));

    m_quantity = upperField(QStringLiteral("catalogQuantity"),
                            item ? display_format::quantityText(item->quantity) : QStringLiteral("1"));
    // This only suggests a keyboard layout to input methods; it rejects nothing, so save() still
    // has to parse the text.
    m_quantity->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The text is read back from the field, so it includes whatever the field did to it, and
    // save() compares like with like. For a new article m_shownQuantity stays empty and the typed
    // number is used.
    if (item) {
        m_shownQuantity = item->quantity;
        m_shownQuantityText = m_quantity->text();
    }
    m_unit = upperField(QStringLiteral("catalogUnit"), item ? item->unit : QStringLiteral("UND"));
    m_quantityRow = new QWidget;
    m_quantityRow->setObjectName(QStringLiteral("catalogQuantityRow"));
    auto *side = new QHBoxLayout(m_quantityRow);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(12);
    side->addWidget(labelled(caption(QStringLiteral("CANTIDAD TOTAL REGISTRADA *")), m_quantity), 1);
    side->addWidget(labelled(caption(QStringLiteral("UNIDAD *")), m_unit), 1);
    addWidget(m_quantityRow);

    m_status = choices(QStringLiteral("catalogStatus"),
                       {{QStringLiteral("AVAILABLE"), QStringLiteral("DISPONIBLE")},
                        {QStringLiteral("UNAVAILABLE"), QStringLiteral("NO DISPONIBLE")},
                        {QStringLiteral("MAINTENANCE"), QStringLiteral("EN MANTENIMIENTO")},
                        {QStringLiteral("BLOCKED"), QStringLiteral("BLOQUEADO")}},
                       item ? item->status : QStringLiteral("AVAILABLE"));
    addField(QStringLiteral("ESTADO"), m_status);

    m_notes = new QPlainTextEdit(item ? item->notes : QString());
    m_notes->setObjectName(QStringLiteral("catalogNotes"));
    applyUpperCase(m_notes);
    // Between two and four lines of text plus 16 px: with a line spacing of 15 the field is 46 to
    // 76 px high.
    const int line = m_notes->fontMetrics().lineSpacing();
    m_notes->setMinimumHeight(2 * line + 16);
    m_notes->setMaximumHeight(4 * line + 16);
    addField(QStringLiteral("OBSERVACIONES"), m_notes);

    // The initial type was selected before this connection existed, so typeChosen() is also called
    // once by hand. It needs m_codeLabel and m_quantityRow, hence its place after both are built.
    connect(m_type, &QComboBox::currentIndexChanged, this, &WarehouseCatalogDialog::typeChosen);
    typeChosen();
    onAccept = [this] { return save(); };
}

void WarehouseCatalogDialog::typeChosen()
{
    const bool vehicle = m_type->currentData().toString() == QLatin1String("VEHICLE");
    m_codeLabel->setText(vehicle ? QStringLiteral("PLACA / CÓDIGO")
                                 : QStringLiteral("CÓDIGO / CONSECUTIVO"));
    // A vehicle's quantity and unit are hidden but keep what was typed.
    m_quantityRow->setVisible(!vehicle);
}

bool WarehouseCatalogDialog::save()
{
    // typedNumber refuses what is not a finite number ("INF" and "NAN" too),
    // which would otherwise reach the catalog as an endless stock.
    const std::optional<double> quantity = catalogText::typedNumber(m_quantity->text());
    const QString name = m_name->text().trimmed();
    const QString unit = m_unit->text().trimmed();
    // Zero is an accepted quantity; a negative one is not. A refusal leaves m_draft as it was.
    if (name.isEmpty() || !quantity || *quantity < 0 || unit.isEmpty()) {
        setError(kRequired);
        return false;
    }
    const QString type = m_type->currentData().toString();
    const bool vehicle = type == QLatin1String("VEHICLE");
    const QString code = m_code->text().trimmed();
    const QString notes = m_notes->toPlainText().trimmed();
    WarehouseCatalogDraft draft;
    draft.type = type;
    draft.name = name;
    // A blank code is handed over as a null QString, which isNull() tells apart from an empty one;
    // the notes are treated alike.
    draft.code = code.isEmpty() ? QString() : code;
    // An untouched total is the stored one: the store then changes nothing,
    // whatever moved meanwhile.
    draft.quantity = vehicle ? 1
                     : m_shownQuantity && m_quantity->text() == m_shownQuantityText
                         ? *m_shownQuantity
                         : *quantity;
    // The total as first shown travels along with the new one. If 12 was shown and 15 typed, the
    // draft holds quantity 15 and shownQuantity 12; untouched, both are 12. It is empty for a new
    // article.
    draft.shownQuantity = m_shownQuantity;
    // A vehicle is recorded as 1 UND, whatever the hidden fields contain.
    draft.unit = vehicle ? QStringLiteral("UND") : unit;
    draft.status = m_status->currentData().toString();
    draft.notes = notes.isEmpty() ? QString() : notes;
    // Assigned only after the checks have passed, so m_draft never holds a half-filled draft.
    m_draft = draft;
    return true;
}
