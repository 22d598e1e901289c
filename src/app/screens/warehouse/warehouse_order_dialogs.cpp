/*
 * Builds the warehouse dialogs and turns what the user ticks, picks and types into a checked
 * result for the caller. Each constructor fills its widgets and hands a confirm() function to the
 * form through onAccept; confirm() reads the inputs, shows an error and returns false on a bad
 * one, or stores the result and returns true. The result optional is assigned at the very end of
 * confirm(), so a refused attempt never leaves a half-built one. The two item dialogs share the
 * row builders and the search filter, which changes only what is shown and not what is chosen.
 * Item quantities go through positiveQuantity(), whereas the equipment dialog parses a whole
 * number itself.
 */
#include "screens/warehouse/warehouse_order_dialogs.h"

#include "data/warehouse/warehouse_support.h"
#include "models/display_format.h"
#include "screens/warehouse/catalog_texts.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapped_check_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<double> positiveQuantity(const QString &text)
{
    const std::optional<double> number = catalogText::typedNumber(text.trimmed());
    // The finite test is needed beside the comparison: NaN <= 0 is false, so a NaN would otherwise
    // pass as a positive number, and so would infinity.
    if (!number || !std::isfinite(*number) || *number <= 0)
        return std::nullopt;
    return number;
}

namespace {

// What a search looks through: the texts joined by one space, upper case.
QString haystackOf(const QString &first, const QString &second)
{
    // The order of the two texts matters for a query that spans both: with "PALA" and "P-7" joined
    // in that order, "PALA P-7" matches and "P-7 PALA" does not. The query is upper-cased in
    // filterRows(), so both sides compare in the same case.
    return (first + QLatin1Char(' ') + second).toUpper();
}

// The label starts hidden because no search has run yet; filterRows() decides its visibility from
// the first query on.
QLabel *noMatches(QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("NO HAY COINCIDENCIAS."), parent);
    label->setObjectName(QStringLiteral("noMatches"));
    label->setStyleSheet(QStringLiteral("color: %1; padding: 8px;").arg(theme::muted.name()));
    label->hide();
    return label;
}

// A quantity input: upper case, decimal keyboard as a hint, no validator
// beyond the upper-casing so any text can be typed and reach its message.
UpperCaseLineEdit *quantityField(const QString &text, const QString &name, bool whole, QWidget *parent)
{
    auto *edit = new UpperCaseLineEdit(text, parent);
    edit->setObjectName(name);
    // The hint merely suggests a keyboard layout and rejects nothing, so confirm() still has to
    // parse and check the text.
    edit->setInputMethodHints(whole ? Qt::ImhDigitsOnly : Qt::ImhFormattedNumbersOnly);
    return edit;
}

// The search field over a dialog's item list.
UpperCaseLineEdit *searchField(const QString &name, const QString &placeholder)
{
    auto *search = new UpperCaseLineEdit;
    search->setObjectName(name);
    search->setPlaceholderText(placeholder);
    return search;
}

// An item's box in a list: a column with its bold choice on top.
QVBoxLayout *itemBox(QWidget *box, const QString &name, const QString &itemId, int spacing)
{
    box->setObjectName(name);
    box->setProperty("itemId", itemId);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// An item's choice named `name`: its bold text wraps beside the box.
template <typename Choice>
Choice *boldChoice(const QString &text, const QString &name, QWidget *parent)
{
    // A Choice type needs a constructor taking text, name and parent, and a label() for its text;
    // the wrapped check box and radio button are the two used here.
    auto *choice = new Choice(text, name, parent);
    choice->label()->setStyleSheet(QStringLiteral("font-weight: 800;"));
    return choice;
}

// The muted line under an item's choice, in line with the choice's text.
QLabel *itemSubtitle(const QString &text, const WrappedChoice *choice, QWidget *parent)
{
    auto *subtitle = new QLabel(text, parent);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(theme::muted.name()));
    subtitle->setContentsMargins(choice->textIndent(), 0, 0, 0);
    return subtitle;
}

// Shows the rows whose search text holds the query (all for a blank one) and
// the "no matches" line when none is shown.
template <typename Row>
void filterRows(const QList<Row> &rows, const QString &text, QLabel *noMatches)
{
    // Trimming makes a query of spaces count as blank, which shows every row, instead of searching
    // for the spaces themselves.
    const QString query = text.trimmed().toUpper();
    int shown = 0;
    for (const Row &row : rows) {
        const bool visible = query.isEmpty() || row.haystack.contains(query);
        row.box->setVisible(visible);
        shown += visible ? 1 : 0;
    }
    noMatches->setVisible(shown == 0);
}

// Relies on isHidden(), the row's own state as set by filterRows(). isVisible() would also be
// false for every row while the dialog itself is not on screen, so the list would come out empty
// before it is shown.
template <typename Row>
QStringList shownRows(const QList<Row> &rows)
{
    QStringList ids;
    for (const Row &row : rows)
        if (!row.box->isHidden())
            ids.append(row.id);
    return ids;
}

} // namespace

// --- WarehouseOrderDialog -----------------------------------------------------------

WarehouseOrderDialog::WarehouseOrderDialog(QWidget *anchor, const QList<WarehouseCatalogItem> &catalog,
                                           const QList<WarehouseRequestItem> &currentLines,
                                           const QString &notes, bool editing)
    : FormDialog(anchor, editing ? QStringLiteral("EDITAR PEDIDO") : QStringLiteral("CREAR PEDIDO"), 620,
                 editing ? QStringLiteral("GUARDAR CAMBIOS") : QStringLiteral("CREAR PEDIDO"),
                 QStringLiteral("warehouseOrderDialog"))
{
    setDismissible(false);
    m_search = searchField(QStringLiteral("orderSearch"), QStringLiteral("BUSCAR ARTÍCULO"));
    addField(QStringLiteral("BUSCAR ARTÍCULO"), m_search);
    connect(m_search, &QLineEdit::textChanged, this, &WarehouseOrderDialog::setQuery);

    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("orderItems"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    for (const WarehouseCatalogItem &item : catalog) {
        ItemRow row;
        row.id = item.id;
        // Name first, then code; the single-item dialog joins them the other way round, so a query
        // spanning both must follow each dialog's own order.
        row.haystack = haystackOf(item.name, item.code);
        row.box = new QWidget(list);
        QVBoxLayout *boxLayout = itemBox(row.box, QStringLiteral("orderItem"), item.id, 2);
        auto *tick = boldChoice<WrappedCheckBox>(item.displayName(), QStringLiteral("orderItemTick"),
                                                 row.box);
        row.tick = tick->box();
        boxLayout->addWidget(tick);
        QLabel *subtitle = itemSubtitle(
            catalogText::inventoryKindLabel(item.type) + QStringLiteral(" · ") + item.unit, tick, row.box);
        subtitle->setObjectName(QStringLiteral("orderItemSubtitle"));
        boxLayout->addWidget(subtitle);
        row.quantityBlock = new QWidget(row.box);
        auto *quantityLayout = new QVBoxLayout(row.quantityBlock);
        quantityLayout->setContentsMargins(tick->textIndent(), 0, 0, 4);
        auto *caption = new QLabel(QStringLiteral("CANTIDAD SOLICITADA"), row.quantityBlock);
        caption->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700;"));
        quantityLayout->addWidget(caption);
        row.quantity = quantityField(QStringLiteral("1"), QStringLiteral("orderItemQuantity"), false,
                                     row.quantityBlock);
        quantityLayout->addWidget(row.quantity);
        // The quantity stays out of sight until setTicked() reveals it, although its field already
        // holds "1", so ticking an item and confirming asks for one unit.
        row.quantityBlock->hide();
        boxLayout->addWidget(row.quantityBlock);
        listLayout->addWidget(row.box);
        // The handler runs long after this loop, so it captures its own copy of the id and not the
        // loop's reference.
        const QString id = item.id;
        connect(row.tick, &QCheckBox::toggled, this, [this, id](bool on) { setTicked(id, on); });
        // The index is taken before the append, so it is the position the row is about to get.
        // m_rowOf stays right only as long as m_rows is neither reordered nor shortened.
        m_rowOf.insert(item.id, int(m_rows.size()));
        m_rows.append(row);
    }
    m_noMatches = noMatches(list);
    listLayout->addWidget(m_noMatches);
    addWidget(list);

    // One to four lines high.
    m_notes = new QPlainTextEdit(notes);
    m_notes->setObjectName(QStringLiteral("orderNotes"));
    applyUpperCase(m_notes);
    const int line = m_notes->fontMetrics().lineSpacing();
    // The height is a number of text lines plus a fixed 16: with a line spacing of 18 the field
    // goes from 34 to 88.
    m_notes->setMinimumHeight(line + 16);
    m_notes->setMaximumHeight(line * 4 + 16);
    addField(QStringLiteral("OBSERVACIONES DEL PEDIDO"), m_notes);

    m_editing = editing;
    // Trimmed here because confirm() compares it with the trimmed text of the field; otherwise
    // outer spaces in the stored notes would look like an edit.
    m_storedNotes = notes.trimmed();
    // Restores the order being edited. Lines without a catalog id cannot be tied to a row and are
    // left out of both the selection and the stored quantities that confirm() compares against.
    for (const WarehouseRequestItem &line : currentLines) {
        if (line.catalogItemId.isEmpty())
            continue;
        m_storedQuantities.insert(line.catalogItemId, line.quantity);
        const auto at = m_rowOf.constFind(line.catalogItemId);
        if (at != m_rowOf.cend())
            m_rows[*at].quantity->setText(catalogText::storedNumber(line.quantity));
        // Goes through setTicked() so that the selection, the box and the quantity block change
        // together, and the selection starts in the order of the current lines.
        setTicked(line.catalogItemId, true);
    }
    onAccept = [this] { return confirm(); };
}

void WarehouseOrderDialog::setQuery(const QString &text)
{
    filterRows(m_rows, text, m_noMatches);
}

// Single point where the selection changes, reached both from the check box's signal and from
// direct calls. Ids are kept unique and in ticking order: ticking A and B, then unticking and
// ticking A again, gives B, A. Unticking only hides the quantity block, so a typed quantity is
// back when the item is ticked again.
void WarehouseOrderDialog::setTicked(const QString &itemId, bool ticked)
{
    if (ticked && !m_selection.contains(itemId))
        m_selection.append(itemId);
    if (!ticked)
        m_selection.removeAll(itemId);
    const auto at = m_rowOf.constFind(itemId);
    if (at == m_rowOf.cend())
        return;
    ItemRow &row = m_rows[*at];
    if (row.tick->isChecked() != ticked) {
        // Without the blocker, setChecked() would emit toggled and call this method again. When
        // the user clicked the box it already has the right state and this branch is skipped.
        const QSignalBlocker quiet(row.tick);
        row.tick->setChecked(ticked);
    }
    row.quantityBlock->setVisible(ticked);
}

// Returns null when no row has this id, so callers must test the result.
QLineEdit *WarehouseOrderDialog::quantityInput(const QString &itemId) const
{
    const auto at = m_rowOf.constFind(itemId);
    return at == m_rowOf.cend() ? nullptr : m_rows[*at].quantity;
}

QCheckBox *WarehouseOrderDialog::tickBox(const QString &itemId) const
{
    const auto at = m_rowOf.constFind(itemId);
    return at == m_rowOf.cend() ? nullptr : m_rows[*at].tick;
}

QStringList WarehouseOrderDialog::visibleItems() const
{
    return shownRows(m_rows);
}

// Walks the selection and not the visible rows, so an item filtered out by the search is still
// validated and included. The first bad quantity ends the check, and m_draft keeps its previous
// value.
bool WarehouseOrderDialog::confirm()
{
    if (m_selection.isEmpty()) {
        setError(kNothingChosen);
        return false;
    }
    WarehouseOrderDraft draft;
    for (const QString &id : std::as_const(m_selection)) {
        const QLineEdit *input = quantityInput(id);
        const std::optional<double> quantity = positiveQuantity(input ? input->text() : QString());
        if (!quantity) {
            setError(kBadQuantity);
            return false;
        }
        draft.lines.append({id, *quantity, QString()});
    }
    const QString notes = m_notes->toPlainText().trimmed();
    // A trimmed blank text can be empty without being null, so it is replaced explicitly to keep
    // the promise that blank notes are null.
    draft.notes = notes.isEmpty() ? QString() : notes;
    // Equal sizes plus a match for every drafted line prove that both hold the same items, because
    // ids are unique on each side. Stored A and B against drafted A and C have equal sizes, but C
    // is not found. Ticking order is not compared, so a mere reordering counts as unchanged.
    if (m_editing && notes == m_storedNotes && draft.lines.size() == m_storedQuantities.size()) {
        draft.unchanged = std::all_of(draft.lines.cbegin(), draft.lines.cend(), [this](const WarehouseOrderLine &line) {
            const auto stored = m_storedQuantities.constFind(line.catalogItemId);
            // Both sides are rounded first, so a difference smaller than the store's precision,
            // such as 2 against 2.00001, does not count as an edit.
            return stored != m_storedQuantities.cend()
                   && warehouse_support::roundQuantity(*stored) == warehouse_support::roundQuantity(line.quantity);
        });
    }
    // Clears the message a previous failed attempt may have left.
    setError(QString());
    m_draft = draft;
    return true;
}

// --- WarehouseSingleItemDialog ------------------------------------------------------

WarehouseSingleItemDialog::WarehouseSingleItemDialog(QWidget *anchor,
                                                     const QList<WarehouseCatalogItem> &offer)
    : FormDialog(anchor, QStringLiteral("AGREGAR MATERIAL"), 620, QStringLiteral("AGREGAR"),
                 QStringLiteral("warehouseSingleItemDialog"))
{
    setDismissible(false);
    // Falls back to the primary screen when there is no anchor or it reports no screen; with no
    // screen at all the normal layout is used.
    const QScreen *screen = anchor && anchor->screen() ? anchor->screen() : QApplication::primaryScreen();
    const bool shortScreen = screen && screen->availableGeometry().height() < 420;

    auto *close = new QToolButton(panel());
    close->setObjectName(QStringLiteral("singleItemClose"));
    icons::setButtonIcon(close, QStringLiteral("close"), theme::muted);
    close->setToolTip(QStringLiteral("CERRAR"));
    close->setAutoRaise(true);
    // Closing this way bypasses confirm(), so choice() stays empty unless a valid confirmation had
    // already set it.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    // The close icon sits beside the title, on the fixed first row of the card.
    auto *titleRow = new QWidget(panel());
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    if (auto *heading = panel()->findChild<QLabel *>(QStringLiteral("dialogTitle"))) {
        // The existing heading is taken out of the card's layout before joining the title row,
        // since a widget belongs to one layout at a time. Its stretch of 1 pushes the close button
        // to the far edge.
        contentLayout()->removeWidget(heading);
        titleLayout->addWidget(heading, 1);
    }
    titleLayout->addWidget(close);
    contentLayout()->insertWidget(0, titleRow);

    m_search = searchField(QStringLiteral("singleItemSearch"), QStringLiteral("BUSCAR POR NOMBRE O CÓDIGO"));
    addField(QStringLiteral("BUSCAR POR NOMBRE O CÓDIGO"), m_search);
    connect(m_search, &QLineEdit::textChanged, this, &WarehouseSingleItemDialog::setQuery);

    auto *list = new QFrame;
    list->setObjectName(QStringLiteral("singleItemList"));
    list->setStyleSheet(QStringLiteral("QFrame#singleItemList { border: 1px solid %1; border-radius: 10px; }")
                            .arg(theme::outlineLight.name()));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(8, 6, 8, 6);
    listLayout->setSpacing(shortScreen ? 0 : 4);
    for (const WarehouseCatalogItem &item : offer) {
        ItemRow row;
        row.id = item.id;
        row.haystack = haystackOf(item.code, item.name);
        row.box = new QWidget(list);
        QVBoxLayout *boxLayout = itemBox(row.box, QStringLiteral("singleItemRow"), item.id, 0);
        auto *choice = boldChoice<WrappedRadioButton>(item.name, QStringLiteral("singleItemChoice"),
                                                      row.box);
        row.radio = choice->radio();
        // Qt's automatic exclusion works among radio buttons with the same parent, and here each
        // one sits inside its own row. It is turned off and choose() keeps a single button checked
        // across the rows.
        row.radio->setAutoExclusive(false);
        boxLayout->addWidget(choice);
        const QString code = item.code.trimmed();
        boxLayout->addWidget(itemSubtitle(
            (code.isEmpty() ? QStringLiteral("SIN CÓDIGO") : code) + QStringLiteral(" · ") + item.unit, choice,
            row.box));
        listLayout->addWidget(row.box);
        const QString id = item.id;
        // Listens to clicked and not toggled, because setChecked() in choose() does not emit
        // clicked and so cannot start another choice.
        connect(row.radio, &QRadioButton::clicked, this, [this, id] { choose(id); });
        m_rows.append(row);
    }
    m_noMatches = noMatches(list);
    listLayout->addWidget(m_noMatches);
    listLayout->addStretch(1);
    // The framed list takes the room the card has beyond the other fields.
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    addWidget(list);

    m_quantity = quantityField(QStringLiteral("1"), QStringLiteral("singleItemQuantity"), false, nullptr);
    addField(QStringLiteral("CANTIDAD SOLICITADA"), m_quantity);
    // On a short screen the search does not take the focus when the dialog opens.
    if (!shortScreen)
        m_search->setFocus();
    onAccept = [this] { return confirm(); };
}

QRect WarehouseSingleItemDialog::panelGeometry() const
{
    // The card follows the window: 32 less than it each way, within 280..620
    // wide and 260..620 high, 12 from its edges at least.
    const int width = std::clamp(this->width() - 32, 280, 620);
    // In a window 290 wide the clamp gives 280, but the margins allow only 266, so the card is 266
    // wide and starts at x = 12. The max with 0 avoids a negative size in a tiny window.
    const int w = std::min(width, std::max(0, this->width() - 24));
    const int h = heightLimit();
    return QRect((this->width() - w) / 2, (this->height() - h) / 2, w, h);
}

// Also supplies the card's height in panelGeometry(), so limit and geometry cannot drift apart. A
// window 800 high gives 620; one 270 high gives 260 from the clamp, then 246 from the margins.
int WarehouseSingleItemDialog::heightLimit() const
{
    return std::min(std::clamp(height() - 32, 260, 620), std::max(0, height() - 24));
}

void WarehouseSingleItemDialog::setQuery(const QString &text)
{
    filterRows(m_rows, text, m_noMatches);
}

// Sets every row, not just the old and new ones. This also covers a click on the button already
// chosen: without automatic exclusion that click unchecks it, and the loop checks it again, so a
// choice can be changed but not cleared by clicking.
void WarehouseSingleItemDialog::choose(const QString &itemId)
{
    m_chosen = itemId;
    for (const ItemRow &row : std::as_const(m_rows)) {
        const QSignalBlocker quiet(row.radio);
        row.radio->setChecked(row.id == itemId);
    }
}

QLineEdit *WarehouseSingleItemDialog::quantityInput() const
{
    return m_quantity;
}

QStringList WarehouseSingleItemDialog::visibleItems() const
{
    return shownRows(m_rows);
}

// The item is checked before the quantity, so when both are wrong the message about the missing
// material is the one shown.
bool WarehouseSingleItemDialog::confirm()
{
    if (m_chosen.isEmpty()) {
        setError(kNothingChosen);
        return false;
    }
    const std::optional<double> quantity = positiveQuantity(m_quantity->text());
    if (!quantity) {
        setError(kBadQuantity);
        return false;
    }
    setError(QString());
    m_choice = WarehouseOrderLine{m_chosen, *quantity, QString()};
    return true;
}

// --- EquipmentTypeRequestDialog -----------------------------------------------------

EquipmentTypeRequestDialog::EquipmentTypeRequestDialog(QWidget *anchor, const QList<Row> &types)
    : FormDialog(anchor, QStringLiteral("SOLICITAR EQUIPO POR TIPO"), 520, QStringLiteral("SOLICITAR"),
                 QStringLiteral("equipmentTypeRequestDialog"))
{
    setDismissible(false);
    m_type = new QComboBox;
    m_type->setObjectName(QStringLiteral("equipmentType"));
    for (const Row &type : types) {
        const QString name = type.text(QStringLiteral("name"));
        // The visible text carries the count, while the plain name is stored as the item's data;
        // confirm() returns that data, so the count never gets into the result.
        m_type->addItem(name + QStringLiteral(" · ") +
                            display_format::countText(
                                type.value(QStringLiteral("equipment_count")).toLongLong(),
                                QStringLiteral("REGISTRADO"), QStringLiteral("REGISTRADOS")),
                        name);
    }
    m_type->setPlaceholderText(QStringLiteral("TIPO DE EQUIPO"));
    // A combo box selects its first item when filled without a placeholder, which is set only
    // afterwards here. Resetting to -1 shows the placeholder and makes the user pick a type
    // deliberately.
    m_type->setCurrentIndex(-1);
    addField(QStringLiteral("TIPO DE EQUIPO"), m_type);
    m_quantity = quantityField(QStringLiteral("1"), QStringLiteral("equipmentQuantity"), true, nullptr);
    addField(QStringLiteral("CANTIDAD"), m_quantity);
    onAccept = [this] { return confirm(); };
}

QLineEdit *EquipmentTypeRequestDialog::quantityInput() const
{
    return m_quantity;
}

// One message covers both a missing type and a bad quantity.
bool EquipmentTypeRequestDialog::confirm()
{
    const QString text = m_quantity->text().trimmed();
    bool whole = false;
    // The flag ends up false for empty text, for decimals such as "2.5" and for numbers beyond 64
    // bits, so all of these are refused together with 0 and negatives.
    const qint64 quantity = text.toLongLong(&whole);
    if (m_type->currentIndex() < 0 || !whole || quantity < 1) {
        setError(kInvalid);
        return false;
    }
    setError(QString());
    m_choice = std::make_pair(m_type->currentData().toString(), quantity);
    return true;
}
