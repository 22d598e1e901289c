/*
 * Builds the dialogs a worker opens from a work order: choosing a delegate, viewing support crews,
 * viewing the inventory and requesting an unregistered item. The first three share
 * WorkOrderListDialog, which supplies title, scrolling column and closing button, while each
 * subclass fills the column in its constructor from the data it is given. The request dialog is a
 * form instead. Results are stored in the dialog before it is accepted and read from it
 * afterwards; closing without a choice or a valid request leaves them empty.
 */
#include "screens/worker/worker_work_order_dialogs.h"

#include "widgets/icons.h"
#include "screens/warehouse/catalog_texts.h"
#include "widgets/theme.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/work_order_crew_table.h"
#include "widgets/ui_kit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace ui;

namespace {

// A tappable line: an icon, a heavy title and a grey subtitle under it.
QPushButton *personLine(const QString &title, const QString &subtitle, QWidget *parent)
{
    // The button itself has no text: its content is a layout of labels, which lets the name and
    // role wrap, as a button's own caption cannot.
    auto *line = new QPushButton(parent);
    line->setObjectName(QStringLiteral("delegationCandidate"));
    line->setCursor(Qt::PointingHandCursor);
    line->setFlat(true);
    // The sheet's own height: a style sheet's minimum wins over setMinimumHeight.
    line->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 0; "
                                       "border-bottom: 1px solid #E3E8EE; padding: 0; min-height: 56px; }"
                                       "QPushButton:hover { background: #EEF3F8; }"));
    // As tall as its wrapped name and role need at the list's width.
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(8, 8, 8, 8);
    auto *icon = new QLabel(line);
    icon->setPixmap(icons::pixmap(QStringLiteral("person"), 22, theme::primary));
    // The icon and both labels lie on top of the button. Letting mouse events pass through them
    // makes the whole line react as one button.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = heavyText(title, line);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel *under = greyText(subtitle, line);
    under->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(name);
    texts->addWidget(under);
    row->addLayout(texts, 1);
    return line;
}

} // namespace

// --- WorkOrderListDialog -----------------------------------------------------

WorkOrderListDialog::WorkOrderListDialog(QWidget *anchor, const QString &title, int width,
                                         const QString &closeLabel, const QString &objectName,
                                         double heightShare)
    : OverlayDialog(anchor)
    , m_heightShare(heightShare)
{
    setObjectName(objectName);
    setContentWidth(width);
    QVBoxLayout *content = contentLayout();
    auto *heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 18px;"));
    content->addWidget(heading);

    // Made without a parent, as the scroll area takes it over in setWidget below. Subclasses add
    // their lines to its layout through listLayout().
    m_listWidget = new QWidget;
    m_list = new QVBoxLayout(m_listWidget);
    // The 8 px on the right keep the lines clear of the vertical scroll bar.
    m_list->setContentsMargins(0, 0, 8, 0);
    m_list->setSpacing(8);
    auto *scroll = new QScrollArea(panel());
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // There is no sideways scrolling, so lines added to the list have to wrap within the dialog's
    // width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_listWidget);
    // Only the list stretches, so the title and the closing button stay in view while it scrolls.
    content->addWidget(scroll, 1);

    m_close = ui::button(closeLabel, QStringLiteral("text"), QStringLiteral("dialogClose"));
    // Closing counts as a rejection, which leaves a subclass's result unset.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    content->addWidget(m_close, 0, Qt::AlignRight);
}

// With a share of 0.6, a height of 1000 allows 600. A height of 300 would allow 180 and is raised
// to the floor of 200, so in a very low window the floor outweighs the share.
int WorkOrderListDialog::heightLimit() const
{
    // Never taller than the allowed share of the window.
    return qMax(200, int(height() * m_heightShare));
}

// --- WarehouseDelegationDialog -----------------------------------------------

WarehouseDelegationDialog::WarehouseDelegationDialog(QWidget *anchor,
                                                     const QList<WorkOrderMember> &candidates)
    : WorkOrderListDialog(anchor, QStringLiteral("DELEGAR PEDIDOS DE ALMACÉN"), 560,
                          QStringLiteral("CANCELAR"), QStringLiteral("delegationDialog"), 0.6)
    , m_candidates(candidates)
{
    for (const WorkOrderMember &member : candidates) {
        // A blank role gets a placeholder, so each line keeps its second row.
        const QString role =
            member.jobRoleName.trimmed().isEmpty() ? QStringLiteral("SIN CARGO") : member.jobRoleName;
        QPushButton *line = personLine(member.fullName, role, this);
        line->setProperty("userId", member.userId);
        // The handler keeps its own copy of the id, because the loop's member no longer exists
        // when the line is tapped.
        const QString id = member.userId;
        connect(line, &QPushButton::clicked, this, [this, id] { choose(id); });
        listLayout()->addWidget(line);
    }
    // Added after the lines, so that a short list stays together at the top instead of spreading
    // over the height.
    listLayout()->addStretch(1);
}

// Looks the id up among the dialog's own copy of the candidates, so the result is always one of
// those offered. An unknown id leaves the dialog open.
void WarehouseDelegationDialog::choose(const QString &userId)
{
    for (const WorkOrderMember &member : std::as_const(m_candidates)) {
        if (member.userId == userId) {
            // Stored before accept(), so that code reacting to the closing already finds the
            // choice. The return stops at the first match, and accept() runs once.
            m_chosen = member;
            accept();
            return;
        }
    }
}

// --- SupportCrewsDialog ------------------------------------------------------

SupportCrewsDialog::SupportCrewsDialog(QWidget *anchor,
                                       const QList<QPair<QString, QList<WorkOrderMember>>> &crews)
    : WorkOrderListDialog(anchor, QStringLiteral("CUADRILLAS DE APOYO"), 640, QStringLiteral("CERRAR"),
                          QStringLiteral("supportCrewsDialog"))
{
    // Crews appear in the order given. One without people still gets its name and a table made
    // from the empty list.
    for (const auto &crew : crews) {
        QLabel *name = heavyText(crew.first, this);
        name->setObjectName(QStringLiteral("supportCrewName"));
        listLayout()->addWidget(name);
        // The dialog is only the first parent; adding the table to the list's layout moves it onto
        // the scrolling widget.
        listLayout()->addWidget(new WorkOrderCrewTable(crew.second, this));
    }
    listLayout()->addStretch(1);
}

// --- RegisteredInventoryDialog -----------------------------------------------

RegisteredInventoryDialog::RegisteredInventoryDialog(QWidget *anchor,
                                                     const QList<WarehouseCatalogItem> &items)
    : WorkOrderListDialog(anchor, QStringLiteral("INVENTARIO REGISTRADO"), 620, QStringLiteral("CERRAR"),
                          QStringLiteral("inventoryDialog"))
{
    // An empty catalogue gets a line saying so, and the loop below then adds nothing.
    if (items.isEmpty())
        listLayout()->addWidget(greyText(QStringLiteral("NO HAY ARTÍCULOS REGISTRADOS."), this));
    for (const WarehouseCatalogItem &item : items) {
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("inventoryLine"));
        auto *column = new QVBoxLayout(line);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(2);
        QLabel *name = heavyText(item.displayName(), line);
        name->setObjectName(QStringLiteral("inventoryName"));
        QLabel *under = greyText(subtitle(item), line);
        under->setObjectName(QStringLiteral("inventorySubtitle"));
        column->addWidget(name);
        column->addWidget(under);
        listLayout()->addWidget(line);
    }
    listLayout()->addStretch(1);
}

QString RegisteredInventoryDialog::kindLabel(const QString &type)
{
    return catalogText::inventoryKindLabel(type);
}

// For a kind labelled "HERRAMIENTA", quantity 5 and unit "UND", the text is "HERRAMIENTA · 5.0 UND
// · " followed by the status label.
QString RegisteredInventoryDialog::subtitle(const WarehouseCatalogItem &item)
{
    return kindLabel(item.type) + QStringLiteral(" · ") + catalogText::storedNumber(item.quantity) +
           QLatin1Char(' ') + item.unit + QStringLiteral(" · ") + item.statusLabel();
}

// --- CatalogRequestDialog ----------------------------------------------------

CatalogRequestDialog::CatalogRequestDialog(QWidget *anchor)
    : FormDialog(anchor, QStringLiteral("SOLICITAR ARTÍCULO NO REGISTRADO"), 520,
                 QStringLiteral("ENVIAR SOLICITUD"), QStringLiteral("catalogRequestDialog"))
{
    setDismissible(false);
    m_item = new UpperCaseLineEdit;
    m_item->setObjectName(QStringLiteral("requestedItem"));
    addField(QStringLiteral("ELEMENTO SOLICITADO *"), m_item);
    m_detail = new QPlainTextEdit;
    m_detail->setObjectName(QStringLiteral("requestDetail"));
    // Tab moves on to the next control; by default a text box of this kind would insert a tab
    // character.
    m_detail->setTabChangesFocus(true);
    applyUpperCase(m_detail);
    // The box is sized from its font: with a line spacing of 20 px it may be from 56 px (2 × 20 +
    // 16) to 96 px (4 × 20 + 16) tall, so two to four lines.
    const int line = QFontMetrics(m_detail->font()).lineSpacing();
    m_detail->setMinimumHeight(2 * line + 16);
    m_detail->setMaximumHeight(4 * line + 16);
    addField(QStringLiteral("DETALLE / JUSTIFICACIÓN"), m_detail);
    // The form calls this when its confirm button is used; a false result keeps the dialog open.
    onAccept = [this] { return send(); };
    // The focus is set from the event loop, after the constructor has returned and the dialog can
    // be shown. With the field as the timer's context, the call is dropped if the field is
    // destroyed first.
    QTimer::singleShot(0, m_item, [item = m_item] { item->setFocus(); });
}

// Checks the form and fills the draft. The item is required and the detail optional; a refused
// attempt leaves the draft untouched, so draft() has a value only after a valid request.
bool CatalogRequestDialog::send()
{
    const QString item = m_item->text().trimmed();
    if (item.isEmpty()) {
        setError(QStringLiteral("INDICA QUÉ NECESITAS."));
        return false;
    }
    const QString notes = m_detail->toPlainText().trimmed();
    // Trimming blank text yields an empty string that need not be null. It is replaced by a null
    // one, so a reader of the draft can test for missing notes with isNull().
    m_draft = CatalogRequestDraft{item, notes.isEmpty() ? QString() : notes};
    return true;
}
