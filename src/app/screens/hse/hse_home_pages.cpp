/*
 * Builds three HSE pages on one skeleton: a scrolling column whose inner list layout is emptied
 * and refilled by the page's rebuild(). Every page constructor sets up its fixed parts and then
 * calls rebuild() itself, so the list layout, and for the administrator the batch builder, must
 * exist before that call. A rebuild that goes ahead clears the old cards, reads the local database
 * inside a try block and shows a red line when the read throws. Record cards only display, while
 * order cards carry a callback that pushes the order's page on the enclosing navigation stack. The
 * area grid sits outside the refilled list, places its tiles by hand and derives its height from
 * its width.
 */
#include "screens/hse/hse_home_pages.h"

#include "data/commit_count.h"
#include "data/hse/hse_store.h"
#include "data/local_database.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "models/display_labels.h"
#include "screens/navigation_stack.h"
#include "screens/worker/worker_work_order_page.h"
#include "widgets/empty_state.h"
#include "widgets/icons.h"
#include "widgets/scroll_batches.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace {

// Both strings are plain literals turned into QString when the grid is built: the label as UTF-8,
// since names such as "EXÁMENES" hold accents, and the icon name as Latin-1.
struct AreaTile
{
    const char *label;
    const char *icon;
};

// The HSE areas in display order, with the shell symbol of each.
const AreaTile kAreas[] = {
    {"CHARLAS", "record_voice_over"},
    {"PREOPERACIONALES", "checklist"},
    {"CAPACITACIONES", "school"},
    {"EXÁMENES", "quiz"},
    {"ATS", "done"},
    {"PERMISOS DE TRABAJO", "badge"},
    {"EVIDENCIAS HSE", "photo"},
    {"INSPECCIONES", "health_and_safety"},
};

const QString kAdminSubtitle = QStringLiteral(
    "CONSULTA LOS FORMATOS, CHARLAS, CAPACITACIONES, EXÁMENES Y REGISTROS HSE DE LA SUCURSAL.");
const QString kEvidenceSubtitle = QStringLiteral(
    "SOLO PUEDES CARGAR EVIDENCIAS EN LAS OT DONDE ESTÁS PROGRAMADO Y ASIGNADO A UNA CUADRILLA.");

// Takes the cards of the last build off the page at once; they are deleted later.
void clearList(QVBoxLayout *layout)
{
    // takeAt() shifts the remaining items down, so index 0 is taken until it answers null.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // Deferred deletion lets a card that is still handling an event finish before it is
            // destroyed.
            w->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting it does not delete the
        // widget it held.
        delete item;
    }
}

// A column of cards in a frameless scroll area; `list` receives the layout
// the pages fill at every rebuild.
QScrollArea *scrollingColumn(QWidget *owner, QVBoxLayout *&column, QVBoxLayout *&list)
{
    auto *content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    // Made without a parent: the caller must add it to `column`, which also makes
    // m_list->parentWidget() answer the content widget that new cards are created under.
    list = new QVBoxLayout;
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(10);
    return ui::scrollArea(content, owner);
}

// A title label in the heaviest font weight; a `pointSize` of 0 keeps the size that ui::text gave
// it.
QLabel *heavy(const QString &text, const QString &objectName, QWidget *parent, int pointSize = 0)
{
    QLabel *label = ui::text(text, QStringLiteral("title"), objectName, parent);
    // Titles come from stored data, so plain text keeps Qt from reading something like "<b>" in
    // them as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::Black);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

// A secondary line, also plain text, in which the '\n' the callers put between parts breaks the
// line.
QLabel *muted(const QString &text, const QString &objectName, QWidget *parent)
{
    QLabel *label = ui::text(text, QStringLiteral("muted"), objectName, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString typeAndStatus(const Row &record)
{
    return spanishRecordType(record.value(QStringLiteral("record_type"))) + QStringLiteral(" · ") +
           spanishStatus(record.value(QStringLiteral("status")));
}

// A record as a card, made under the list's widget: the checklist symbol, its
// title in heavy type and the subtitle.
QFrame *recordCard(const Row &record, const QString &subtitle, QWidget *parent)
{
    QFrame *card = ui::card(QStringLiteral("hseRecordCard"), parent);
    // Tags the card with its record's id, so that a card can be traced back to its row.
    card->setProperty("recordId", record.text(QStringLiteral("id")));
    auto *row = new QHBoxLayout(card);
    row->addWidget(ui::avatar(QStringLiteral("checklist"), 36, card), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->addWidget(heavy(record.text(QStringLiteral("title")), QStringLiteral("hseRecordTitle"), card));
    lines->addWidget(muted(subtitle, QStringLiteral("hseRecordSubtitle"), card));
    row->addLayout(lines, 1);
    return card;
}

// A failure of the store, in red, where the list would be.
QLabel *failure(const std::exception &error)
{
    QLabel *line = ui::failureLine(ui::cleanError(error));
    line->setObjectName(QStringLiteral("hseHomeError"));
    return line;
}

// An order card that opens the order on a click.
class TappableCard : public QFrame
{
public:
    // `tap` may be empty; a click then does nothing beyond the frame's own handling.
    explicit TappableCard(std::function<void()> tap)
        : m_tap(std::move(tap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A click counts on release of the left button inside the card, so pressing and then dragging
    // off the card cancels it.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_tap)
            m_tap();
    }

private:
    std::function<void()> m_tap;
};

} // namespace

// --- HseAreaGrid ----------------------------------------------------------------

HseAreaGrid::HseAreaGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hseAreaGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the width, and layouts ask heightForWidth() only when the size policy
    // carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const AreaTile &area : kAreas) {
        QFrame *tile = ui::card(QStringLiteral("hseAreaTile"), this);
        const QString label = QString::fromUtf8(area.label);
        tile->setProperty("areaLabel", label);
        auto *column = new QVBoxLayout(tile);
        column->setContentsMargins(12, 12, 12, 12);
        column->addStretch(1);
        QLabel *disc = ui::avatar(QString::fromLatin1(area.icon), 44, tile);
        // The radius is half of the 44 px disc, which makes it a full circle; the green 24 px
        // symbol set next replaces the avatar's own picture.
        disc->setStyleSheet(QStringLiteral("background: #E3F2E6; border-radius: 22px;"));
        disc->setPixmap(icons::pixmap(QString::fromLatin1(area.icon), 24, QColor(0x2E, 0x7D, 0x32)));
        column->addWidget(disc, 0, Qt::AlignHCenter);
        QLabel *text = heavy(label, QStringLiteral("hseAreaLabel"), tile);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addStretch(1);
        m_tiles.append(tile);
    }
    // A starting height before any real width is known: width 0 means one column, so 8 tiles take
    // 8 * 125 + 7 * 12 = 1084 px. place() corrects it at the first resize.
    setFixedHeight(heightForWidth(0));
}

// The widest limit is tested first: 980 gives 4, 979 gives 2 and 619 gives 1. Height and placement
// both use this function, so they agree on the number of rows.
int HseAreaGrid::columnsForWidth(int width)
{
    if (width >= 980)
        return 4;
    if (width >= 620)
        return 2;
    return 1;
}

int HseAreaGrid::heightForWidth(int width) const
{
    const int columns = columnsForWidth(width);
    // Division rounded up, so a partly filled last row still counts: 8 tiles in 4 columns give (8
    // + 3) / 4 = 2 rows, hence 2 * 125 + 12 = 262 px.
    const int rows = (int(m_tiles.size()) + columns - 1) / columns;
    return rows * kTileHeight + qMax(0, rows - 1) * kSpacing;
}

QSize HseAreaGrid::sizeHint() const
{
    return QSize(980, heightForWidth(width()));
}

QSize HseAreaGrid::minimumSizeHint() const
{
    // A minimum width of 0 lets the page shrink below the four-column width, down to the single
    // column.
    return QSize(0, heightForWidth(width()));
}

void HseAreaGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Lays the tiles out row by row for the current width. At 1000 px there are 4 columns of (1000 -
// 36) / 4 = 241 px, so tile index 5 falls in row 1, column 1, at x = 253 and y = 137. The pixels
// lost to integer division stay free at the right edge.
void HseAreaGrid::place()
{
    const int width = this->width();
    m_columns = columnsForWidth(width);
    const int tileWidth = qMax(0, (width - (m_columns - 1) * kSpacing) / m_columns);
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = i / m_columns;
        const int column = i % m_columns;
        m_tiles[i]->setGeometry(column * (tileWidth + kSpacing), row * (kTileHeight + kSpacing),
                                tileWidth, kTileHeight);
    }
    const int height = heightForWidth(width);
    // Changing the height brings another resize event and so another call of place(). The needed
    // height depends on the width alone, so at an unchanged width the second call finds it equal
    // and stops.
    if (this->height() != height)
        setFixedHeight(height);
}

// --- AdminHsePage -----------------------------------------------------------------

AdminHsePage::AdminHsePage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("adminHsePage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(new SectionHeader(QStringLiteral("HSE"), kAdminSubtitle));
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = scrollingColumn(this, column, m_list);
    root->addWidget(scroll, 1);
    m_grid = new HseAreaGrid;
    column->addWidget(m_grid);
    column->addLayout(m_list);
    column->addStretch(1);
    // Builds the cards for indexes `first` up to but not including `end`, reading m_records at
    // call time. The range must therefore fit the current list, which is why rebuild() resets the
    // batches around each read.
    m_batches = new ScrollBatches(scroll, kCardBatch, [this](int first, int end) {
        for (int i = first; i < end; ++i) {
            const Row &record = m_records.at(i);
            m_list->addWidget(
                recordCard(record,
                           typeAndStatus(record) + QLatin1Char('\n') +
                               QStringLiteral("%1/%2 COMPLETADO(S)")
                                   .arg(record.integer(QStringLiteral("completed_count")))
                                   .arg(record.integer(QStringLiteral("assigned_count"))),
                           m_list->parentWidget()));
        }
    });
    rebuild();
}

void AdminHsePage::rebuild()
{
    // A rebuild keeps as many cards as were shown, so the list keeps its place.
    const int shown = m_batches->built();
    clearList(m_list);
    // Sets the batches to zero records before m_records changes, so the early returns below leave
    // none to build.
    m_batches->reset(0);
    try {
        m_records = LocalDatabase::instance().hse().getHseRecords(m_user.branchId);
    } catch (const std::exception &error) {
        // Emptied so that records() matches the page, which then shows the error line alone.
        m_records.clear();
        m_list->addWidget(failure(error));
        return;
    }
    if (m_records.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("hseRecordsEmpty"));
        auto *inside = new QVBoxLayout(card);
        inside->addWidget(new EmptyState(QStringLiteral("inbox"),
                                         QStringLiteral("SIN REGISTROS HSE"),
                                         QStringLiteral("LOS REGISTROS CREADOS POR COORDINACIÓN Y "
                                                        "TÉCNICOS HSE APARECERÁN AQUÍ."),
                                         card));
        m_list->addWidget(card);
        return;
    }
    m_batches->reset(int(m_records.size()), shown);
}

int AdminHsePage::builtCardCount() const
{
    return m_batches->built();
}

// --- HseHomePage ------------------------------------------------------------------

HseHomePage::HseHomePage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("hseHomePage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    root->addWidget(scrollingColumn(this, column, m_list), 1);
    QLabel *heading = heavy(QStringLiteral("GESTIÓN HSE"), QStringLiteral("hseHomeHeading"), nullptr, 20);
    heading->setProperty("role", QStringLiteral("headline"));
    column->addWidget(heading);
    column->addLayout(m_list);
    column->addStretch(1);
    rebuild();
}

void HseHomePage::rebuild()
{
    // The shell calls this at each of its own rebuilds: with nothing committed
    // since the last read, the page already shows what the store holds.
    LocalDatabase &db = LocalDatabase::instance();
    // Taken before the queries: a commit that lands while they run makes the next count differ,
    // and the page is read again.
    const quint64 writes = committedWriteCount(db);
    // m_read is needed beside the count because m_readAtWrites starts at 0, which could equal the
    // real count before the first read.
    if (m_read && writes == m_readAtWrites)
        return;
    clearList(m_list);
    // The cards are made under the list's widget, where they stay.
    QWidget *column = m_list->parentWidget();
    try {
        // The count and the newest few: the branch's other records are not read.
        HseStore hse = db.hse();
        // Counted apart from the list, which stops at kShownRecords: with 20 records the summary
        // says 20 above 8 cards.
        m_count = hse.countHseRecords(m_user.branchId);
        m_records = hse.getHseRecords(m_user.branchId, QString(), kShownRecords);
        m_read = true;
        m_readAtWrites = writes;
    } catch (const std::exception &failed) {
        // Read again at the next rebuild.
        m_read = false;
        m_count = 0;
        m_records.clear();
        // There is no return here, so the summary card still follows the error line, with a count
        // of 0 and no record cards.
        m_list->addWidget(failure(failed));
    }
    QFrame *summary = ui::card(QStringLiteral("hseSummaryCard"), column);
    auto *row = new QHBoxLayout(summary);
    row->addWidget(ui::avatar(QStringLiteral("health_and_safety"), 44, summary), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->addWidget(heavy(display_format::countText(m_count, QStringLiteral("REGISTRO HSE"),
                                                     QStringLiteral("REGISTROS HSE")),
                           QStringLiteral("hseRecordCount"), summary));
    lines->addWidget(muted(QStringLiteral("FORMATOS, CHARLAS, CAPACITACIONES, EXÁMENES Y SOLICITUDES."),
                           QStringLiteral("hseSummarySubtitle"), summary));
    row->addLayout(lines, 1);
    m_list->addWidget(summary);
    for (const Row &record : std::as_const(m_records))
        m_list->addWidget(recordCard(record, typeAndStatus(record), column));
}

// --- HseOtEvidencePage ------------------------------------------------------------

HseOtEvidencePage::HseOtEvidencePage(const AppUser &user, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
{
    setObjectName(QStringLiteral("hseOtEvidencePage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    root->addWidget(scrollingColumn(this, column, m_list), 1);
    column->addWidget(new SectionHeader(QStringLiteral("EVIDENCIAS HSE"), kEvidenceSubtitle));
    column->addLayout(m_list);
    column->addStretch(1);
    rebuild();
}

void HseOtEvidencePage::rebuild()
{
    clearList(m_list);
    try {
        // Selected by the user's id, not by branch, and read at every rebuild without a check for
        // new writes.
        m_orders = LocalDatabase::instance().workOrders().getUserWorkOrders(m_user.id);
    } catch (const std::exception &error) {
        m_orders.clear();
        m_list->addWidget(failure(error));
        return;
    }
    if (m_orders.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("evidenceOrdersEmpty"));
        auto *inside = new QVBoxLayout(card);
        inside->addWidget(muted(QStringLiteral("NO TIENES OT HABILITADAS PARA CARGAR EVIDENCIAS."),
                                QStringLiteral("evidenceOrdersEmptyText"), card));
        m_list->addWidget(card);
        return;
    }
    for (const WorkOrder &order : std::as_const(m_orders)) {
        // The order is captured by value, because the next rebuild replaces m_orders while an old
        // card may still await its deletion.
        auto *card = new TappableCard([this, order] { open(order); });
        card->setObjectName(QStringLiteral("evidenceOrderCard"));
        // The selector names this card's object name, so the border and background do not spread
        // to the labels inside it; the two names must stay equal.
        card->setStyleSheet(QStringLiteral("QFrame#evidenceOrderCard { background: white; border: 1px "
                                           "solid %1; border-radius: 14px; }")
                                .arg(theme::outlineLight.name()));
        // orderCard() finds the card through this property.
        card->setProperty("orderId", order.id);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 14, 12);
        row->addWidget(ui::avatar(QStringLiteral("photo"), 40, card), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->addWidget(heavy(order.displayNumber(), QStringLiteral("evidenceOrderNumber"), card));
        // A location of blanks only counts as missing.
        const QString where =
            order.location.trimmed().isEmpty() ? QStringLiteral("SIN UBICACIÓN") : order.location.trimmed();
        lines->addWidget(muted(order.title + QLatin1Char('\n') + where + QStringLiteral(" · ") +
                                   order.statusLabel(),
                               QStringLiteral("evidenceOrderSubtitle"), card));
        row->addLayout(lines, 1);
        auto *chevron = new QLabel(card);
        chevron->setPixmap(icons::pixmap(QStringLiteral("chevron_right"), 22, theme::muted));
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        m_list->addWidget(card);
    }
}

// Searches the cards now in the list. The error line and the empty-list card have no "orderId"
// property, so a real id passes over them. The pointer holds only until the next rebuild, which
// deletes the cards.
QWidget *HseOtEvidencePage::orderCard(const QString &orderId) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        QWidget *w = m_list->itemAt(i)->widget();
        if (w && w->property("orderId").toString() == orderId)
            return w;
    }
    return nullptr;
}

// Does nothing when the page is not inside a navigation stack. Only the order's id is handed on
// with the user, not the copy held by the card.
void HseOtEvidencePage::open(const WorkOrder &order)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    stack->push(new WorkerWorkOrderPage(m_user, order.id));
}
