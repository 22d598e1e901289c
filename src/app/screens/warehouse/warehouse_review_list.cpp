/*
 * Shows a branch's warehouse requests as cards that a supervisor can approve, return, comment on
 * or look up the history of. A reload reads on a worker in up to two passes, the newest requests
 * first and then the whole list, and both answers go through showRead, which either refreshes the
 * cards where they stand or has placeCards lay them out again. Cards are made in short timed steps
 * and kept by request id, so a reload reuses them. Serial numbers let only the latest reload reach
 * the window. Card signals lead to decide, which writes to the store and then reloads.
 */
#include "screens/warehouse/warehouse_review_list.h"
#include "models/display_format.h"

#include "data/local_database.h"
#include "data/warehouse/admin_review_store.h"
#include "data/warehouse/warehouse_request_store.h"
#include "screens/organization/flow_layout.h"
#include "screens/warehouse/catalog_dialogs.h"
#include "screens/warehouse/store_worker_read.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The brace lists in chipLook fill this by position, so the field order (label, icon, background,
// foreground) must stay as it is or the colours and texts change places without a compile error.
struct ChipLook
{
    QString label;
    QString icon;
    QString background;
    QString foreground;
};

// Any status other than APPROVED and RETURNED, an unknown or empty one included, falls through to
// the pending look.
ChipLook chipLook(const QString &status)
{
    if (status == QLatin1String("APPROVED"))
        return {QStringLiteral("APROBADO"), QStringLiteral("done"), QStringLiteral("#E5F5EA"),
                QStringLiteral("#1E6B3A")};
    if (status == QLatin1String("RETURNED"))
        return {QStringLiteral("DEVUELTO"), QStringLiteral("assignment_return"),
                QStringLiteral("#FCE8E8"), QStringLiteral("#A12828")};
    return {QStringLiteral("PENDIENTE"), QStringLiteral("hourglass_empty"),
            QStringLiteral("#FFF2D7"), QStringLiteral("#6E4700")};
}

// A stored UTC time to the second: the first "T" as a blank, cut before the first ".".
QString shownTime(const QString &stored)
{
    return display_format::momentText(stored);
}

QString cardTitle(const WarehouseRequest &request)
{
    return request.workOrderLabel.isEmpty() ? QStringLiteral("MOVIMIENTO DE ALMACÉN")
                                            : request.workOrderLabel.toUpper();
}

// The upper-casing runs over the joined text, so the requester's name and the status label come
// out in capitals too, whatever case they are stored in.
QString cardSubtitle(const WarehouseRequest &request)
{
    return (request.requestedByName + QStringLiteral(" · ") +
            display_format::countText(request.itemCount, QStringLiteral("ÍTEM"),
                                      QStringLiteral("ÍTEMS")) +
            QStringLiteral(" · ") + request.statusLabel())
        .toUpper();
}

} // namespace

// --- WarehouseReviewCard -----------------------------------------------------------

WarehouseReviewCard::WarehouseReviewCard(const QString &requestId, QWidget *parent)
    : QFrame(parent)
    , m_requestId(requestId)
{
    setObjectName(QStringLiteral("reviewCard"));
    // The theme's card look: a style sheet per card would be parsed for each
    // card and matched against every widget inside it.
    setProperty("card", true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(ui::avatar(QStringLiteral("inventory"), 40, this), 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new QLabel(this);
    // The object names set here and on the other widgets are plain strings that code outside can
    // look widgets up by, so renaming one can break a lookup the compiler knows nothing about.
    m_title->setObjectName(QStringLiteral("reviewTitle"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::ExtraBold);
    m_title->setFont(titleFont);
    m_title->setWordWrap(true);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("reviewSubtitle"));
    m_subtitle->setProperty("role", QStringLiteral("muted"));
    m_subtitle->setWordWrap(true);
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    top->addLayout(lines, 1);
    m_chip = new IconTextLabel(QString(), QString(), theme::primary, this, 10);
    m_chip->setObjectName(QStringLiteral("reviewStatusChip"));
    // Maximum keeps the chip no wider than its text; the lines beside it have the stretch and take
    // the remaining width.
    m_chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QFont chipFont = m_chip->font();
    chipFont.setPixelSize(12);
    chipFont.setWeight(QFont::Bold);
    m_chip->setFont(chipFont);
    top->addWidget(m_chip, 0, Qt::AlignTop);
    layout->addLayout(top);

    m_comment = new QLabel(this);
    m_comment->setObjectName(QStringLiteral("reviewLatestComment"));
    m_comment->setWordWrap(true);
    // Hidden until setContent brings a comment, so a card without one leaves no gap between its
    // head and its actions.
    m_comment->hide();
    layout->addWidget(m_comment);

    // The actions wrap under each other when the card is narrow.
    auto *actionRow = new QWidget(this);
    actionRow->setObjectName(QStringLiteral("reviewActions"));
    auto *actions = new FlowLayout(actionRow, 8);
    actions->setContentsMargins(0, 0, 0, 0);
    // One row per button. The member pointer names the card's own signal, so the click is passed
    // straight on and the card decides nothing itself; the list connects to these signals in wire.
    struct Action
    {
        const char *text;
        const char *name;
        const char *icon;
        void (WarehouseReviewCard::*signal)();
    };
    for (const Action &a :
         {Action{"APROBAR", "reviewApprove", "done", &WarehouseReviewCard::approveRequested},
          Action{"DEVOLVER", "reviewReturn", "assignment_return",
                 &WarehouseReviewCard::returnRequested},
          Action{"COMENTAR", "reviewComment", "chat", &WarehouseReviewCard::commentRequested},
          Action{"HISTORIAL", "reviewHistory", "history",
                 &WarehouseReviewCard::historyRequested}}) {
        // The label is decoded as UTF-8 because it is text for people; the object name and the
        // icon name are plain ASCII keys.
        QPushButton *button = ui::button(QString::fromUtf8(a.text), QStringLiteral("outlined"),
                                            QString::fromLatin1(a.name), QString::fromLatin1(a.icon), this);
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, a.signal);
        // The button moves from the card to actionRow, since a layout places children of the
        // widget it is installed on.
        button->setParent(actionRow);
        actions->addWidget(button);
    }
    layout->addWidget(actionRow);
}

// Can be called again at any time: each call sets all the texts, the chip and the comment line
// anew, so nothing of the former review remains. Without a review the card counts as pending and
// its comment line is hidden.
void WarehouseReviewCard::setContent(const QString &title, const QString &subtitle,
                                     const std::optional<AdminReview> &review)
{
    // Stored before chipLook runs, because reviewStatus reads m_review; set later, the chip would
    // show the previous status.
    m_review = review;
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    const ChipLook look = chipLook(reviewStatus());
    m_chip->setText(look.label);
    m_chip->setIcon(QStringLiteral("circle"), QColor(look.foreground));
    // The label is kept as a property as well, which is where chipText reads it back from.
    m_chip->setProperty("chipText", look.label);
    m_chip->setChipColors(QColor(look.background), QColor(look.foreground));
    const QString comment = review ? review->latestComment : QString();
    m_comment->setText(comment.isEmpty() ? QString() : QStringLiteral("ÚLTIMO COMENTARIO: ") + comment);
    m_comment->setVisible(!comment.isEmpty());
}

// A request nobody has reviewed has no stored review and counts as PENDING.
QString WarehouseReviewCard::reviewStatus() const
{
    return m_review ? m_review->status : QStringLiteral("PENDING");
}

QString WarehouseReviewCard::title() const
{
    return m_title->text();
}

QString WarehouseReviewCard::subtitle() const
{
    return m_subtitle->text();
}

QString WarehouseReviewCard::chipText() const
{
    return m_chip->property("chipText").toString();
}

// Asks isHidden, not isVisible: isVisible is also false while a parent is not on screen, so a card
// out of view would seem to have no comment.
QString WarehouseReviewCard::latestCommentLine() const
{
    return m_comment->isHidden() ? QString() : m_comment->text();
}

// --- WarehouseReviewList -----------------------------------------------------------

// What a read on the store's worker hands back.
struct WarehouseReviewList::ReviewRead
{
    QList<WarehouseRequest> requests;
    // Keyed by request id. A request without an entry here has not been reviewed, and its card
    // gets an empty optional.
    QHash<QString, AdminReview> reviews;
    // The requests are the branch's whole list, not its newest ones only.
    bool whole = true;
};

WarehouseReviewList::WarehouseReviewList(const AppUser &user, std::function<void()> onChanged,
                                         QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("warehouseReviewList"));
    // Drives the steps of placeCards. The flag is checked again when the timer fires, because a
    // placeCards call in between may have finished the work and cleared it while the timer was
    // still running.
    m_stepTimer = new QTimer(this);
    m_stepTimer->setSingleShot(true);
    m_stepTimer->setTimerType(Qt::PreciseTimer);
    connect(m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_stepQueued)
            placeCards(m_wanted, true);
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pages are addressed by index elsewhere: 0 is the empty state, 1 the scrolling list and 2
    // the loading text. They must be added in this order for showRead, isLoading and isEmptyShown
    // to be right.
    m_body = new QStackedWidget(this);

    QFrame *emptyCard = ui::card(QStringLiteral("reviewEmptyCard"));
    auto *emptyLayout = new QVBoxLayout(emptyCard);
    emptyLayout->addWidget(new EmptyState(
        QStringLiteral("inventory"), QStringLiteral("SIN MOVIMIENTOS PARA REVISAR"),
        QStringLiteral("LAS SOLICITUDES Y MOVIMIENTOS GENERADOS POR LAS CUADRILLAS Y POR ALMACÉN "
                       "APARECERÁN AQUÍ PARA SUPERVISIÓN. EL ADMINISTRADOR NO CREA PEDIDOS DESDE "
                       "ESTA PANTALLA.")));
    auto *emptyHolder = new QWidget;
    auto *holderLayout = new QVBoxLayout(emptyHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(emptyCard);
    holderLayout->addStretch(1);
    m_body->addWidget(emptyHolder);

    auto *content = new QWidget;
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(10);
    // The stretch after the cards keeps a short list at the top. placeCards takes it out and
    // appends a new one each time it lays cards out.
    m_list->addStretch(1);
    m_scroll = ui::scrollArea(content, this);
    m_scroll->setObjectName(QStringLiteral("reviewScroll"));
    m_body->addWidget(m_scroll);
    layout->addWidget(m_body);
    // The next batch is asked for 200 pixels before the end: with a maximum of 1000, from a value
    // of 800 on. Further scroll events there do no harm, as showMore ignores them while cards are
    // still being made.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= m_scroll->verticalScrollBar()->maximum() - 200)
            showMore();
    });

    auto *loading = new QLabel(QStringLiteral("CARGANDO MOVIMIENTOS…"));
    loading->setObjectName(QStringLiteral("reviewLoading"));
    loading->setProperty("role", QStringLiteral("muted"));
    loading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_body->addWidget(loading);
    m_body->setCurrentWidget(loading);
    // Comes last, as the answer needs the pages, the list layout and the step timer built above.
    reload();
}

// True only until the first answer is shown. Later reloads leave the current page up, so this does
// not tell whether a read is running.
bool WarehouseReviewList::isLoading() const
{
    return m_body->currentIndex() == 2;
}

void WarehouseReviewList::reload()
{
    // A read still on the worker is older than this one: its answer is dropped.
    const quint64 serial = ++m_readSerial;
    // The cards shown or on their way first (a batch at least), read alone
    // through the branch's newest-first index; the whole list follows in a
    // second read, which the cards then keep their places in.
    const int first = qMax(m_wanted, int(kCardsPerBatch));
    // Runs on the worker, so it holds copies of the branch id and the count and must not touch the
    // list or its members. With no branch id it reads nothing and leaves whole true: the empty
    // page is shown and no second read follows.
    auto work = [branchId = m_user.branchId, first](LocalDatabase &store) {
        ReviewRead read;
        if (!branchId.isEmpty()) {
            // One more than shown tells whether there is a rest to read.
            read.requests = store.warehouseRequests().getNewestWarehouseRequests(branchId, first + 1);
            // With first = 20, 21 rows are asked for. If 21 come back there is more to read, the
            // extra one is dropped and 20 are shown; if 20 or fewer come back, that is the whole
            // list.
            read.whole = read.requests.size() <= first;
            if (!read.whole)
                read.requests.removeLast();
            // Only the reviews of the rows just read are fetched, which keeps this first pass
            // small; readRest takes those of the whole branch.
            QStringList ids;
            ids.reserve(read.requests.size());
            for (const WarehouseRequest &request : std::as_const(read.requests))
                ids.append(request.id);
            read.reviews = store.adminReviews().getAdminReviewsFor(ids);
        }
        return read;
    };
    // The first answer is on screen before the second read is started. Both carry the same serial,
    // so a reload asked for between them makes the second one void as well.
    m_reading = readOnStoreWorker(
        this, std::move(work),
        [this, serial](const ReviewRead &read) {
            showRead(read);
            if (!read.whole)
                readRest(serial);
        },
        [this, serial] { return accept(serial); });
}

// The second pass of a reload. It leaves whole at its default of true, and its answer goes to
// showRead alone, so no third read follows.
void WarehouseReviewList::readRest(quint64 serial)
{
    auto work = [branchId = m_user.branchId](LocalDatabase &store) {
        ReviewRead read;
        read.requests = store.warehouseRequests().getWarehouseRequests(branchId);
        read.reviews = store.adminReviews().getAdminReviewsForBranch(branchId);
        return read;
    };
    m_reading = readOnStoreWorker(
        this, std::move(work),
        [this](const ReviewRead &read) { showRead(read); },
        [this, serial] { return accept(serial); });
}

// Lets through only the answer of the latest reload. If reload 4 starts while 3 is being read, the
// answer to 3 is refused here and m_reading stays as it is, because it now speaks for read 4.
bool WarehouseReviewList::accept(quint64 serial)
{
    if (serial != m_readSerial)
        return false;
    m_reading = false;
    return true;
}

void WarehouseReviewList::showRead(const ReviewRead &read)
{
    ++m_shownReads;
    // Requests and reviews are replaced together, so a card is not filled from two different
    // reads. Pointers handed out earlier by request() are void from here on.
    m_requests = read.requests;
    m_reviews = read.reviews;
    m_body->setCurrentIndex(m_requests.isEmpty() ? 0 : 1);
    // As many cards as were shown or on their way, at least one batch.
    const int wanted = qMin(qMax(m_wanted, int(kCardsPerBatch)), int(m_requests.size()));
    // The same requests at the head of the list (the whole list read after
    // its newest ones, a reload with nothing new): the cards shown take
    // their content in place and the list is not laid out again.
    if (!m_stepQueued && m_built == wanted && m_cards.size() == wanted) {
        // The conditions above make sure that the first `wanted` layout items are cards and that
        // no others are waiting hidden; what is left to check is that each stands at the place its
        // request now has. One request added at the top shifts them all and leads to placeCards.
        bool same = true;
        for (int i = 0; i < wanted && same; ++i) {
            QLayoutItem *item = m_list->itemAt(i);
            same = item && item->widget() == m_cards.value(m_requests.at(i).id);
        }
        if (same) {
            // Only contents change on this path, so the scroll position and the cards' identity
            // are kept, and a status changed in the store still shows.
            m_wanted = wanted;
            for (int i = 0; i < wanted; ++i) {
                const WarehouseRequest &request = m_requests.at(i);
                const auto review = m_reviews.constFind(request.id);
                m_cards.value(request.id)->setContent(
                    cardTitle(request), cardSubtitle(request),
                    review == m_reviews.constEnd() ? std::nullopt
                                                   : std::optional<AdminReview>(*review));
            }
            return;
        }
    }
    // Not a continuing step: the order may have changed, so cards already laid out cannot be
    // assumed to stand in the right place.
    placeCards(wanted);
}

// Does nothing while steps are still due (m_built below m_wanted) or when every known request has
// its card. After the first pass of a reload the known requests may be just those shown, so
// scrolling adds cards again only once the second pass has arrived.
void WarehouseReviewList::showMore()
{
    if (m_built >= m_wanted && m_built < m_requests.size())
        placeCards(m_built + kCardsPerBatch);
}

// Lays out the first `count` requests, or all of them if there are fewer. Cards move from m_cards
// to `kept` as they are used, so whatever is left in m_cards at the end belongs to no wanted
// request and is deleted. If time runs out, the rest is left to a queued step that calls this
// again with goingOn set.
void WarehouseReviewList::placeCards(int count, bool goingOn)
{
    // Cleared first, so a step still on the timer from an earlier call does nothing; the end of
    // this call queues a new one if it is needed.
    m_stepQueued = false;
    m_wanted = qMin(count, int(m_requests.size()));
    QHash<QString, WarehouseReviewCard *> kept;
    // A step going on with the same list keeps the cards it has laid out
    // (their places and measured sizes) and adds the next ones after them;
    // otherwise the cards are taken out and the ones still wanted go back in
    // the new order.
    int laidOut = 0;
    if (goingOn) {
        for (; laidOut < qMin(m_built, m_wanted); ++laidOut) {
            QLayoutItem *item = m_list->itemAt(laidOut);
            const QString &id = m_requests.at(laidOut).id;
            // At the first place that does not match, the keeping stops, and everything from there
            // on is taken out and laid again.
            if (!item || item->widget() != m_cards.value(id))
                break;
            kept.insert(id, m_cards.take(id));
        }
    }
    // Takes out the closing stretch along with the cards. Deleting a layout item does not delete
    // its widget: the cards live on as children of the list's content and are still held in
    // m_cards.
    while (m_list->count() > laidOut) {
        QLayoutItem *item = m_list->takeAt(laidOut);
        delete item;
    }
    // New cards are made until this step has taken cardStepMs (one at
    // least); the rest come in the next steps, so the window answers while a
    // batch is made.
    QElapsedTimer step;
    step.start();
    int shown = laidOut;
    bool made = false;
    // With 24 wanted and time for 5 new cards, this step ends with shown = 5 and the next one
    // starts at index 5. Cards that already exist are placed without regard to the time; only
    // making a new one can end the step.
    for (; shown < m_wanted; ++shown) {
        const WarehouseRequest &request = m_requests.at(shown);
        WarehouseReviewCard *card = m_cards.take(request.id);
        if (!card) {
            // `made` lets at least one new card through per step, so the list is completed even if
            // a single card takes longer than cardStepMs.
            if (made && step.elapsed() >= cardStepMs)
                break;
            made = true;
            card = new WarehouseReviewCard(request.id);
            wire(card);
        }
        const auto review = m_reviews.constFind(request.id);
        card->setContent(cardTitle(request), cardSubtitle(request),
                         review == m_reviews.constEnd() ? std::nullopt
                                                        : std::optional<AdminReview>(*review));
        m_list->addWidget(card);
        // Needed for a card that an earlier call hid while it waited for its step.
        card->show();
        kept.insert(request.id, card);
    }
    // Cards made before for requests the next steps reach wait hidden.
    for (int i = shown; i < m_wanted; ++i) {
        const QString &id = m_requests.at(i).id;
        if (WarehouseReviewCard *card = m_cards.take(id)) {
            card->hide();
            kept.insert(id, card);
        }
    }
    // The cards of requests that are no longer wanted. deleteLater leaves the deletion to the
    // event loop, so a card is not destroyed beneath a handler of its own.
    for (WarehouseReviewCard *gone : std::as_const(m_cards))
        gone->deleteLater();
    m_cards = kept;
    m_list->addStretch(1);
    // Counts only the cards laid out. m_cards can hold more, as hidden ones wait there for the
    // next steps.
    m_built = shown;
    if (m_built < m_wanted)
        queueStep();
}

void WarehouseReviewList::queueStep()
{
    m_stepQueued = true;
    // From a timer, not a queued call: queued calls run one after another
    // while any is posted, and the window would wait for them.
    m_stepTimer->start(1);
}

// Called once, when a card is made; a second call would connect the signals twice and save each
// decision twice. The slots capture the request id and not the card, since a reload can delete the
// card while a dialog is open.
void WarehouseReviewList::wire(WarehouseReviewCard *card)
{
    const QString id = card->requestId();
    connect(card, &WarehouseReviewCard::approveRequested, this,
            [this, id] { decide(id, QStringLiteral("APPROVED"), QString()); });
    connect(card, &WarehouseReviewCard::returnRequested, this, [this, id] {
        askComment(QStringLiteral("DEVOLVER PARA CORRECCIÓN"), [this, id](const QString &text) {
            decide(id, QStringLiteral("RETURNED"), text);
        });
    });
    connect(card, &WarehouseReviewCard::commentRequested, this, [this, id] {
        askComment(QStringLiteral("AGREGAR COMENTARIO"), [this, id](const QString &text) {
            // A comment keeps the status the card shows.
            WarehouseReviewCard *shown = m_cards.value(id);
            decide(id, shown ? shown->reviewStatus() : QStringLiteral("PENDING"), text);
        });
    });
    connect(card, &WarehouseReviewCard::historyRequested, this, [this, id] {
        const WarehouseRequest *shown = request(id);
        // The pointer from request() is used up at once and only the copied label goes on, because
        // the next read replaces the list it points into.
        const QString label = shown && !shown->workOrderLabel.isEmpty()
                                  ? shown->workOrderLabel
                                  : QStringLiteral("Movimiento de Almacén");
        showHistory(id, label);
    });
}

const WarehouseRequest *WarehouseReviewList::request(const QString &requestId) const
{
    for (const WarehouseRequest &request : m_requests)
        if (request.id == requestId)
            return &request;
    return nullptr;
}

// Writes the decision through the program's shared store on the calling thread, then reloads.
// Nothing is changed on the card by hand: it shows the new status when the read comes back.
void WarehouseReviewList::decide(const QString &requestId, const QString &status,
                                 const QString &comment)
{
    // A refused or failed decision must not leave this slot as an exception
    // (Qt would end the program): it is shown, and the list stays as it was.
    try {
        LocalDatabase::instance().adminReviews().setAdminReview(m_user.branchId, requestId, status,
                                                                comment);
    } catch (const std::exception &error) {
        ui::showSnack(this, ui::cleanError(error), true);
        // Leaves before the reload and before m_onChanged, so others are told only of decisions
        // that were stored.
        return;
    }
    reload();
    if (m_onChanged)
        m_onChanged();
}

// Asks for a text and passes it on trimmed. onSaved is called only after the dialog was accepted,
// so cancelling changes nothing.
void WarehouseReviewList::askComment(const QString &title,
                                     const std::function<void(const QString &)> &onSaved)
{
    auto *dialog = new FormDialog(this, title, 520, QStringLiteral("GUARDAR"),
                                  QStringLiteral("reviewCommentDialog"));
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("reviewCommentField"));
    applyUpperCase(field);
    const int line = field->fontMetrics().lineSpacing();
    // Room for three to six lines of the current font plus 16 pixels: with a line spacing of 15
    // that is 61 to 106 pixels.
    field->setMinimumHeight(3 * line + 16);
    field->setMaximumHeight(6 * line + 16);
    dialog->addField(QStringLiteral("COMENTARIO / MOTIVO"), field);
    dialog->onAccept = [dialog, field] {
        // Blanks and line breaks alone count as empty, which fits the trimming done before
        // onSaved.
        if (field->toPlainText().trimmed().isEmpty()) {
            dialog->setError(QStringLiteral("Debes escribir un comentario."));
            return false;
        }
        return true;
    };
    field->setFocus();
    // The list may be destroyed while the dialog is open. onSaved works on the list through a
    // captured `this`, so it must not run once `self` is null.
    const QPointer<WarehouseReviewList> self(this);
    openDialog(dialog, [self, field, onSaved](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        onSaved(field->toPlainText().trimmed());
    });
}

// Runs apart from the reload serials: a reload started meanwhile does not drop this answer. The
// label is taken along by value, as the request may have left the list by then.
void WarehouseReviewList::showHistory(const QString &requestId, const QString &label)
{
    // The comments are read on a store of its own; the dialog opens when they
    // arrive, unless the list is gone by then.
    readOnStoreWorker(
        this,
        [requestId](LocalDatabase &store) {
            return store.adminReviews().getAdminReviewComments(requestId);
        },
        [this, label](const QList<AdminReviewComment> &comments) { openHistory(label, comments); });
}

void WarehouseReviewList::openHistory(const QString &label, const QList<AdminReviewComment> &comments)
{
    auto *dialog = new CatalogInfoDialog(this, QStringLiteral("HISTORIAL · ") + label,
                                         QStringLiteral("reviewHistoryDialog"));
    dialog->setContentWidth(552);
    QVBoxLayout *body = dialog->body();
    if (comments.isEmpty()) {
        body->addWidget(ui::text(QStringLiteral("AÚN NO HAY COMENTARIOS REGISTRADOS."),
                                    QStringLiteral("muted"), QStringLiteral("reviewHistoryEmpty")));
    }
    for (qsizetype i = 0; i < comments.size(); ++i) {
        // A line goes before each entry but the first, so three comments get two lines and none
        // stands at the end.
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme::outlineLight.name()));
            body->addWidget(divider);
        }
        const AdminReviewComment &comment = comments.at(i);
        auto *entry = new QWidget;
        entry->setObjectName(QStringLiteral("reviewHistoryEntry"));
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(ui::avatar(QStringLiteral("chat"), 32, entry), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        auto *text = new QLabel(comment.comment, entry);
        text->setObjectName(QStringLiteral("reviewHistoryComment"));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("font-weight: 700;"));
        auto *who = new QLabel(comment.authorName + QStringLiteral(" · ") + shownTime(comment.createdAt),
                               entry);
        who->setObjectName(QStringLiteral("reviewHistoryAuthor"));
        who->setProperty("role", QStringLiteral("muted"));
        lines->addWidget(text);
        lines->addWidget(who);
        row->addLayout(lines, 1);
        body->addWidget(entry);
    }
    body->addStretch(1);
    // The dialog only shows text, so its result is of no interest.
    openDialog(dialog, [](int) {});
}

// Walks the layout and not m_cards: this gives the order on screen and leaves out cards waiting
// hidden. The closing stretch has no widget, so the cast yields null and it is skipped.
QList<WarehouseReviewCard *> WarehouseReviewList::cards() const
{
    QList<WarehouseReviewCard *> list;
    for (int i = 0; i < m_list->count(); ++i)
        if (auto *card = qobject_cast<WarehouseReviewCard *>(m_list->itemAt(i)->widget()))
            list.append(card);
    return list;
}

// False while the first read is still under way, since the loading page is a page of its own.
bool WarehouseReviewList::isEmptyShown() const
{
    return m_body->currentIndex() == 0;
}
