/*
 * Shows one work order as a scrolling column of cards with a chosen section below, and keeps it in
 * step with the local database. refresh() decides whether to draw: the timer calls it unforced and
 * it draws when the count of committed writes has moved, while user actions force it. rebuild()
 * then reads the order into m_current, from which the builders take the order's data and the id
 * for their own queries. Cards are thrown away at a redraw, so what the user has unfolded is kept
 * in the page. Actions write through the stores or the sync client and then force a refresh.
 */
#include "screens/workorders/admin_work_order_detail_page.h"

#include "data/commit_count.h"
#include "data/crews/crew_store.h"
#include "data/local_database.h"
#include "data/sqlite.h"
#include "data/warehouse/warehouse_request_store.h"
#include "data/workorders/evidence_store.h"
#include "data/workorders/work_order_store.h"
#include "models/display_format.h"
#include "models/display_labels.h"
#include "screens/navigation_stack.h"
#include "screens/warehouse/catalog_table.h"
#include "screens/workorders/work_order_evidence_section.h"
#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_order_pdf_viewer_page.h"
#include "screens/workorders/work_order_ui.h"
#include "sync/client/local_sync_client.h"
#include "widgets/breakable_text.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/work_order_crew_table.h"
#include "widgets/wrapping_button.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// addSupport() shows this when the branch has no crew besides the order's main one.
const QString kNoOtherCrew = QStringLiteral("NO HAY OTRA CUADRILLA CREADA PARA ASIGNAR COMO APOYO.");

// Labels wrap, so a long text can run onto more lines. An empty style is not set at all, which
// leaves the label with what it inherits from the style sheets above it.
QLabel *label(const QString &text, const QString &name, const QString &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// Gives back two things: the frame to put in a column and, through layout, the inner layout to
// fill. The inner layout belongs to the frame and needs no deleting, but layout must point to a
// real variable. Callers may pass a null parent when they hand the frame straight to a layout
// already set on a widget, which then adopts it.
QFrame *card(const QString &name, QWidget *parent, QVBoxLayout **layout)
{
    QFrame *frame = ui::card(name, parent);
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 14, 16, 14);
    inner->setSpacing(8);
    *layout = inner;
    return frame;
}

// Puts a caption in column 0 and its value in column 1. The caption has an empty object name and
// the value its own, so a lookup by name finds the value. Two calls with the same row would draw
// on top of each other.
void infoRow(QGridLayout *grid, int row, const QString &name, const QString &value, const QString &objectName,
             QWidget *parent)
{
    grid->addWidget(label(name, QString(), QStringLiteral("color: #5F6F7D; font-weight: 700;"), parent), row, 0);
    grid->addWidget(label(value, objectName, QStringLiteral("font-weight: 700;"), parent), row, 1);
}

// Trimming serves the test and not the result: three spaces give the dash, while a value with a
// space at its end comes back with it.
QString orDash(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("—") : value;
}

} // namespace

// The order is stored twice. m_opened is not written again and gives both the id to read and the
// fallback; m_current is replaced at a rebuild and is what the cards draw. The widgets made here
// live as long as the page, while the scrolled content is made by rebuild().
AdminWorkOrderDetailPage::AdminWorkOrderDetailPage(const AppUser &user, const WorkOrder &order, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_opened(order)
    , m_current(order)
{
    setObjectName(QStringLiteral("adminWorkOrderDetailPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#adminWorkOrderDetailPage { background: %1; }")
                      .arg(theme::pageBackground.name()));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QHBoxLayout *barRow = nullptr;
    outer->addWidget(workOrderUi::appBar(this, order.displayNumber(), &barRow));
    // rebuild() writes the order's number through m_title, so the bar has to contain a QLabel with
    // this object name.
    m_title = findChild<QLabel *>(QStringLiteral("pageTitle"));
    // The same action has two buttons, one with its text and one with just an icon. rebuild()
    // shows one of them according to m_narrow.
    m_edit = ui::button(QStringLiteral("EDITAR OT"), QStringLiteral("outlined"), QStringLiteral("editOrderButton"),
                           QStringLiteral("edit"));
    m_editIcon = new QToolButton;
    m_editIcon->setObjectName(QStringLiteral("editOrderIcon"));
    icons::setButtonIcon(m_editIcon, QStringLiteral("edit"), theme::primary, 22);
    m_editIcon->setToolTip(QStringLiteral("EDITAR OT"));
    m_editIcon->setAutoRaise(true);
    barRow->addWidget(m_edit);
    barRow->addWidget(m_editIcon);
    connect(m_edit, &QPushButton::clicked, this, [this] { editOrder(); });
    connect(m_editIcon, &QToolButton::clicked, this, [this] { editOrder(); });

    // The message sits between the bar and the scroll area, so it stays in sight at any scroll
    // position and is not lost when the cards are replaced.
    m_errorLabel = label(QString(), QStringLiteral("detailError"),
                         QStringLiteral("color: %1; font-weight: 700; padding: 8px 16px;").arg(theme::error.name()),
                         this);
    m_errorLabel->hide();
    outer->addWidget(m_errorLabel);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    outer->addWidget(m_scroll, 1);

    // The timer is a child of the page and ends with it. A tick with nothing new committed costs a
    // comparison of write counts and no reading of the order.
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Skipped ticks leave m_seenWrites where it was, so commits made while the page is not
        // mounted are noticed at the first tick that gets through.
        if (isMounted(this))
            refresh();
    });
    m_timer->start();
    // The first drawing comes last, because rebuild() and showError() use the title, both edit
    // buttons, the error label and the scroll area without checking them.
    refresh(true);
}

// The limit is 600 pixels: 599 is narrow and 600 is not. Only crossing it forces a redraw, so
// dragging the window from 900 to 700 rebuilds nothing and from 610 to 590 rebuilds once.
void AdminWorkOrderDetailPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = event->size().width() < 600;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        refresh(true);
    }
}

// Sections are numbered 0 for evidence, 1 for warehouse requests and 2 for progress. rebuild()
// picks the builder by this number and sectionSelector() lists its names in the same order. A
// number outside that range is ignored.
void AdminWorkOrderDetailPage::setSection(int section)
{
    if (section < 0 || section > 2 || section == m_section)
        return;
    m_section = section;
    refresh(true);
}

// An empty text hides the label, which is how refresh() clears an old message after a drawing that
// worked.
void AdminWorkOrderDetailPage::showError(const QString &text)
{
    m_error = text;
    m_errorLabel->setText(text);
    m_errorLabel->setVisible(!text.isEmpty());
}

// Draws when forced, when nothing has been drawn yet, or when the write count differs from the one
// last drawn. Changes that live in the page, such as an unfolded card or another section, commit
// nothing, so their callers must pass force or the screen would not follow them.
void AdminWorkOrderDetailPage::refresh(bool force)
{
    // Nothing committed since the last drawing: the page would look the same.
    const quint64 writes = committedWriteCount(LocalDatabase::instance());
    if (!force && m_drawn && writes == m_seenWrites)
        return;
    try {
        rebuild();
        // The count was read before the drawing and is stored after it. If it was 13 then and a
        // commit makes it 14 while the rows are being read, 13 is stored and the next tick draws
        // again. When rebuild() throws, the old count stays, so a drawing that new commits called
        // for is tried again at the next tick.
        m_seenWrites = writes;
        m_drawn = true;
        showError(QString());
    } catch (const std::exception &failure) {
        // A failed read never leaves the timer's slot.
        showError(QStringLiteral("NO SE PUDO ACTUALIZAR LA OT: ") + fullErrorText(failure));
    }
}

// Builds the new widgets completely before it touches the ones on screen, so a store that throws
// halfway leaves the old cards in place and refresh() shows the message above them. The order of
// work matters: m_current is set first because the builders read it, and the swap comes after the
// last of them has returned.
void AdminWorkOrderDetailPage::rebuild()
{
    LocalDatabase &db = LocalDatabase::instance();
    const std::optional<WorkOrder> stored = db.workOrders().getWorkOrderById(m_opened.id);
    // A deleted order goes on showing as it was opened.
    m_current = stored ? *stored : m_opened;

    // The body stays; the cards are drawn anew and the chosen section is
    // replaced only when it is a new one (the evidence days may be kept).
    if (!m_body) {
        m_body = new QWidget;
        m_body->setObjectName(QStringLiteral("detailBody"));
        m_column = new QVBoxLayout(m_body);
        m_column->setContentsMargins(16, 16, 16, 16);
        m_column->setSpacing(12);
        // The stretch takes the spare height, so short content stays at the top. The cards go in
        // at index 0 and the section at index 1, both before it.
        m_column->addStretch(1);
        m_scroll->setWidget(m_body);
    }
    // There is no parent yet: the unique_ptr owns the new cards and frees them if a builder below
    // throws.
    auto cards = std::make_unique<QWidget>();
    cards->setObjectName(QStringLiteral("detailCards"));
    auto *column = new QVBoxLayout(cards.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(orderCard());
    column->addWidget(crewCard());
    column->addWidget(supportCard());
    // Null means the order has no change requests, and the column then gets no card for them.
    if (QWidget *requests = requestsCard())
        column->addWidget(requests);
    column->addWidget(sectionSelector());
    QWidget *section = m_section == 0 ? evidenceSection() : m_section == 1 ? ordersSection() : progressSection();
    // evidenceSection() may hand back the widget already on screen. It must not be owned here as
    // well, so fresh stays empty and the swap below leaves that widget alone.
    std::unique_ptr<QWidget> fresh(section == m_sectionWidget ? nullptr : section);

    // Read before the swap and set again after it, so that a redraw by the timer does not send the
    // reader back to the top.
    const int scroll = m_scroll->verticalScrollBar() ? m_scroll->verticalScrollBar()->value() : 0;
    // A redraw can start from a click on a button inside the widget being replaced, for example a
    // fold arrow. Deleting it at once would destroy the button while its signal is still running,
    // so the widget is taken out and left to the event loop. Hiding it keeps old and new from
    // showing together until then.
    const auto retire = [this](QWidget *widget) {
        m_column->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    };
    if (m_cards)
        retire(m_cards);
    m_cards = cards.release();
    m_column->insertWidget(0, m_cards);
    m_cards->show();
    if (fresh) {
        if (m_sectionWidget)
            retire(m_sectionWidget);
        m_sectionWidget = fresh.release();
        m_column->insertWidget(1, m_sectionWidget);
        m_sectionWidget->show();
    }
    m_scroll->verticalScrollBar()->setValue(scroll);
    m_title->setText(m_current.displayNumber());
    m_edit->setVisible(!m_narrow);
    m_editIcon->setVisible(m_narrow);
    // Counts finished drawings; one that threw does not get this far.
    ++m_builds;
}

// Draws from m_current alone and runs no query, so rebuild() must have set it before. The
// description and the PDF button are left out when their text is blank.
QWidget *AdminWorkOrderDetailPage::orderCard()
{
    QVBoxLayout *layout = nullptr;
    QFrame *frame = card(QStringLiteral("orderCard"), nullptr, &layout);
    auto *head = new QHBoxLayout;
    head->addWidget(label(m_current.title, QStringLiteral("orderTitle"),
                          QStringLiteral("font-weight: 900; font-size: 18px;"), frame),
                    1);
    head->addWidget(ui::chip(m_current.statusLabel(), QStringLiteral("statusChip"), QString(), frame));
    layout->addLayout(head);
    auto *grid = new QGridLayout;
    const QString leader = m_current.leaderName.trimmed().isEmpty() ? QStringLiteral("SIN ASIGNAR")
                                                                    : m_current.leaderName;
    infoRow(grid, 0, QStringLiteral("TIPO"), m_current.typeLabel(), QStringLiteral("typeValue"), frame);
    infoRow(grid, 1, QStringLiteral("JEFE / LÍDER"), leader, QStringLiteral("leaderValue"), frame);
    infoRow(grid, 2, QStringLiteral("UBICACIÓN"), orDash(m_current.location), QStringLiteral("locationValue"), frame);
    infoRow(grid, 3, QStringLiteral("FECHA INICIO"), orDash(display_format::dayText(m_current.startDate)), QStringLiteral("startValue"), frame);
    infoRow(grid, 4, QStringLiteral("FECHA FIN"), orDash(display_format::dayText(m_current.endDate)), QStringLiteral("endValue"), frame);
    infoRow(grid, 5, QStringLiteral("HORARIO PREVISTO"),
            display_format::timeSpanText(m_current.startTime, m_current.endTime),
            QStringLiteral("scheduleValue"), frame);
    // The value column takes the spare width, so the captions do not spread as the card grows.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    if (!m_current.description.trimmed().isEmpty())
        // A long word in the description breaks at the card's width.
        layout->addWidget(
            label(breakableText(m_current.description), QStringLiteral("descriptionValue"), QString(), frame));
    if (!m_current.pdfPath.trimmed().isEmpty()) {
        auto *pdf =
            ui::button(QStringLiteral("VER PDF DE LA OT"), QStringLiteral("outlined"),
                       QStringLiteral("viewPdfButton"), QStringLiteral("visibility"), frame);
        // The button carries a copy of the order as this card shows it, so a later change of
        // m_current does not affect what it opens.
        const WorkOrder order = m_current;
        connect(pdf, &QPushButton::clicked, this, [this, order] {
            // Outside a navigation stack the click does nothing.
            if (NavigationStack *stack = NavigationStack::of(this))
                stack->push(WorkOrderPdfViewerPage::forOrder(order));
        });
        layout->addWidget(pdf, 0, Qt::AlignLeft);
    }
    auto *bar = new QProgressBar(frame);
    bar->setObjectName(QStringLiteral("orderProgress"));
    bar->setRange(0, 100);
    // The bar is limited to its range while the text below it is not: 130 draws a full bar over
    // "130% DE AVANCE", and -5 draws an empty one.
    bar->setValue(int(std::clamp<qint64>(m_current.progressPercent, 0, 100)));
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    layout->addWidget(bar);
    layout->addWidget(label(QString::number(m_current.progressPercent) + QStringLiteral("% DE AVANCE"),
                            QStringLiteral("progressText"), QStringLiteral("font-weight: 800;"), frame));
    return frame;
}

// The members are read again at each drawing and counted in the title. An empty crew gets a
// sentence in place of the table.
QWidget *AdminWorkOrderDetailPage::crewCard()
{
    const QList<WorkOrderMember> members = LocalDatabase::instance().workOrders().getWorkOrderMembers(m_current.id);
    QVBoxLayout *layout = nullptr;
    QFrame *frame = card(QStringLiteral("crewCard"), nullptr, &layout);
    layout->addWidget(label(QStringLiteral("CUADRILLA PRINCIPAL (%1)").arg(members.size()),
                            QStringLiteral("crewTitle"), QStringLiteral("font-weight: 900;"), frame));
    if (members.isEmpty())
        layout->addWidget(label(QStringLiteral("SIN PERSONAL ASIGNADO."), QStringLiteral("noCrew"), QString(), frame));
    else
        layout->addWidget(new WorkOrderCrewTable(members, frame));
    return frame;
}

// The number of support crews is in the title even while the card is folded. Their members are
// read only when it is open, with one query per crew.
QWidget *AdminWorkOrderDetailPage::supportCard()
{
    WorkOrderStore orders = LocalDatabase::instance().workOrders();
    const QList<QVariantMap> crews = orders.getSupportCrews(m_current.id);
    QVBoxLayout *layout = nullptr;
    QFrame *frame = card(QStringLiteral("supportCard"), nullptr, &layout);
    auto *head = new QHBoxLayout;
    auto *toggle = new QToolButton(frame);
    toggle->setObjectName(QStringLiteral("supportToggle"));
    icons::setButtonIcon(toggle, m_supportOpen ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                         theme::primary);
    toggle->setProperty("expanded", m_supportOpen);
    toggle->setAutoRaise(true);
    // The new state is kept in the page, because this card and its arrow are replaced by the
    // refresh. Folding commits nothing, so the refresh has to be forced.
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_supportOpen = !m_supportOpen;
        refresh(true);
    });
    head->addWidget(toggle);
    auto *texts = new QVBoxLayout;
    texts->addWidget(label(QStringLiteral("CUADRILLAS DE APOYO (%1)").arg(crews.size()), QStringLiteral("supportTitle"),
                           QStringLiteral("font-weight: 900;"), frame));
    texts->addWidget(label(crews.isEmpty() ? QStringLiteral("NO HAY CUADRILLAS DE APOYO ASIGNADAS.")
                                           : QStringLiteral("TOCA PARA VER EL PERSONAL DE APOYO."),
                           QStringLiteral("supportSubtitle"), QStringLiteral("color: #5F6F7D;"), frame));
    head->addLayout(texts, 1);
    auto *add = ui::button(QStringLiteral("AGREGAR APOYO"), QStringLiteral("outlined"),
                              QStringLiteral("addSupportButton"), QStringLiteral("groups"), frame);
    connect(add, &QPushButton::clicked, this, [this] { addSupport(); });
    head->addWidget(add);
    layout->addLayout(head);
    if (m_supportOpen) {
        for (const QVariantMap &crew : crews) {
            // The same id reads the members, marks the button and is passed to removeSupport().
            // The click handler holds a copy, since crew is gone once the loop ends.
            const QString id = crew.value(QStringLiteral("id")).toString();
            const QList<WorkOrderMember> members = orders.getSupportCrewMembers(id);
            auto *row = new QHBoxLayout;
            row->addWidget(label(crew.value(QStringLiteral("name")).toString() +
                                     QStringLiteral(" (%1)").arg(members.size()),
                                 QStringLiteral("supportCrewName"), QStringLiteral("font-weight: 800;"), frame),
                           1);
            auto *remove = new QToolButton(frame);
            remove->setObjectName(QStringLiteral("removeSupportButton"));
            remove->setProperty("supportCrewId", id);
            icons::setButtonIcon(remove, QStringLiteral("delete"), theme::error);
            remove->setToolTip(QStringLiteral("QUITAR APOYO"));
            connect(remove, &QToolButton::clicked, this, [this, id] { removeSupport(id); });
            row->addWidget(remove);
            layout->addLayout(row);
            layout->addWidget(new WorkOrderCrewTable(members, frame));
        }
    }
    return frame;
}

// Returns null when the order has no change requests. Folded, the card still shows how many the
// store returned, pending or not.
QWidget *AdminWorkOrderDetailPage::requestsCard()
{
    const QList<QVariantMap> requests = LocalDatabase::instance().workOrders().getCrewChangeRequests(m_current.id);
    if (requests.isEmpty())
        return nullptr;
    QVBoxLayout *layout = nullptr;
    QFrame *frame = card(QStringLiteral("requestsCard"), nullptr, &layout);
    auto *head = new QHBoxLayout;
    auto *toggle = new QToolButton(frame);
    toggle->setObjectName(QStringLiteral("requestsToggle"));
    icons::setButtonIcon(toggle, m_requestsOpen ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                         theme::primary);
    toggle->setProperty("expanded", m_requestsOpen);
    toggle->setAutoRaise(true);
    // As with the support card, the state lives in the page and the refresh is forced because
    // nothing was committed.
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_requestsOpen = !m_requestsOpen;
        refresh(true);
    });
    head->addWidget(toggle);
    head->addWidget(label(QStringLiteral("SOLICITUDES DE CAMBIO (%1)").arg(requests.size()),
                          QStringLiteral("requestsTitle"), QStringLiteral("font-weight: 900;"), frame),
                    1);
    layout->addLayout(head);
    if (!m_requestsOpen)
        return frame;
    for (const QVariantMap &request : requests) {
        const QString id = request.value(QStringLiteral("id")).toString();
        auto *item = new QFrame(frame);
        item->setObjectName(QStringLiteral("requestItem"));
        item->setProperty("requestId", id);
        auto *row = new QHBoxLayout(item);
        row->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        const QString out = request.value(QStringLiteral("current_name")).toString();
        const QString in = request.value(QStringLiteral("proposed_name")).toString();
        // Either side may be empty. With nobody leaving and X coming in, the line reads "SIN
        // RETIRO → X"; with X leaving and nobody proposed, it reads "X → SIN REEMPLAZO".
        texts->addWidget(label((out.isEmpty() ? QStringLiteral("SIN RETIRO") : out) + QStringLiteral(" → ") +
                                   (in.isEmpty() ? QStringLiteral("SIN REEMPLAZO") : in),
                               QStringLiteral("requestTitle"), QStringLiteral("font-weight: 800;"), item));
        texts->addWidget(label(request.value(QStringLiteral("requester_name")).toString() + QStringLiteral(" · ") +
                                   request.value(QStringLiteral("reason")).toString() + QStringLiteral(" · ") +
                                   spanishStatus(request.value(QStringLiteral("status"))),
                               QStringLiteral("requestSubtitle"), QStringLiteral("color: #5F6F7D;"), item));
        row->addLayout(texts, 1);
        // The test uses the stored word and not the Spanish text shown above, so a change of
        // wording does not affect it. A request in another state is listed without buttons.
        if (request.value(QStringLiteral("status")).toString() == QLatin1String("PENDING")) {
            auto *approve = new QToolButton(item);
            approve->setObjectName(QStringLiteral("approveButton"));
            icons::setButtonIcon(approve, QStringLiteral("check"), QColor(0x17, 0x83, 0x4F));
            approve->setToolTip(QStringLiteral("APROBAR"));
            auto *giveBack = new QToolButton(item);
            giveBack->setObjectName(QStringLiteral("returnButton"));
            icons::setButtonIcon(giveBack, QStringLiteral("undo"), theme::error);
            giveBack->setToolTip(QStringLiteral("DEVOLVER"));
            // Approving sends the answer straight away, while returning asks for a reason first;
            // answer() tells them apart by the flag.
            connect(approve, &QToolButton::clicked, this, [this, id] { answer(id, true); });
            connect(giveBack, &QToolButton::clicked, this, [this, id] { answer(id, false); });
            row->addWidget(approve);
            row->addWidget(giveBack);
        }
        layout->addWidget(item);
    }
    return frame;
}

// The position of a name in the list is its section number, which a click passes to setSection().
// Moving a name here would open a different section unless rebuild() is changed with it.
QWidget *AdminWorkOrderDetailPage::sectionSelector()
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("sectionSelector"));
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QStringList names = {QStringLiteral("EVIDENCIAS"), QStringLiteral("PEDIDOS DE LA OT"),
                               QStringLiteral("ALCANCE DE LA ACTIVIDAD")};
    for (int i = 0; i < names.size(); ++i) {
        // In a narrow window a name wraps onto a second line.
        auto *button = new WrappingButton(names.at(i), holder);
        button->setObjectName(QStringLiteral("sectionButton%1").arg(i));
        button->setProperty("variant", i == m_section ? QStringLiteral("filled") : QStringLiteral("outlined"));
        button->setCursor(Qt::PointingHandCursor);
        button->setCheckable(true);
        button->setChecked(i == m_section);
        connect(button, &QPushButton::clicked, this, [this, i] { setSection(i); });
        row->addWidget(button, 1);
    }
    return holder;
}

// Returns either a new holder or, when the key has not changed, the one already on screen;
// rebuild() tells them apart by comparing pointers. The photos read here serve to find out which
// days exist, and the section of each day loads its own.
QWidget *AdminWorkOrderDetailPage::evidenceSection()
{
    const QList<QVariantMap> photos = LocalDatabase::instance().evidence().getWorkOrderEvidence(m_current.id);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("evidenceByDay"));
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    if (photos.isEmpty()) {
        QVBoxLayout *layout = nullptr;
        QFrame *frame = card(QStringLiteral("noEvidenceCard"), holder, &layout);
        layout->addWidget(label(QStringLiteral("AÚN NO HAY EVIDENCIAS CARGADAS."), QStringLiteral("noEvidence"),
                                QString(), frame));
        column->addWidget(frame);
        return holder;
    }
    // Photos go under their stored day, the one each day's section lists them
    // by: a capture time read on another clock (or filled in later) may name
    // another day, and grouping by it would head a day whose section misses
    // the photo.
    QSet<QString> seen;
    QStringList days;
    for (const QVariantMap &photo : photos) {
        // dayHeading() turns the stored day into the text used for grouping, with kNoDay for the
        // undated group. The set answers whether a day was met before and the list is what gets
        // sorted: three photos on two days leave two entries.
        const QString day = WorkOrderEvidenceSection::dayHeading(photo.value(QStringLiteral("day_date")).toString());
        if (!seen.contains(day)) {
            seen.insert(day);
            days.append(day);
        }
    }
    // Descending text order puts the latest day first as long as days are written year first.
    std::sort(days.begin(), days.end(), std::greater<QString>());
    // The same days of the same order: the day sections already drawn stay
    // (each reads its day again and redraws only when its photos changed), so
    // a redraw of the page does not build and decode every day again.
    const QString key = days.join(QLatin1Char('|')) + QLatin1Char('#') + m_current.id + QLatin1Char('|') +
                        m_current.displayNumber() + QLatin1Char('|') + m_current.title + QLatin1Char('|') +
                        m_current.location;
    // The kept holder counts only while it is the section on screen. Once another one has taken
    // its place, rebuild() has handed it to deleteLater() and the days must be built again.
    if (m_evidenceDays && m_evidenceDays == m_sectionWidget && key == m_evidenceKey) {
        // The new holder has no parent and no day in it yet, so it can be deleted directly.
        delete holder;
        for (WorkOrderEvidenceSection *section : m_evidenceDays->findChildren<WorkOrderEvidenceSection *>())
            section->load();
        return m_evidenceDays;
    }
    // Key and holder are set together, so the next drawing compares with the days this holder was
    // built for.
    m_evidenceKey = key;
    m_evidenceDays = holder;
    for (const QString &day : std::as_const(days)) {
        const QString heading = day == WorkOrderEvidenceSection::kNoDay ? day : display_format::dayText(day);
        column->addWidget(label(heading, QStringLiteral("evidenceDay"), QStringLiteral("font-weight: 900; font-size: 17px;"),
                                holder));
        WorkOrderEvidenceSection::Options options;
        options.readOnly = true;
        options.showAll = true;
        // kNoDay is a group name and not a date, so that group gets the undated flag with an empty
        // dayDate, while a dated group gets its own day.
        options.undated = day == WorkOrderEvidenceSection::kNoDay;
        options.dayDate = options.undated ? QString() : day;
        options.title = QStringLiteral("EVIDENCIAS DEL DÍA");
        column->addWidget(new WorkOrderEvidenceSection(m_current, m_user, options, holder));
    }
    return holder;
}

// Groups the order's requests by the day they were created, with one card per day. Items are read
// only while the request's id is in m_openRequests, so a folded request costs no query of its own.
QWidget *AdminWorkOrderDetailPage::ordersSection()
{
    WarehouseRequestStore store = LocalDatabase::instance().warehouseRequests();
    const QList<WarehouseRequest> requests = store.getWarehouseRequestsForWorkOrder(m_current.id);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("ordersSection"));
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    if (requests.isEmpty()) {
        QVBoxLayout *layout = nullptr;
        QFrame *frame = card(QStringLiteral("noOrdersCard"), holder, &layout);
        layout->addWidget(label(QStringLiteral("NO HAY PEDIDOS ASOCIADOS A ESTA OT."), QStringLiteral("noOrders"),
                                QString(), frame));
        column->addWidget(frame);
        return holder;
    }
    // The first ten characters of createdAt are the group key. When the text starts with the day
    // and the time follows, requests made at 08:00 and at 17:00 share a group. Inside a group the
    // order the store gave is kept.
    QMap<QString, QList<WarehouseRequest>> byDay;
    for (const WarehouseRequest &request : requests)
        byDay[request.createdAt.left(10)].append(request);
    const QStringList days = byDay.keys();
    // QMap keeps its keys in ascending order, so walking them backwards puts the greatest key, the
    // latest day, at the top.
    for (auto day = days.crbegin(); day != days.crend(); ++day) {
        QVBoxLayout *layout = nullptr;
        QFrame *frame = card(QStringLiteral("ordersDay"), holder, &layout);
        layout->addWidget(label(display_format::dayText(*day), QStringLiteral("ordersDayTitle"), QStringLiteral("font-weight: 900;"), frame));
        for (const WarehouseRequest &request : byDay.value(*day)) {
            // A labelled field like the order's own, read from the card's left
            // edge: the request wraps at word boundaries only where the card is
            // too narrow for it; beside it a kit button opens its items.
            const QString id = request.id;
            // The set goes by request id and lives in the page, so a request stays unfolded
            // through redraws and when others appear around it.
            const bool open = m_openRequests.contains(id);
            auto *row = new QHBoxLayout;
            row->setSpacing(12);
            row->addWidget(label(QStringLiteral("PEDIDO"), QStringLiteral("requestCaption"),
                                 QStringLiteral("color: #5F6F7D; font-weight: 700;"), frame),
                           0, Qt::AlignVCenter);
            QLabel *field =
                label(request.statusLabel().toUpper() + QStringLiteral(" · ") +
                          request.requestedByName + QStringLiteral(" · ") +
                          display_format::countText(request.itemCount, QStringLiteral("ÍTEM"),
                                                    QStringLiteral("ÍTEMS")),
                      QStringLiteral("requestValue"), QStringLiteral("font-weight: 700;"), frame);
            // The text includes a stored name, and plain format keeps characters such as < or &
            // from being read as markup.
            field->setTextFormat(Qt::PlainText);
            row->addWidget(field, 1, Qt::AlignVCenter);
            auto *toggle = ui::button(open ? QStringLiteral("OCULTAR ÍTEMS") : QStringLiteral("VER ÍTEMS"),
                                      QStringLiteral("text"), QStringLiteral("requestRow"),
                                      open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), frame);
            toggle->setProperty("requestId", id);
            toggle->setProperty("expanded", open);
            connect(toggle, &QPushButton::clicked, this, [this, id] {
                // remove() tells whether the id was in the set. If it was, the request is now
                // folded; if not, it is inserted and the forced refresh draws it unfolded.
                if (!m_openRequests.remove(id))
                    m_openRequests.insert(id);
                refresh(true);
            });
            row->addWidget(toggle, 0, Qt::AlignVCenter);
            layout->addLayout(row);
            if (!m_openRequests.contains(id))
                continue;
            // The items of an open request are read when it is opened, in the
            // kit's table: the quantities fold under the description as the
            // card narrows, and below the compact width each item is a card.
            const CatalogTable items = makeCatalogTable(QStringLiteral("requestItems"));
            // Makes the reader of one column: the outer lambda takes a field name, and the inner
            // one, stored in the column, fetches that field from a row. The name is captured by
            // copy because the outer call has ended by the time cells are read.
            const auto text = [](const QString &column) {
                return [column](const Row &row) { return CatalogCell{.text = row.text(column)}; };
            };
            const QList<CatalogColumn> columns{
                {.title = QStringLiteral("UNIDAD"), .cell = text(QStringLiteral("unit")), .essential = true},
                {.title = QStringLiteral("DESCRIPCIÓN"), .cell = text(QStringLiteral("name")),
                 .role = listTable::Role::Name},
                {.title = QStringLiteral("SOLICITADA"), .cell = text(QStringLiteral("requested")),
                 .role = listTable::Role::Number, .keep = 1},
                {.title = QStringLiteral("ENTREGADA"), .cell = text(QStringLiteral("dispatched")),
                 .role = listTable::Role::Number}};
            // Field names and values are matched by position, so this list and the values below
            // must keep the same order. The names must also be the ones the columns above ask for,
            // or a cell would not find its value.
            const QStringList fields{QStringLiteral("unit"), QStringLiteral("name"), QStringLiteral("requested"),
                                     QStringLiteral("dispatched")};
            QList<Row> rows;
            for (const WarehouseRequestItem &item : store.getWarehouseRequestItems(id))
                rows.append(Row(fields, {item.unit, item.itemName, display_format::quantityText(item.quantity),
                                         display_format::quantityText(item.dispatchedQuantity)}));
            // The card becomes the owner of the view here, so the view outlives the local items
            // and goes away with the card at the next redraw.
            items.view->setParent(frame);
            showCatalogRows(items, columns, rows);
            listTable::keepRowsInView(items.view);
            layout->addWidget(items.view);
        }
        column->addWidget(frame);
    }
    return holder;
}

// Shows the accumulated percentage first and then the reports by day. That figure is the order's
// own progressPercent and is not worked out from the entries listed below it.
QWidget *AdminWorkOrderDetailPage::progressSection()
{
    const QList<QVariantMap> entries = LocalDatabase::instance().workOrders().getWorkOrderProgress(m_current.id);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("progressSection"));
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    if (entries.isEmpty()) {
        QVBoxLayout *layout = nullptr;
        QFrame *frame = card(QStringLiteral("noProgressCard"), holder, &layout);
        layout->addWidget(label(QStringLiteral("EL LÍDER AÚN NO HA INFORMADO EL ALCANCE DE LA ACTIVIDAD."),
                                QStringLiteral("noProgress"), QString(), frame));
        column->addWidget(frame);
        return holder;
    }
    QVBoxLayout *layout = nullptr;
    QFrame *total = card(QStringLiteral("progressTotal"), holder, &layout);
    layout->addWidget(label(QString::number(m_current.progressPercent) + QStringLiteral("% ACUMULADO"),
                            QStringLiteral("progressAccumulated"), QStringLiteral("font-weight: 900;"), total));
    layout->addWidget(label(QStringLiteral("AVANCE TOTAL INFORMADO POR EL LÍDER"), QString(),
                            QStringLiteral("color: #5F6F7D;"), total));
    column->addWidget(total);
    QStringList days;
    QMap<QString, QList<QVariantMap>> byDay;
    for (const QVariantMap &entry : entries) {
        const QString day = entry.value(QStringLiteral("day_date")).toString();
        // This test has to come before the append below, which creates the key. After it, the day
        // would always be found and never reach the list.
        if (!byDay.contains(day))
            days.append(day);
        byDay[day].append(entry);
    }
    // The latest day comes first, under the same year-first condition as the evidence days.
    std::sort(days.begin(), days.end(), std::greater<QString>());
    for (const QString &day : std::as_const(days)) {
        QVBoxLayout *dayLayout = nullptr;
        QFrame *frame = card(QStringLiteral("progressDay"), holder, &dayLayout);
        auto *toggle = new QToolButton(frame);
        toggle->setObjectName(QStringLiteral("progressDayToggle"));
        // The set holds the folded days, the opposite of m_openRequests, so a day that has just
        // received its first report starts open.
        const bool open = !m_closedDays.contains(day);
        toggle->setText(display_format::dayText(day));
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        icons::setButtonIcon(toggle, open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                             theme::primary);
        toggle->setProperty("expanded", open);
        toggle->setAutoRaise(true);
        connect(toggle, &QToolButton::clicked, this, [this, day] {
            // For a folded day remove() succeeds and so opens it; for an open day it finds nothing
            // and the insert folds it.
            if (!m_closedDays.remove(day))
                m_closedDays.insert(day);
            refresh(true);
        });
        dayLayout->addWidget(toggle);
        if (open) {
            for (const QVariantMap &entry : byDay.value(day)) {
                auto *row = new QHBoxLayout;
                // This is the entry's own percentage, shown as stored with no limit applied.
                row->addWidget(label(entry.value(QStringLiteral("progress_percent")).toString() + QStringLiteral("%"),
                                     QStringLiteral("progressBadge"),
                                     QStringLiteral("background: #E3EEF7; border-radius: 18px; padding: 8px; "
                                                    "font-weight: 800;"),
                                     frame));
                auto *texts = new QVBoxLayout;
                texts->addWidget(label(entry.value(QStringLiteral("scope_text")).toString(),
                                       QStringLiteral("progressScope"), QString(), frame));
                const QString when = display_format::momentText(entry.value(QStringLiteral("created_at")).toString());
                texts->addWidget(label(entry.value(QStringLiteral("created_by_name")).toString() +
                                           QStringLiteral(" · ") + when,
                                       QStringLiteral("progressAuthor"), QStringLiteral("color: #5F6F7D;"), frame));
                row->addLayout(texts, 1);
                dayLayout->addLayout(row);
            }
        }
        column->addWidget(frame);
    }
    return holder;
}

// Opens the form with the order as last read. The stack is looked up before the form is made, so
// that without a stack no form is left without an owner.
void AdminWorkOrderDetailPage::editOrder()
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    auto *form = new WorkOrderFormPage(m_user, m_current);
    QPointer<AdminWorkOrderDetailPage> self(this);
    QPointer<WorkOrderFormPage> page(form);
    // The page or the form may have been destroyed by the time this runs, so both are held by
    // QPointer and tested first. A form that was not saved causes no forced redraw.
    stack->push(form, [self, page] {
        if (self && page && page->saved() && isMounted(self))
            self->refresh(true);
    });
}

// Removes the support crew without asking for confirmation. The refresh follows a failure too, so
// the card is drawn from what is stored and still lists the crew if it is still there.
void AdminWorkOrderDetailPage::removeSupport(const QString &supportCrewId)
{
    try {
        LocalDatabase::instance().workOrders().removeSupportCrew(supportCrewId);
    } catch (const std::exception &failure) {
        SnackBar::show(this, fullErrorText(failure), 4000);
    }
    refresh(true);
}

// Offers the crews of the signed-in user's branch apart from the order's main crew. A crew already
// busy with an order stays in the list and its row says so. The write happens in the dialog's
// callback at the end and not while the list is built.
void AdminWorkOrderDetailPage::addSupport()
{
    QList<CrewSummary> candidates;
    try {
        for (const CrewSummary &crew : LocalDatabase::instance().crews().getCrews(m_user.branchId)) {
            if (crew.id != m_current.crewId)
                candidates.append(crew);
        }
    } catch (const std::exception &failure) {
        SnackBar::show(this, fullErrorText(failure), 4000);
        return;
    }
    if (candidates.isEmpty()) {
        SnackBar::show(this, kNoOtherCrew, 4000);
        return;
    }
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("supportDialog"));
    dialog->setContentWidth(572);
    QVBoxLayout *layout = dialog->contentLayout();
    layout->addWidget(label(QStringLiteral("AGREGAR CUADRILLA DE APOYO"), QStringLiteral("dialogTitle"),
                            QStringLiteral("font-weight: 900; font-size: 16px;"), dialog->panel()));
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    // The rows write the chosen id and the callback below reads it. Both can run after this
    // function has returned, so the string is shared and not a plain local.
    auto chosen = std::make_shared<QString>();
    for (const CrewSummary &crew : std::as_const(candidates)) {
        QString detail = crew.crewTypeName + QStringLiteral(" · ") +
                         display_format::countText(crew.members.size(), QStringLiteral("PERSONA"),
                                                   QStringLiteral("PERSONAS"));
        // A free crew's detail ends in "LIBRE". For a crew with an active order it ends in that
        // order's state, "EN" and the order's label.
        detail += crew.activeWorkOrderId.isEmpty()
                      ? QStringLiteral(" · LIBRE")
                      : QStringLiteral(" · ") + spanishStatus(crew.activeWorkOrderStatus) + QStringLiteral(" EN ") +
                            crew.activeWorkOrderLabel;
        auto *row = new WrappingButton(crew.name + QStringLiteral("\n") + detail, list);
        row->setObjectName(QStringLiteral("supportCandidate"));
        row->setProperty("crewId", crew.id);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
        const QString id = crew.id;
        connect(row, &QPushButton::clicked, dialog, [dialog, chosen, id] {
            *chosen = id;
            // The id is stored before this call, because accepting can run the callback that reads
            // it.
            dialog->accept();
        });
        rows->addWidget(row);
    }
    // Spare height goes below the rows, so a short list stays at the top.
    rows->addStretch(1);
    // The card grows to show every crew, up to the window, before the list scrolls.
    QScrollArea *scroll = ui::scrollArea(list, dialog->panel());
    layout->addWidget(scroll, 1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"), QStringLiteral("dialogCancel"),
                                 QString(), dialog->panel());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    QPointer<AdminWorkOrderDetailPage> self(this);
    const QString orderId = m_current.id;
    // Nothing is written if the page is gone or not mounted, if the dialog was cancelled, or if no
    // id was chosen. After a failed write the message is shown and the page is still drawn again.
    openDialog(dialog, [self, chosen, orderId](int result) {
        if (!self || !isMounted(self) || result != QDialog::Accepted || chosen->isEmpty())
            return;
        try {
            LocalDatabase::instance().crews().addPrebuiltSupportCrew(*chosen, orderId);
        } catch (const std::exception &failure) {
            SnackBar::show(self, fullErrorText(failure), 4000);
        }
        self->refresh(true);
    });
}

// Approving goes straight to the sending with an empty response; returning a request first asks
// for the reason. This is a coroutine, so it can give control back at a wait and go on later. The
// page may be destroyed in between, which is why self is tested after each wait before the page is
// used.
QCoro::Task<> AdminWorkOrderDetailPage::answer(const QString &requestId, bool approve)
{
    QPointer<AdminWorkOrderDetailPage> self(this);
    QString response;
    if (!approve) {
        auto *dialog = new FormDialog(this, QStringLiteral("MOTIVO DE DEVOLUCIÓN"), 520, QStringLiteral("GUARDAR"),
                                      QStringLiteral("reasonDialog"));
        auto *reason = new QPlainTextEdit;
        reason->setObjectName(QStringLiteral("reasonField"));
        applyUpperCase(reason);
        // The field may be three to six text lines high, plus 12 pixels: with a line spacing of 16
        // that is 60 to 108.
        const int line = reason->fontMetrics().lineSpacing();
        reason->setMinimumHeight(line * 3 + 12);
        reason->setMaximumHeight(line * 6 + 12);
        dialog->addField(QStringLiteral("MOTIVO *"), reason);
        // Returning false refuses the input and leaves the message in the dialog. The text is
        // trimmed first, so spaces and line breaks alone count as blank.
        dialog->onAccept = [dialog, reason] {
            if (reason->toPlainText().trimmed().isEmpty()) {
                dialog->setError(QStringLiteral("ESCRIBE EL MOTIVO."));
                return false;
            }
            return true;
        };
        // The dialog may be destroyed during the wait, so it is tested through this pointer
        // afterwards.
        QPointer<FormDialog> guard(dialog);
        dialog->open();
        reason->setFocus();
        const int result = co_await qCoro(dialog, &QDialog::finished);
        // The reason is copied out while the dialog exists, since the field is deleted with it.
        // deleteLater() is used because the wait may end inside the dialog's own finished signal.
        if (guard) {
            response = reason->toPlainText().trimmed();
            guard->hide();
            guard->deleteLater();
        }
        // A cancelled dialog ends here and nothing is sent.
        if (result != QDialog::Accepted || !self || !isMounted(self))
            co_return;
    }
    // On the master the answer is decided here; a client sends it to the
    // master, which takes only requests still pending.
    try {
        co_await LocalSyncClient::instance().respondCrewChange(approve, requestId, response);
    } catch (const std::exception &failure) {
        // The page is tested again, because the user may have left it while the answer was being
        // sent.
        if (self)
            SnackBar::show(self, fullErrorText(failure), 4000);
    }
    // The page is drawn again after a failure too, so a request decided elsewhere in the meantime
    // appears in its stored state.
    if (self && isMounted(self))
        self->refresh(true);
}
