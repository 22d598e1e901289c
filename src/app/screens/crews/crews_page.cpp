/*
 * Shows the crews of the user's branch as a scrolling list of cards and runs the actions that
 * change them, beside three tabs of personnel functions. A read fills the lists of types, crews,
 * orders and vehicles, and render() builds the crews tab anew from them. The read runs on the
 * store's worker when the page opens or the store changes, and in place after an action; a serial
 * number lets the newest read win. An action finds its crew by id in the last read, asks through a
 * dialog or editor, and once the change is written calls reload(), which also tells the shell.
 * Dialog callbacks run later, so they hold the page by QPointer and test it first.
 */
#include "screens/crews/crews_page.h"

#include "data/crews/crew_page_reads.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "models/display_format.h"
#include "screens/crews/crew_editor_page.h"
#include "screens/crews/crew_member_dialog.h"
#include "screens/crews/crew_type_dialog.h"
#include "screens/crews/personnel_activity_page.h"
#include "screens/navigation_stack.h"
#include "screens/organization/flow_layout.h"
#include "screens/store_commit_watch.h"
#include "screens/warehouse/store_worker_read.h"
#include "widgets/clamped_text.h"
#include "widgets/crew_vehicle_dialog.h"
#include "widgets/error_text.h"
#include "widgets/fitted_tabs.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapped_check_box.h"
#include "widgets/wrapping_button.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QPainter>

#include <algorithm>
#include <memory>

namespace {

// Texts for when there is nothing to offer: the first five go into a snack in place of the next
// dialog, while kNoBranch is put on a card in the page by render().
const QString kNoType = QStringLiteral("CREA PRIMERO UN TIPO DE CUADRILLA.");
const QString kNoLeader = QStringLiteral("NO HAY PERSONAL NIVEL 2A DISPONIBLE PARA SER JEFE DE CUADRILLA.");
const QString kNoOrders = QStringLiteral("NO HAY OT PENDIENTES DE PROGRAMACIÓN SIN CUADRILLA.");
const QString kNoOpenOrder = QStringLiteral("ESTA CUADRILLA NO TIENE OT ASIGNADAS.");
const QString kNoOtherCrew = QStringLiteral("DEBES CREAR OTRA CUADRILLA ANTES DE TRASLADAR LA OT.");
const QString kNoBranch = QStringLiteral("TU USUARIO NO TIENE UNA SUCURSAL ASIGNADA.");

// Cards hold many labels: their weights and sizes are set as fonts, not
// per-widget style sheets, which cost a style of their own each.
void setWeight(QWidget *widget, int weight, int pixelSize = 0)
{
    // Starts from the widget's current font, so the family stays as it was, and so does the size
    // when pixelSize is left at 0.
    QFont font = widget->font();
    font.setWeight(QFont::Weight(weight));
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    widget->setFont(font);
}

// Cells and buttons are made under the card they go to: made alone, each
// would have its style worked out once alone and again in the card.
QLabel *cell(const QString &text, bool header, const QString &objectName, QWidget *parent)
{
    // Used for the headers and the members of a crew card's table; the object name tells the kinds
    // of cell apart.
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Without wrapping, a label asks for the width of its whole text, and one long name would
    // force the card wider than the page.
    label->setWordWrap(true);
    setWeight(label, header ? 900 : 700, 13);
    return label;
}

// Icons are drawn once per name and reused by every card.
QIcon cachedIcon(const QString &name)
{
    // The key is the name alone, and the primary colour is part of the stored icon; an icon in a
    // second colour would need the colour in the key too. There is no lock, so this belongs to the
    // GUI thread, as do the widgets that use it.
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(name);
    if (it == cache.cend())
        it = cache.insert(name, icons::icon(name, theme::primary));
    // Returned as a copy, which is cheap because QIcon shares its data, and which stays valid when
    // a later insert makes the hash grow.
    return *it;
}

// The button shows an icon without text, so the tooltip is where its action is spelled out.
QToolButton *iconButton(const QString &icon, const QString &tip, const QString &objectName,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(cachedIcon(icon));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// A crew card: the rounded white card painted directly.
class CrewCardFrame : public QFrame
{
public:
    CrewCardFrame(const QString &objectName, QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(objectName);
        setProperty("card", true);
    }

protected:
    // Replaces QFrame's own painting entirely: the outline and the fill seen on screen are the
    // ones drawn here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::outlineLight, 1));
        painter.setBrush(theme::surface);
        // The rectangle is moved in by half a pixel on each side so that the 1 px outline is
        // centred on whole pixels and is not cut off at the edge: a card of 300 x 100 draws its
        // outline on 299 x 99.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
};

// One entry of openChoice(): title and line become the two rows of its button, and id is what the
// callback receives. The id must not be empty, because an empty one is read as "nothing chosen".
struct Choice
{
    QString id;
    QString title;
    QString line;
    QString search; // what the search field matches; empty: the title
};

// A list to pick one entry from, with an optional search field; tapping an
// entry closes the dialog with it, "CANCELAR" or a tap outside with none.
void openChoice(QWidget *anchor, const QString &title, const QString &objectName,
                const QList<Choice> &choices, const QString &searchHint,
                std::function<void(const QString &)> onChosen)
{
    auto *dialog = new FormDialog(anchor, title, 520, QString(), objectName);
    dialog->acceptButton()->hide();
    // Shared by the entries, which write it, and the closing callback, which reads it, so it lives
    // as long as either of them does.
    auto chosen = std::make_shared<QString>();
    UpperCaseLineEdit *search = nullptr;
    // An empty hint means no search field; callers with short lists, such as the orders of one
    // crew, pass none.
    if (!searchHint.isEmpty()) {
        search = new UpperCaseLineEdit;
        search->setObjectName(QStringLiteral("choiceSearch"));
        search->setPlaceholderText(searchHint);
        dialog->addWidget(search);
    }
    QList<QPushButton *> entries;
    for (const Choice &choice : choices) {
        auto *entry = new WrappingButton(choice.title + QLatin1Char('\n') + choice.line);
        entry->setObjectName(QStringLiteral("choiceEntry"));
        entry->setProperty("choiceId", choice.id);
        // Stored in upper case because the typed text is put in upper case before the comparison,
        // so "jefe" finds "Jefe" and "JEFE" alike.
        entry->setProperty("searchText", (choice.search.isEmpty() ? choice.title : choice.search).toUpper());
        entry->setFlat(true);
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 6px; }"));
        // The id is copied into the lambda, as the choice itself belongs to the caller's list. It
        // is written before accept(), since the closing callback reads it.
        QObject::connect(entry, &QPushButton::clicked, dialog, [dialog, chosen, id = choice.id] {
            *chosen = id;
            dialog->accept();
        });
        dialog->addWidget(entry);
        entries.append(entry);
    }
    if (search) {
        QObject::connect(search, &QLineEdit::textChanged, dialog, [entries](const QString &text) {
            // An empty text is contained in every string, so clearing the field brings all entries
            // back.
            const QString wanted = text.toUpper();
            for (QPushButton *entry : entries)
                entry->setVisible(entry->property("searchText").toString().contains(wanted));
        });
    }
    // An accepted result is not enough on its own: the value must also have been set by a tap on
    // an entry, otherwise onChosen is not called.
    openDialog(dialog, [chosen, onChosen](int result) {
        if (result == QDialog::Accepted && !chosen->isEmpty())
            onChosen(*chosen);
    });
    if (search)
        search->setFocus();
}

// A yes/no question; `onYes` runs only on the confirming button.
void confirm(QWidget *anchor, const QString &title, const QString &message, const QString &yes,
             const QString &objectName, std::function<void()> onYes)
{
    auto *dialog = new ConfirmDialog(anchor, title, message, yes, true, objectName);
    openDialog(dialog, [onYes](int result) {
        if (result == QDialog::Accepted)
            onYes();
    });
}

} // namespace

// The tabs are built once here; later changes replace just the scroll area inside the crews tab.
// An empty onChanged is allowed, as reload() tests it before the call.
CrewsPage::CrewsPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"crews", "crew_memberships", "crew_types", "crew_type_slots", "users"}, [this] {
        // Read and shown again; the shell is not told, nothing was changed here.
        loadInBackground(false);
    });
    setObjectName(QStringLiteral("crewsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("crewsTabs"));
    m_tabs->setUsesScrollButtons(true);
    auto *crewsTab = new QWidget;
    crewsTab->setObjectName(QStringLiteral("crewsTab"));
    m_crewsLayout = new QVBoxLayout(crewsTab);
    m_crewsLayout->setContentsMargins(0, 12, 0, 0);
    m_tabs->addTab(crewsTab, icons::icon(QStringLiteral("groups"), theme::primary),
                   QStringLiteral("CUADRILLAS"));
    // Each entry holds the icon name, the tab's title and the type handed to the tab. Title and
    // type are kept apart because they can differ: the user sees "APOYO A CLIENTE", the tab gets
    // "APOYO_CLIENTE".
    const QList<std::tuple<QString, QString, QString>> functions = {
        {QStringLiteral("route"), QStringLiteral("RECORREDOR"), QStringLiteral("RECORREDOR")},
        {QStringLiteral("checklist"), QStringLiteral("INSPECTOR"), QStringLiteral("INSPECTOR")},
        {QStringLiteral("handshake"), QStringLiteral("APOYO A CLIENTE"), QStringLiteral("APOYO_CLIENTE")}};
    for (const auto &[icon, title, type] : functions) {
        // Made under the tabs: drawn when first opened, at its real width.
        auto *tab = new PersonnelActivityTab(m_user.branchId, type, [this] { reload(); }, m_tabs);
        m_tabs->addTab(tab, icons::icon(icon, theme::primary), title);
    }
    fitTabsToWidth(m_tabs);
    layout->addWidget(m_tabs);
    // The first read does not call the shell back: the shell is building this
    // page. The heading shows at once, the crews when the read ends.
    render(true);
    // Passing true keeps the first render with data to one screen of cards. Without a branch there
    // is nothing to wait for, and the page is filled in before the constructor returns.
    loadInBackground(true);
}

bool CrewsPage::wide() const
{
    // The page's own width: beside a navigation rail a half-screen window
    // leaves the page far less than the window.
    return width() >= kButtonsWidth;
}

// The form used on a crew card. The order picker takes the same parts but puts the status on a
// line of its own.
QString CrewsPage::orderLine(const WorkOrder &order)
{
    return order.displayNumber() + QStringLiteral(" · ") + order.title + QStringLiteral(" · ") +
           order.statusLabel();
}

namespace {

// What one read of the page finds, on the store's worker.
struct CrewsRead
{
    QList<CrewType> types;
    QList<CrewSummary> crews;
    // Keyed by crew id, like the vehicles below. A crew can be absent from either, so the cards
    // look it up with value() or contains().
    QHash<QString, QList<WorkOrder>> orders;
    QHash<QString, Row> vehicles;
};

} // namespace

// Reads the lists on the store's worker and renders when they arrive; what is on screen stays
// until then. m_onChanged is not called from here, which sets it apart from reload(). The opening
// flag is just passed on to render().
void CrewsPage::loadInBackground(bool opening)
{
    // With no branch there is nothing to query: load() empties the lists and marks them as loaded,
    // and render() then shows the card that says so.
    if (m_user.branchId.isEmpty()) {
        load();
        render(opening);
        return;
    }
    // Each read takes the next number. If two store changes start reads 4 and 5, m_readSerial is 5
    // when read 4 ends, so its check fails and its older rows do not replace newer ones.
    const quint64 serial = ++m_readSerial;
    m_reading = true;
    // This runs on the worker, so it captures a copy of the branch id and not the page, and reads
    // through the database it is handed instead of LocalDatabase::instance().
    auto work = [branchId = m_user.branchId](LocalDatabase &db) {
        CrewsRead read;
        CrewStore store = db.crews();
        read.types = store.getCrewTypes(branchId);
        read.crews = store.getCrews(branchId);
        read.orders = crew_page_reads::openWorkOrdersByCrew(db, branchId);
        read.vehicles = crew_page_reads::crewVehiclesByCrew(db, branchId);
        return read;
    };
    // Tells whether this read is still the newest. m_reading is cleared just in that case: an
    // outdated read that ends must not clear the flag while a newer one is under way.
    const auto current = [this, serial] {
        if (serial != m_readSerial)
            return false;
        m_reading = false;
        return true;
    };
    const bool started = readOnStoreWorker(
        this, std::move(work),
        [this, opening](CrewsRead read) {
            // The four lists are replaced together, right before the render, so a card does not
            // pair a crew of one read with the orders or the vehicle of another.
            m_types = std::move(read.types);
            m_crews = std::move(read.crews);
            m_orders = std::move(read.orders);
            m_vehicles = std::move(read.vehicles);
            m_loaded = true;
            render(opening);
        },
        current);
    // A read that did not start brings no answer that would clear the flag, so it is cleared here.
    if (!started)
        m_reading = false;
}

// Reads the lists on the calling thread, so they are up to date when it returns; reload() depends
// on this to render straight away. Errors are shown here and not passed on.
void CrewsPage::load()
{
    // A read on the worker is older than this one: its answer is dropped.
    ++m_readSerial;
    m_reading = false;
    // Set even if the read below fails, so that render() shows the page's normal state under the
    // error snack and not the bare heading of a page still waiting.
    m_loaded = true;
    // Cleared before the read, so no row of an earlier read survives a failure. If getCrews()
    // throws, the types are new while crews, orders and vehicles are empty.
    m_types.clear();
    m_crews.clear();
    m_orders.clear();
    m_vehicles.clear();
    if (m_user.branchId.isEmpty())
        return;
    try {
        LocalDatabase &db = LocalDatabase::instance();
        CrewStore store = db.crews();
        m_types = store.getCrewTypes(m_user.branchId);
        m_crews = store.getCrews(m_user.branchId);
        m_orders = crew_page_reads::openWorkOrdersByCrew(db, m_user.branchId);
        m_vehicles = crew_page_reads::crewVehiclesByCrew(db, m_user.branchId);
    } catch (const std::exception &failure) {
        ui::showSnack(this, fullErrorText(failure).toUpper(), true);
    }
}

// The step after a change made from this page or from one of the personnel tabs: reads, renders
// and then tells the shell. The shell comes last, so the page already shows the new rows when
// m_onChanged runs.
void CrewsPage::reload()
{
    // Callers reach this from callbacks that run some time after the user's tap, when the page may
    // no longer be on show.
    if (!isMounted(this))
        return;
    load();
    render();
    if (m_onChanged)
        m_onChanged();
}

void CrewsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // render() stores the layout it used in m_wide, so a window drag rebuilds the cards when the
    // width crosses kButtonsWidth and not on each step of the drag.
    if (wide() != m_wide)
        render();
}

// Puts the text in upper case, error messages included, so they read like the rest of the page;
// archive() goes around it to keep an error's own case.
void CrewsPage::showResult(const QString &text, bool error)
{
    ui::showSnack(this, text.toUpper(), error);
}

// Looks in the last read, so it gives nothing for a crew that has left the list since its card was
// made; the actions then simply stop. It returns a copy, which stays valid while a reload replaces
// m_crews.
std::optional<CrewSummary> CrewsPage::crewById(const QString &crewId) const
{
    for (const CrewSummary &crew : m_crews)
        if (crew.id == crewId)
            return crew;
    return std::nullopt;
}

// Builds the content of the crews tab from scratch: a new scroll area, the heading with its
// buttons, the card of types, then the first batch of crew cards. It reads the loaded lists and
// does no query, so it can be called at any width change.
void CrewsPage::render(bool opening)
{
    m_wide = wide();
    // Read before the old area goes, and handed to the new scroll bar as the last step.
    const int position = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    if (m_scroll) {
        m_crewsLayout->removeWidget(m_scroll);
        // Hidden now but deleted when control is back in the event loop, so that a handler still
        // running for one of the old widgets does not lose that widget under its feet.
        m_scroll->hide();
        m_scroll->deleteLater();
    }
    // The content is made inside its scroll area: made alone and moved in, every
    // card would have its style worked out a second time.
    m_scroll = ui::scrollArea(new QWidget, m_crewsLayout->parentWidget());
    m_scroll->setObjectName(QStringLiteral("crewsScroll"));
    QWidget *content = m_scroll->widget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Heading and the add controls.
    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    QLabel *title = ui::text(QStringLiteral("CUADRILLAS"), QStringLiteral("headline"),
                                QStringLiteral("crewsHeading"), content);
    titles->addWidget(title);
    titles->addWidget(ui::text(
        QStringLiteral("CREA TIPOS DE COMPOSICIÓN Y ASIGNA UNA SOLA CUADRILLA ACTIVA A CADA TRABAJADOR."),
        QStringLiteral("muted"), QStringLiteral("crewsSubtitle"), content));
    head->addLayout(titles, 1);
    const bool hasBranch = !m_user.branchId.isEmpty();
    // Both actions keep their labels at every width: beside the heading where
    // the page is wide, on their own row under it where it is not.
    QPushButton *type =
        ui::button(QStringLiteral("CREAR TIPO"), QStringLiteral("outlined"),
                   QStringLiteral("newTypeButton"), QStringLiteral("account_tree"), content);
    QPushButton *crew = ui::button(QStringLiteral("CREAR CUADRILLA"), QStringLiteral("filled"),
                                      QStringLiteral("newCrewButton"), QStringLiteral("groups"), content);
    // Types and crews are created for a branch, so without one both buttons stay visible but
    // cannot be pressed.
    type->setEnabled(hasBranch);
    crew->setEnabled(hasBranch);
    connect(type, &QPushButton::clicked, this, &CrewsPage::newType);
    connect(crew, &QPushButton::clicked, this, &CrewsPage::newCrew);
    if (m_wide) {
        head->addWidget(type, 0, Qt::AlignTop);
        head->addWidget(crew, 0, Qt::AlignTop);
        column->addLayout(head);
    } else {
        column->addLayout(head);
        auto *actions = new QHBoxLayout;
        actions->addWidget(type);
        actions->addWidget(crew);
        actions->addStretch(1);
        column->addLayout(actions);
    }

    if (!m_loaded) {
        // The lists are on their way from the store's worker.
    } else if (!hasBranch) {
        QFrame *card = ui::card(QStringLiteral("crewsNoBranch"), content);
        auto *inner = new QVBoxLayout(card);
        inner->addWidget(ui::text(kNoBranch, QStringLiteral("muted"), QStringLiteral("noBranchText"), card));
        column->addWidget(card);
    } else {
        if (!m_types.isEmpty())
            column->addWidget(typesCard());
        // Tested apart from the types: a branch that has types but no crews yet shows both the
        // types card and this notice.
        if (m_crews.isEmpty()) {
            QFrame *card = ui::card(QStringLiteral("crewsEmpty"), content);
            auto *inner = new QVBoxLayout(card);
            inner->setContentsMargins(16, 16, 16, 16);
            inner->addWidget(ui::text(QStringLiteral("AÚN NO HAY CUADRILLAS CREADAS."), QString(),
                                         QStringLiteral("crewsEmptyText"), card));
            column->addWidget(card);
        }
    }
    // The stretch keeps a short list at the top and must stay the last item of the column:
    // showMoreCards() finds its place by counting back one from the end.
    column->addStretch(1);
    m_cardsColumn = column;
    // Cards are made as the list is scrolled: as many as were shown before,
    // at least one batch. A crew card holds dozens of widgets: when the page
    // opens, the window is painted with the first screen's cards and gets
    // back to its events before the rest of the batch is made.
    const int wanted = std::max(m_shown, kCardBatch);
    // The old count is already held in wanted. The new column has no crew cards yet, and clearing
    // m_pending withdraws whatever an earlier render had still left to make.
    m_shown = 0;
    m_pending = 0;
    if (hasBranch && m_loaded) {
        showMoreCards(opening ? std::min(wanted, kFirstScreenCards) : wanted);
        // What the first step left over. With, for instance, wanted at 20, kFirstScreenCards at 4
        // and 12 crews, an opening render shows 4 and leaves min(20, 12) - 4 = 8. When not
        // opening, the whole amount is made at once and this comes to 0.
        m_pending = std::max<int>(0, std::min<int>(wanted, m_crews.size()) - m_shown);
    }
    if (m_pending > 0) {
        // Another render can come before the timer fires. The pointer then no longer matches
        // m_scroll, or is null if the old area is gone, and this timer leaves the new list alone.
        QTimer::singleShot(0, this, [this, scroll = QPointer<QScrollArea>(m_scroll)] {
            if (scroll != m_scroll || m_pending == 0)
                return;
            const int count = m_pending;
            m_pending = 0;
            showMoreCards(count);
        });
    }
    m_crewsLayout->addWidget(m_scroll);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // Adds a batch when less than 600 px remain below the view: with a maximum of 2200 and the bar
    // at 1700, 500 remain and more cards are made. While m_pending is not 0 it holds back, because
    // the timer is about to add cards itself.
    auto nearEnd = [this, bar] {
        if (m_pending == 0 && m_shown < m_crews.size() && bar->maximum() - bar->value() < 600)
            showMoreCards(kCardBatch);
    };
    connect(bar, &QScrollBar::valueChanged, this, nearEnd);
    // The range also changes without scrolling, as when cards are added or the window grows. A
    // list too short to scroll has 0 px left, so it keeps filling until the view has enough below
    // it or the crews run out.
    connect(bar, &QScrollBar::rangeChanged, this, nearEnd);
    bar->setValue(position);
}

// Continues from m_shown, so cards follow the order of m_crews and none is made twice. With 12
// crews, 10 shown and a count of 5, the end is min(12, 15) = 12 and two cards are added.
void CrewsPage::showMoreCards(int count)
{
    if (!m_cardsColumn)
        return;
    const int end = std::min<int>(m_crews.size(), m_shown + count);
    // The index count() - 1 is that of the closing stretch, so each card goes in just above it and
    // below the cards made before.
    for (; m_shown < end; ++m_shown)
        m_cardsColumn->insertWidget(m_cardsColumn->count() - 1, crewCard(m_crews.at(m_shown)));
}

// Needs m_scroll to be the new area already, since the card is created inside its content. Whether
// the list is open is kept in m_typesOpen, so it survives a render.
QWidget *CrewsPage::typesCard()
{
    QFrame *card = ui::card(QStringLiteral("crewTypesCard"), m_scroll->widget());
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 8, 14, 8);
    auto *toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("crewTypesToggle"));
    toggle->setText(QStringLiteral("TIPOS DE CUADRILLA (%1)").arg(m_types.size()));
    toggle->setCheckable(true);
    // Set before the toggled signal is connected further down, so restoring the state does not run
    // the handler.
    toggle->setChecked(m_typesOpen);
    toggle->setProperty("expanded", m_typesOpen);
    toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toggle->setAutoRaise(true);
    // It reads as the card's title, on a light fill when open or under the mouse.
    toggle->setStyleSheet(QStringLiteral("QToolButton#crewTypesToggle { font-weight: 900; background: transparent; "
                                         "border: none; padding: 4px; }"
                                         "QToolButton#crewTypesToggle:hover, QToolButton#crewTypesToggle:checked "
                                         "{ background: #EEF4F9; border-radius: 8px; }"));
    column->addWidget(toggle);
    auto *body = new QWidget(card);
    body->setObjectName(QStringLiteral("crewTypesBody"));
    auto *rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const CrewType &type : std::as_const(m_types)) {
        auto *row = new QWidget(body);
        row->setObjectName(QStringLiteral("crewTypeRow"));
        row->setProperty("typeId", type.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        QLabel *name = ui::text(type.name, QString(), QStringLiteral("crewTypeName"), row);
        name->setStyleSheet(QStringLiteral("font-weight: 800;"));
        texts->addWidget(name);
        QString people = display_format::countText(type.expectedPeople(), QStringLiteral("PERSONA"),
                                                   QStringLiteral("PERSONAS"));
        if (type.includesHse)
            people += QStringLiteral(" · INCLUYE HSE");
        texts->addWidget(ui::text(people, QStringLiteral("muted"), QStringLiteral("crewTypePeople"), row));
        line->addLayout(texts, 1);
        QToolButton *edit = iconButton(QStringLiteral("settings"), QStringLiteral("MODIFICAR TIPO"),
                                       QStringLiteral("editTypeButton"), row);
        // Copied because the click comes later, when a reload may have replaced m_types and the
        // loop's reference would point to nothing.
        const QString id = type.id;
        connect(edit, &QToolButton::clicked, this, [this, id] { editType(id); });
        line->addWidget(edit);
        rows->addWidget(row);
    }
    body->setVisible(m_typesOpen);
    // Opening and closing shows or hides rows that already exist, so no render is needed and the
    // crew cards are left untouched.
    connect(toggle, &QToolButton::toggled, this, [this, body, toggle](bool open) {
        m_typesOpen = open;
        toggle->setProperty("expanded", open);
        body->setVisible(open);
    });
    column->addWidget(body);
    return card;
}

// Builds one card from the top down: name and type, vehicle, open orders, the table of members,
// the actions. It takes its parent from m_cardsColumn, so render() must have set that first.
QWidget *CrewsPage::crewCard(const CrewSummary &crew)
{
    // Made in the list it goes to, so its widgets are styled once.
    auto *card = new CrewCardFrame(QStringLiteral("crewCard"), m_cardsColumn->parentWidget());
    card->setProperty("crewId", crew.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);
    // The buttons keep this id and not the crew: the list can be replaced before a click, and each
    // action looks the crew up again with crewById().
    const QString crewId = crew.id;

    auto *top = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    QLabel *name = ui::text(crew.name, QString(), QStringLiteral("crewName"), card);
    setWeight(name, 900, 15);
    names->addWidget(name);
    names->addWidget(ui::text(QStringLiteral("TIPO: ") + crew.crewTypeName, QStringLiteral("muted"),
                                 QStringLiteral("crewTypeLine"), card));
    top->addLayout(names, 1);
    QToolButton *edit = iconButton(QStringLiteral("settings"), QStringLiteral("MODIFICAR CUADRILLA Y TIPO"),
                                   QStringLiteral("editCrewButton"), card);
    connect(edit, &QToolButton::clicked, this, [this, crewId] { editCrew(crewId); });
    top->addWidget(edit, 0, Qt::AlignTop);
    column->addLayout(top);

    // Tested first because operator[] on this hash would insert an empty vehicle for a crew that
    // has none.
    if (m_vehicles.contains(crewId)) {
        const Row &vehicle = m_vehicles[crewId];
        // The code names the vehicle, and its name steps in when the code is empty. A vehicle with
        // code "V-07" and no driver gives "VEHÍCULO: V-07 · CONDUCTOR: SIN ASIGNAR".
        const QString code = vehicle.text(QStringLiteral("code"));
        const QString driver = vehicle.text(QStringLiteral("driver_name"));
        column->addWidget(ui::text(
            QStringLiteral("VEHÍCULO: ") + (code.isEmpty() ? vehicle.text(QStringLiteral("name")) : code) +
                QStringLiteral(" · CONDUCTOR: ") + (driver.isEmpty() ? QStringLiteral("SIN ASIGNAR") : driver.toUpper()),
            QString(), QStringLiteral("crewVehicleLine"), card));
    }

    // An empty list when the crew has no entry. It decides both whether the heading below appears
    // and which action buttons are enabled.
    const QList<WorkOrder> orders = m_orders.value(crewId);
    if (!orders.isEmpty()) {
        QLabel *heading = ui::text(QStringLiteral("OT ASIGNADAS (%1)").arg(orders.size()), QString(),
                                      QStringLiteral("crewOrdersHeading"), card);
        setWeight(heading, 800);
        column->addWidget(heading);
        for (const WorkOrder &order : orders) {
            // At most two lines, cut with an ellipsis; the tooltip holds the whole line.
            auto *line = new ClampedText(orderLine(order), 2, card);
            line->setObjectName(QStringLiteral("crewOrderLine"));
            line->setColor(theme::muted);
            column->addWidget(line);
        }
    }

    auto *table = new QGridLayout;
    table->setHorizontalSpacing(12);
    table->addWidget(cell(QStringLiteral("NOMBRE"), true, QStringLiteral("membersHeader"), card), 0, 0);
    table->addWidget(cell(QStringLiteral("CARGO"), true, QStringLiteral("membersHeader"), card), 0, 1);
    table->addWidget(cell(QString(), true, QStringLiteral("membersHeader"), card), 0, 2);
    // Row 0 holds the headers, so the members start at row 1.
    int r = 1;
    for (const CrewMember &member : crew.members) {
        QLabel *who = cell(member.fullName, false, QStringLiteral("memberName"), card);
        who->setProperty("userId", member.userId);
        table->addWidget(who, r, 0);
        QString role = member.jobRoleName.isEmpty() ? QStringLiteral("SIN CARGO") : member.jobRoleName;
        // Support personnel are marked on a second line of the same cell, under their job role.
        if (member.roleKind == QLatin1String("SUPPORT"))
            role += QStringLiteral("\nPERSONAL DE APOYO");
        table->addWidget(cell(role, false, QStringLiteral("memberRole"), card), r, 1);
        auto *buttons = new QHBoxLayout;
        QToolButton *change = iconButton(QStringLiteral("badge"), QStringLiteral("EDITAR / REEMPLAZAR"),
                                         QStringLiteral("editMemberButton"), card);
        change->setProperty("userId", member.userId);
        const QString memberId = member.userId;
        connect(change, &QToolButton::clicked, this, [this, crewId, memberId] { changeMember(crewId, memberId); });
        QToolButton *remove = iconButton(QStringLiteral("logout"), QStringLiteral("QUITAR DE LA CUADRILLA"),
                                         QStringLiteral("removeMemberButton"), card);
        remove->setProperty("userId", member.userId);
        const QString userId = member.userId;
        connect(remove, &QToolButton::clicked, this, [this, crewId, userId] { removeMember(crewId, userId); });
        buttons->addWidget(change);
        buttons->addWidget(remove);
        table->addLayout(buttons, r, 2);
        ++r;
    }
    // Names and roles share the spare width equally, while the column of buttons, which has no
    // stretch, keeps the width it needs.
    table->setColumnStretch(0, 3);
    table->setColumnStretch(1, 3);
    column->addLayout(table);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    struct Action
    {
        QString label;
        QString objectName;
        std::function<void()> run;
        // True for the actions that begin by choosing one of the crew's orders; their button is
        // disabled while the crew has none.
        bool needsOrder;
    };
    // "AGREGAR PERSONAL" uses the same method as the edit button of a member: an empty user id
    // asks it to add someone.
    const QList<Action> list = {
        {QStringLiteral("AGREGAR PERSONAL"), QStringLiteral("addPersonnelButton"), [this, crewId] { changeMember(crewId, QString()); }, false},
        {QStringLiteral("ASIGNAR VEHÍCULO"), QStringLiteral("assignVehicleButton"), [this, crewId] { assignVehicle(crewId); }, false},
        {QStringLiteral("ASIGNAR OT"), QStringLiteral("assignOrdersButton"), [this, crewId] { assignOrders(crewId); }, false},
        {QStringLiteral("TRASLADAR OT"), QStringLiteral("transferOrderButton"), [this, crewId] { transferOrder(crewId); }, true},
        {QStringLiteral("CAMBIAR JEFE DE CUADRILLA"), QStringLiteral("changeLeaderButton"), [this, crewId] { changeLeader(crewId); }, false},
        {QStringLiteral("QUITAR ASIGNACIÓN"), QStringLiteral("unassignOrderButton"), [this, crewId] { unassignOrder(crewId); }, true},
        {QStringLiteral("ELIMINAR CUADRILLA"), QStringLiteral("archiveCrewButton"), [this, crewId] { archive(crewId); }, false},
    };
    // The actions wrap onto as many rows as the card's width asks.
    auto *flowBox = new QWidget(card);
    flowBox->setObjectName(QStringLiteral("crewActions"));
    auto *flow = new FlowLayout(flowBox, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const Action &action : list) {
        QPushButton *button = ui::button(action.label, QStringLiteral("outlined"), action.objectName, QString(), flowBox);
        button->setEnabled(!action.needsOrder || !orders.isEmpty());
        // The connection keeps its own copy of run, so it goes on working after this local list is
        // gone.
        connect(button, &QPushButton::clicked, this, action.run);
        flow->addWidget(button);
    }
    column->addWidget(flowBox);
    return card;
}

// The editor is given the types of the last read to choose from, so without one the user is told
// to create a type first.
void CrewsPage::newCrew()
{
    if (m_types.isEmpty()) {
        SnackBar::show(this, kNoType, 4000);
        return;
    }
    openEditor(std::nullopt);
}

// Opens the editor page for an existing crew or, with no value, for a new one. Nothing happens
// when this page is not inside a navigation stack.
void CrewsPage::openEditor(const std::optional<CrewSummary> &crew)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    // An existing crew is edited in its own branch; the user's branch serves for a new one.
    auto *editor = new CrewEditorPage(crew ? crew->branchId : m_user.branchId, m_types, crew);
    QPointer<CrewEditorPage> page(editor);
    QPointer<CrewsPage> self(this);
    // Runs when the editor is left. Both pages are held by QPointer because either may be gone by
    // then, and the lists are read again just when the editor reports a save.
    stack->push(editor, [self, page] {
        if (self && page && page->saved() && isMounted(self))
            self->reload();
    });
}

void CrewsPage::editCrew(const QString &crewId)
{
    if (const std::optional<CrewSummary> crew = crewById(crewId))
        openEditor(crew);
}

void CrewsPage::newType()
{
    if (m_user.branchId.isEmpty())
        return;
    auto *dialog = new CrewTypeDialog(this, m_user.branchId, std::nullopt);
    QPointer<CrewsPage> self(this);
    // The dialog is accepted after it has saved the type itself, so all that remains here is to
    // read and show the lists again.
    openDialog(dialog, [self](int result) {
        if (self && isMounted(self) && result == QDialog::Accepted)
            self->reload();
    });
}

void CrewsPage::editType(const QString &typeId)
{
    for (const CrewType &type : std::as_const(m_types)) {
        if (type.id != typeId)
            continue;
        auto *dialog = new CrewTypeDialog(this, m_user.branchId, type);
        QPointer<CrewsPage> self(this);
        openDialog(dialog, [self](int result) {
            if (self && isMounted(self) && result == QDialog::Accepted)
                self->reload();
        });
        // Leaves the loop at once, because a reload from the callback replaces m_types, the list
        // being looped over.
        return;
    }
}

// Opens the member dialog in one of two ways: an empty userId adds a person to the crew, any other
// id edits or replaces that member.
void CrewsPage::changeMember(const QString &crewId, const QString &userId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    std::optional<CrewMember> member;
    for (const CrewMember &present : crew->members)
        if (!userId.isEmpty() && present.userId == userId)
            member = present;
    // A member who was asked for but is no longer in the crew ends the action here; going on
    // without a member would turn the edit into an addition.
    if (!userId.isEmpty() && !member)
        return;
    auto *dialog = new CrewMemberDialog(this, crew->branchId, *crew, member);
    QPointer<CrewsPage> self(this);
    openDialog(dialog, [self](int result) {
        if (self && isMounted(self) && result == QDialog::Accepted)
            self->reload();
    });
}

void CrewsPage::removeMember(const QString &crewId, const QString &userId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    // Needed for the question alone; the change itself is made by user id.
    QString name;
    for (const CrewMember &member : crew->members)
        if (member.userId == userId)
            name = member.fullName;
    QPointer<CrewsPage> self(this);
    // The two texts are given to a single arg() call, which fills both places in one pass, so a
    // "%2" inside a name would not be replaced in turn.
    confirm(this, QStringLiteral("QUITAR DE LA CUADRILLA"),
            QStringLiteral("¿QUITAR A %1 DE %2? SU REGISTRO E HISTORIAL SE CONSERVARÁN.").arg(name, crew->name),
            QStringLiteral("QUITAR"), QStringLiteral("removeMemberDialog"), [self, crewId, userId] {
                if (!self || !isMounted(self))
                    return;
                // A refused change arrives as an exception: its text is shown and the cards stay
                // as they are, since nothing new has to be read.
                try {
                    CrewMemberChange change;
                    change.action = QStringLiteral("REMOVE");
                    change.crewId = crewId;
                    change.currentUserId = userId;
                    LocalDatabase::instance().crews().changeCrewMember(change, true);
                } catch (const std::exception &failure) {
                    self->showResult(fullErrorText(failure), true);
                    return;
                }
                self->reload();
            });
}

// Offers the people who can take over as leader and writes the one chosen. The candidates are read
// from the store at the tap, not taken from the page's lists.
void CrewsPage::changeLeader(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    QList<Row> rows;
    try {
        rows = LocalDatabase::instance().crews().searchCrewCandidates(crew->branchId, crew->id);
    } catch (const std::exception &failure) {
        showResult(fullErrorText(failure), true);
        return;
    }
    QSet<QString> members;
    for (const CrewMember &member : crew->members)
        members.insert(member.userId);
    const std::optional<CrewMember> leader = crew->leader();
    // The role of the leader's slot, which a successor must share. It is empty when the crew has
    // no leader or the slot names no role, and the role test below is then skipped.
    const QString leaderRole = leader ? leader->slotJobRoleId : QString();
    QList<Choice> choices;
    for (const Row &row : std::as_const(rows)) {
        const QString id = row.text(QStringLiteral("id"));
        // A candidate must be available, have access level LEVEL_2A, be outside this crew and hold
        // the leader's role. If the slot asks for role "A", an available LEVEL_2A person with role
        // "B" is left out; with no role to match, the same person is offered.
        if (!row.value(QStringLiteral("available")).toBool() ||
            row.text(QStringLiteral("access_level")) != QLatin1String("LEVEL_2A") || members.contains(id) ||
            (!leaderRole.isEmpty() && row.text(QStringLiteral("job_role_id")) != leaderRole))
            continue;
        const QString role = row.text(QStringLiteral("job_role_name"));
        // The last field is left empty, so the search runs on the title, here the full name, as
        // the hint of the search field says.
        choices.append({id, row.text(QStringLiteral("full_name")),
                        (role.isEmpty() ? QStringLiteral("SIN CARGO") : role.toUpper()) + QStringLiteral(" · ") +
                            row.text(QStringLiteral("label")),
                        QString()});
    }
    if (choices.isEmpty()) {
        showResult(kNoLeader);
        return;
    }
    QPointer<CrewsPage> self(this);
    openChoice(this, QStringLiteral("CAMBIAR JEFE DE CUADRILLA"), QStringLiteral("changeLeaderDialog"), choices,
               QStringLiteral("BUSCAR POR NOMBRE"), [self, crewId](const QString &userId) {
                   if (!self || !isMounted(self))
                       return;
                   try {
                       LocalDatabase::instance().crews().changeCrewLeader(crewId, userId);
                   } catch (const std::exception &failure) {
                       self->showResult(fullErrorText(failure), true);
                       return;
                   }
                   // The lists are read again before the message, so the new leader is already on
                   // the card when the user is told.
                   self->reload();
                   self->showResult(QStringLiteral("JEFE DE CUADRILLA ACTUALIZADO. EL NOMBRE Y LAS OT SE SINCRONIZARON."));
               });
}

// Offers the branch's orders that have no crew, lets the user tick several and assigns them one by
// one, then reports how many were accepted and which were refused.
void CrewsPage::assignOrders(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    QList<WorkOrder> offered;
    try {
        offered = LocalDatabase::instance().crews().getUnassignedWorkOrders(crew->branchId);
    } catch (const std::exception &failure) {
        showResult(fullErrorText(failure), true);
        return;
    }
    if (offered.isEmpty()) {
        showResult(kNoOrders);
        return;
    }
    auto *dialog = new FormDialog(this, QStringLiteral("ASIGNAR OT · ") + crew->name, 560,
                                  QStringLiteral("ASIGNAR 0 OT"), QStringLiteral("assignOrdersDialog"));
    dialog->setDismissible(false);
    auto *search = new UpperCaseLineEdit;
    search->setObjectName(QStringLiteral("orderSearch"));
    search->setPlaceholderText(QStringLiteral("NÚMERO, ACTIVIDAD, UBICACIÓN O PALABRA CLAVE"));
    dialog->addField(QStringLiteral("BUSCAR OT"), search);
    QLabel *none = ui::text(QStringLiteral("NO HAY OT QUE COINCIDAN."), QStringLiteral("muted"),
                               QStringLiteral("noMatchingOrders"));
    none->hide();
    // Each order's two lines wrap beside its box.
    QList<QCheckBox *> boxes;
    // Rows, boxes and offered orders are in the same order: the search below takes the order at
    // index i for the row at index i. Sorting or skipping in one of them would break that match.
    QList<WrappedCheckBox *> rows;
    for (const WorkOrder &order : std::as_const(offered)) {
        auto *row = new WrappedCheckBox(
            order.displayNumber() + QStringLiteral(" · ") + order.title + QLatin1Char('\n') +
                order.typeLabel() + QStringLiteral(" · ") +
                (order.location.isEmpty() ? QStringLiteral("SIN UBICACIÓN") : order.location),
            QStringLiteral("orderTick"));
        row->box()->setProperty("orderId", order.id);
        dialog->addWidget(row);
        boxes.append(row->box());
        rows.append(row);
    }
    dialog->addWidget(none);
    QPushButton *accept = dialog->acceptButton();
    // Nothing is ticked at the start, which agrees with the "ASIGNAR 0 OT" given to the dialog;
    // count() changes both from the first tick on.
    accept->setEnabled(false);
    // Counts all boxes again on each toggle, hidden ones included, so with two ticked in view and
    // one hidden by the search the button reads "ASIGNAR 3 OT".
    auto count = [boxes, accept] {
        int ticked = 0;
        for (QCheckBox *box : boxes)
            ticked += box->isChecked() ? 1 : 0;
        accept->setText(QStringLiteral("ASIGNAR %1 OT").arg(ticked));
        accept->setEnabled(ticked > 0);
    };
    for (QCheckBox *box : boxes)
        connect(box, &QCheckBox::toggled, dialog, count);
    // Ticks belong to the orders: one hidden by the search stays ticked.
    connect(search, &QLineEdit::textChanged, dialog, [rows, offered, none](const QString &text) {
        // The text is matched against the order itself and not against the label of its row. The
        // notice appears when no row is left.
        int shown = 0;
        for (int i = 0; i < rows.size(); ++i) {
            const bool match = offered.at(i).matchesSearch(text);
            rows.at(i)->setVisible(match);
            shown += match ? 1 : 0;
        }
        none->setVisible(shown == 0);
    });
    // Filled while the dialog and its boxes still exist and read in the closing callback, which
    // therefore does not have to touch the boxes.
    auto ticked = std::make_shared<QStringList>();
    dialog->onAccept = [boxes, ticked] {
        for (QCheckBox *box : boxes)
            if (box->isChecked())
                ticked->append(box->property("orderId").toString());
        // False when nothing is ticked, so that an empty selection does not count as an
        // acceptance.
        return !ticked->isEmpty();
    };
    QPointer<CrewsPage> self(this);
    openDialog(dialog, [self, crewId, offered, ticked](int result) {
        if (!self || !isMounted(self) || result != QDialog::Accepted)
            return;
        int done = 0;
        QStringList notes;
        CrewStore store = LocalDatabase::instance().crews();
        // Goes through the offered orders and not the ticked ids, because a refusal is reported
        // with the order's display number.
        for (const WorkOrder &order : offered) {
            if (!ticked->contains(order.id))
                continue;
            // Each order has its own try, so one refusal does not stop the others. Of three ticked
            // orders with one refused, done ends at 2 and notes holds one line.
            try {
                store.assignPermanentCrewToWorkOrder(crewId, order.id);
                ++done;
            } catch (const std::exception &failure) {
                notes.append(order.displayNumber() + QStringLiteral(": ") + fullErrorText(failure));
            }
        }
        // Read again even after refusals, since other orders of the same batch may have been
        // assigned.
        self->reload();
        // In the message the joined errors are filled in last, so a "%1" inside an error text is
        // not taken for a place to fill.
        if (!notes.isEmpty())
            self->showResult(QStringLiteral("%1 OT ASIGNADA(S). %2 NO SE PUDIERON ASIGNAR: %3")
                                 .arg(done)
                                 .arg(notes.size())
                                 .arg(notes.join(QStringLiteral(" · "))),
                             true);
        else
            self->showResult(QStringLiteral("%1 OT ASIGNADA(S). QUEDAN OCULTAS PARA EL PERSONAL HASTA PUBLICAR LA "
                                            "PROGRAMACIÓN.")
                                 .arg(done));
    });
}

// The first step shared by moving and unassigning an order: the user picks one of the crew's open
// orders and `then` receives it. It works on the last read and says so when the crew has none.
void CrewsPage::chooseAssignedOrder(const CrewSummary &crew, const QString &title,
                                    std::function<void(const WorkOrder &)> then)
{
    const QList<WorkOrder> orders = m_orders.value(crew.id);
    if (orders.isEmpty()) {
        showResult(kNoOpenOrder);
        return;
    }
    QList<Choice> choices;
    for (const WorkOrder &order : orders)
        choices.append({order.id, order.displayNumber() + QStringLiteral(" · ") + order.title, order.statusLabel(), QString()});
    QPointer<CrewsPage> self(this);
    openChoice(this, title, QStringLiteral("chooseOrderDialog"), choices, QString(),
               [self, orders, then](const QString &id) {
                   if (!self || !isMounted(self))
                       return;
                   // Both the list and the order passed on are the callback's own copies, so
                   // `then` may lead to a reload, which replaces m_orders, without disturbing this
                   // loop.
                   for (const WorkOrder &order : orders)
                       if (order.id == id)
                           then(order);
               });
}

// Asks twice, first for the order and then for the crew that takes it over, and writes after the
// second answer. Closing either dialog without a choice changes nothing.
void CrewsPage::transferOrder(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    QPointer<CrewsPage> self(this);
    chooseAssignedOrder(*crew, QStringLiteral("SELECCIONA LA OT A TRASLADAR"), [self, crewId](const WorkOrder &order) {
        // The page is used here without a test because chooseAssignedOrder() has just tested it
        // before calling this.
        QList<Choice> targets;
        // Taken from m_crews after the order is chosen, so crews that arrived while the first
        // dialog was open are offered too. The crew that holds the order now is left out.
        for (const CrewSummary &other : std::as_const(self->m_crews))
            if (other.id != crewId)
                targets.append({other.id, other.name, other.crewTypeName, QString()});
        if (targets.isEmpty()) {
            self->showResult(kNoOtherCrew);
            return;
        }
        openChoice(self, QStringLiteral("CUADRILLA DESTINO"), QStringLiteral("targetCrewDialog"), targets, QString(),
                   [self, order, targets](const QString &targetId) {
                       if (!self || !isMounted(self))
                           return;
                       // Looked up in the list that was offered, so the message names the crew the
                       // user picked even if m_crews has changed meanwhile.
                       QString targetName;
                       for (const Choice &target : targets)
                           if (target.id == targetId)
                               targetName = target.title;
                       try {
                           // The store is given the target and the order, not the crew the order
                           // comes from; that one served just to build the two lists.
                           LocalDatabase::instance().crews().transferWorkOrderAssignment(targetId, order.id);
                       } catch (const std::exception &failure) {
                           self->showResult(fullErrorText(failure), true);
                           return;
                       }
                       self->reload();
                       self->showResult(order.displayNumber() + QStringLiteral(" FUE TRASLADADA A ") + targetName +
                                        QLatin1Char('.'));
                   });
    });
}

// Takes an order away from the crew in two steps: the user picks it, then confirms. The question
// spells out what happens to the order and what is kept.
void CrewsPage::unassignOrder(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    QPointer<CrewsPage> self(this);
    // Copied on its own because the question is put together later, after this function's crew is
    // gone.
    const QString crewName = crew->name;
    chooseAssignedOrder(*crew, QStringLiteral("QUITAR ASIGNACIÓN"), [self, crewId, crewName](const WorkOrder &order) {
        confirm(self, QStringLiteral("QUITAR ASIGNACIÓN"),
                QStringLiteral("¿QUITAR %1 DE %2? LA OT VOLVERÁ A PENDIENTE DE PROGRAMACIÓN. SUS PDF, EVIDENCIAS, "
                               "REPORTES, DOCUMENTOS, FIRMAS, SOLICITUDES, COMENTARIOS, CHAT E HISTORIAL SE "
                               "CONSERVARÁN.")
                    .arg(order.displayNumber(), crewName),
                QStringLiteral("QUITAR ASIGNACIÓN"), QStringLiteral("unassignOrderDialog"), [self, crewId, order] {
                    // Tested again, as the page can go away while the question is open, after the
                    // test made when the order was picked.
                    if (!self || !isMounted(self))
                        return;
                    try {
                        LocalDatabase::instance().crews().unassignPermanentCrewFromWorkOrder(crewId, order.id);
                    } catch (const std::exception &failure) {
                        self->showResult(fullErrorText(failure), true);
                        return;
                    }
                    self->reload();
                    self->showResult(order.displayNumber() + QStringLiteral(" VOLVIÓ A PENDIENTE DE PROGRAMACIÓN."));
                });
    });
}

void CrewsPage::assignVehicle(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    auto *dialog = new CrewVehicleDialog(this, *crew);
    QPointer<CrewsPage> self(this);
    // As with the other dialogs, a cancelled one leaves the page as it is, without a new read.
    openDialog(dialog, [self](int result) {
        if (self && isMounted(self) && result == QDialog::Accepted)
            self->reload();
    });
}

// The button and the title say "ELIMINAR", but the crew is archived and not erased, and the
// question tells the user that its history stays in earlier orders and schedules.
void CrewsPage::archive(const QString &crewId)
{
    const std::optional<CrewSummary> crew = crewById(crewId);
    if (!crew)
        return;
    QPointer<CrewsPage> self(this);
    confirm(this, QStringLiteral("ELIMINAR CUADRILLA"),
            QStringLiteral("SE ARCHIVARÁ %1. SU HISTORIAL PERMANECERÁ EN LAS OT Y PROGRAMACIONES ANTERIORES.")
                .arg(crew->name),
            QStringLiteral("ARCHIVAR"), QStringLiteral("archiveCrewDialog"), [self, crewId] {
                if (!self || !isMounted(self))
                    return;
                try {
                    LocalDatabase::instance().crews().archiveCrew(crewId);
                } catch (const std::exception &failure) {
                    // Shown as it stands, not upper-cased.
                    ui::showSnack(self, fullErrorText(failure), true);
                    // Leaves before the reload, so after a refusal the crew's card stays in the
                    // list.
                    return;
                }
                self->reload();
            });
}
