/*
 * Shows a branch's announcements as a scrolling list of cards and opens the publication form and
 * the readers dialog from it. reload() reads the announcements into m_announcements and render()
 * then builds a new scroll area from that list, with addCards() filling it in batches. m_shown
 * counts the cards built so far and is also the index of the next announcement to show. Changes in
 * the store, a publication and the constructor lead to the same reload(), so the cards are not
 * updated one by one.
 */
#include "screens/announcements/admin_announcements_page.h"
#include "models/display_format.h"

#include "data/announcements/announcement_store.h"
#include "data/local_database.h"
#include "models/display_labels.h"
#include "screens/announcements/announcement_form_page.h"
#include "screens/navigation_stack.h"
#include "screens/store_commit_watch.h"
#include "sync/files/file_archive.h"
#include "widgets/clamped_text.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kSubtitle = QStringLiteral(
    "PUBLICA AVISOS PARA TODA LA SUCURSAL, UN ÁREA, UNA OT O PERSONAS ESPECÍFICAS. LOS COMUNICADOS "
    "PERMANECEN 7 DÍAS EN INICIO Y LUEGO PASAN AL HISTORIAL.");
// Shown when an announcement names an attachment that this node cannot open yet.
const QString kPending = QStringLiteral("ARCHIVO PENDIENTE DE SINCRONIZACIÓN");
const QString kAvailable = QStringLiteral("ARCHIVO ADJUNTO DISPONIBLE");
const QString kNoReaders = QStringLiteral("AÚN NADIE HA MARCADO ESTE COMUNICADO COMO LEÍDO.");

QLabel *iconLabel(const QString &icon, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(icons::pixmap(icon, 16, colour));
    label->setFixedSize(18, 18);
    return label;
}

} // namespace

AdminAnnouncementsPage::AdminAnnouncementsPage(const AppUser &user, std::function<void()> onChanged,
                                               QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"announcements", "announcement_reads"}, [this] { reload(); });
    setObjectName(QStringLiteral("adminAnnouncementsPage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(14);
    m_newButton = ui::button(QStringLiteral("NUEVO COMUNICADO"), QStringLiteral("filled"),
                                QStringLiteral("newAnnouncementButton"), QStringLiteral("campaign"));
    connect(m_newButton, &QPushButton::clicked, this, &AdminAnnouncementsPage::create);
    m_layout->addWidget(
        new SectionHeader(QStringLiteral("COMUNICADOS"), kSubtitle, m_newButton, this));
    // Must come last: reload() uses m_newButton and render() adds the list to m_layout below the
    // header.
    reload();
}

QString AdminAnnouncementsPage::metaLine(const Announcement &announcement)
{
    return spanishAudience(announcement.audienceType) + QStringLiteral(" · ") +
           display_format::countText(announcement.readCount, QStringLiteral("LECTURA"),
                                     QStringLiteral("LECTURAS")) +
           QStringLiteral(" · PUBLICADO POR ") + announcement.createdByName;
}

// Blank paths and sync markers are turned away first because they do not name a file; for the
// rest, an empty result from archivedFilePath() means there is nothing to open.
bool AdminAnnouncementsPage::attachmentAvailable(const QString &path)
{
    if (path.trimmed().isEmpty() || isSyncFileMarker(path))
        return false;
    return !archivedFilePath(path).isEmpty();
}

QString AdminAnnouncementsPage::readTimeLabel(const QString &readAt)
{
    return display_format::momentText(readAt);
}

// Reads the list again and rebuilds the view. A store failure is shown as a snack and not passed
// on, so signal handlers can call this directly.
void AdminAnnouncementsPage::reload()
{
    if (!isMounted(this))
        return;
    // Set at every reload and not once in the constructor, because setUser() can change the branch
    // without touching the widgets.
    m_newButton->setEnabled(!m_user.branchId.isEmpty());
    m_newButton->setToolTip(m_user.branchId.isEmpty()
                                ? QStringLiteral("TU USUARIO NO TIENE UNA SUCURSAL ASIGNADA.")
                                : QString());
    // A user without a branch gets an empty list and the store is not asked.
    try {
        m_announcements = m_user.branchId.isEmpty()
                              ? QList<Announcement>()
                              : LocalDatabase::instance().announcements().getAnnouncementsForBranch(
                                    m_user.branchId);
    } catch (const std::exception &failure) {
        // The old entries are dropped, so after a failure the page shows its empty state and not
        // cards that may be out of date.
        m_announcements.clear();
        ui::showSnack(this, ui::cleanError(failure).toUpper(), true);
    }
    render();
}

// Replaces the whole scroll area and leaves m_announcements as it is. m_list, m_cards and m_scroll
// are all pointed at the new widgets here, so pointers to the former ones must not be kept.
void AdminAnnouncementsPage::render()
{
    // Keeps the reader where he was when the list is read again.
    const int position = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    // The old area stays a child of the page until the event loop deletes it. It is taken out of
    // the layout and hidden at once so that it neither takes room nor shows beside its successor,
    // and the delayed deletion spares a widget that may still be handling an event.
    if (m_scroll) {
        m_layout->removeWidget(m_scroll);
        m_scroll->hide();
        m_scroll->deleteLater();
        m_scroll = nullptr;
    }
    // The counted cards belonged to the list just dropped, so counting starts again with the new
    // one.
    m_shown = 0;
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("announcementList"));
    m_list = list;
    m_cards = new QVBoxLayout(list);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(10);
    if (m_announcements.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("announcementsEmpty"));
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(24, 28, 24, 28);
        inner->addWidget(
            new EmptyState(QStringLiteral("campaign"), QStringLiteral("SIN COMUNICADOS"),
                           QStringLiteral("PUBLICA EL PRIMER AVISO PARA LOS TRABAJADORES."), card));
        m_cards->addWidget(card);
    }
    // The stretch keeps a short list at the top. It must be in place before addCards() runs, which
    // inserts in front of the last layout item.
    m_cards->addStretch(1);
    m_scroll = ui::scrollArea(list, this);
    m_scroll->setObjectName(QStringLiteral("announcementScroll"));
    m_layout->addWidget(m_scroll, 1);
    // A long history is built in batches as the reader reaches its end.
    addCards(qMax(kCardBatch, m_shown));
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // The bar is looked up through m_scroll and not captured, so a late signal from a replaced
        // area works with the current one. Loading starts 200 pixels before the end, so the next
        // cards are there before the reader reaches it.
        QScrollBar *bar = m_scroll ? m_scroll->verticalScrollBar() : nullptr;
        if (bar && value >= bar->maximum() - 200)
            addCards(kCardBatch);
    });
    m_scroll->verticalScrollBar()->setValue(position);
}

// Builds up to count further cards, starting at m_shown. With 95 announcements and batches of 40
// the total goes 40, 80, 95; after that the loop has nothing to do, so extra calls at the end of
// the list do no harm.
void AdminAnnouncementsPage::addCards(int count)
{
    if (!m_cards)
        return;
    const int end = qMin(int(m_announcements.size()), m_shown + count);
    // count() includes the trailing stretch, so count() - 1 is the place just before it: 0 for the
    // first card, 1 for the second.
    for (; m_shown < end; ++m_shown)
        m_cards->insertWidget(m_cards->count() - 1, card(m_announcements.at(m_shown)));
}

// Builds one card from a snapshot of the announcement. Nothing in it is updated later; a new read
// count or an attachment that has arrived shows after the next reload().
QWidget *AdminAnnouncementsPage::card(const Announcement &announcement)
{
    QFrame *frame = ui::card(QStringLiteral("announcementCard"));
    frame->setProperty("announcementId", announcement.id);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 8);
    column->setSpacing(6);

    auto *top = new QHBoxLayout;
    QLabel *title = ui::text(announcement.title, QString(), QStringLiteral("announcementTitle"), frame);
    title->setStyleSheet(QStringLiteral("font-weight: 900;"));
    top->addWidget(title, 1);
    const bool expired = announcement.expired();
    top->addWidget(ui::chip(expired ? QStringLiteral("HISTORIAL") : QStringLiteral("ACTIVO"),
                               QStringLiteral("announcementStateChip"), QString(), frame),
                   0, Qt::AlignTop);
    column->addLayout(top);

    auto *body = new ClampedText(announcement.body, 4, frame);
    body->setObjectName(QStringLiteral("announcementBody"));
    column->addWidget(body);

    QLabel *meta = ui::text(metaLine(announcement), QStringLiteral("muted"),
                               QStringLiteral("announcementMeta"), frame);
    meta->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(theme::muted.name()));
    column->addWidget(meta);

    // An announcement without an attachment gets no line at all, so the pending text appears just
    // where a file is expected.
    if (!announcement.attachmentPath.isEmpty()) {
        const bool available = attachmentAvailable(announcement.attachmentPath);
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(
            iconLabel(available ? QStringLiteral("attach_file") : QStringLiteral("cloud_download"),
                      theme::muted, frame));
        QLabel *text = ui::text(available ? kAvailable : kPending, QStringLiteral("muted"),
                                   QStringLiteral("announcementAttachment"), frame);
        text->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(theme::muted.name()));
        line->addWidget(text, 1);
        column->addLayout(line);
    }

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton *readers = ui::button(QStringLiteral("QUIÉN LO VIO"), QStringLiteral("text"),
                                      QStringLiteral("announcementReadersButton"),
                                      QStringLiteral("visibility"), frame);
    // The id is copied for the click handler because announcement refers into m_announcements,
    // which a later reload() replaces.
    const QString id = announcement.id;
    connect(readers, &QPushButton::clicked, this, [this, id] { showReaders(id); });
    actions->addWidget(readers);
    column->addLayout(actions);
    return frame;
}

// Pushes the form and waits for its outcome through two callbacks. The branch is checked here as
// well as on the button, since this slot can also be called directly.
void AdminAnnouncementsPage::create()
{
    if (m_user.branchId.isEmpty())
        return;
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    auto *form = new AnnouncementFormPage(m_user);
    // Tells a publication from a form that was merely closed. The flag is shared by both lambdas,
    // so reading it does not need the form to be alive. The form emits published() before it
    // closes, so the flag is set by then.
    auto published = std::make_shared<bool>(false);
    connect(form, &AnnouncementFormPage::published, this, [published] { *published = true; });
    QPointer<AdminAnnouncementsPage> self(this);
    stack->push(form, [self, published] {
        // The page itself may have gone while the form was open, so self is tested before any
        // member is used.
        if (!*published || !self || !isMounted(self))
            return;
        // The page's own list is fresh before the shell is told. The callback may be empty, and
        // calling an empty std::function would throw.
        self->reload();
        if (self->m_onChanged)
            self->m_onChanged();
    });
}

void AdminAnnouncementsPage::showReaders(const QString &announcementId)
{
    // The title comes from the loaded list; an id that is no longer in it leaves the title empty
    // and the readers are still asked for.
    QString title;
    for (const Announcement &announcement : std::as_const(m_announcements))
        if (announcement.id == announcementId)
            title = announcement.title;
    // The readers are fetched before the dialog is made, so a failure leaves no half-built dialog
    // behind.
    QList<QVariantMap> readers;
    try {
        readers = LocalDatabase::instance().announcements().getAnnouncementReaders(announcementId);
    } catch (const std::exception &failure) {
        ui::showSnack(this, ui::cleanError(failure).toUpper(), true);
        return;
    }
    auto *dialog = new FormDialog(this, QStringLiteral("LECTURAS · ") + title, 520,
                                  QStringLiteral("CERRAR"), QStringLiteral("announcementReadersDialog"));
    // The dialog just shows data: there is nothing to cancel, and accepting has nothing to check
    // or save.
    dialog->cancelButton()->hide();
    dialog->onAccept = [] { return true; };
    if (readers.isEmpty()) {
        QLabel *none = ui::text(kNoReaders, QStringLiteral("muted"), QStringLiteral("noReaders"));
        dialog->addWidget(none);
    }
    for (const QVariantMap &reader : std::as_const(readers)) {
        auto *entry = new QWidget;
        entry->setObjectName(QStringLiteral("readerEntry"));
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 4, 0, 4);
        row->addWidget(iconLabel(QStringLiteral("visibility"), theme::primary, entry), 0,
                       Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        QLabel *name = ui::text(reader.value(QStringLiteral("full_name")).toString(), QString(),
                                   QStringLiteral("readerName"), entry);
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        lines->addWidget(name);
        lines->addWidget(ui::text(readTimeLabel(reader.value(QStringLiteral("read_at")).toString()),
                                     QStringLiteral("muted"), QStringLiteral("readerTime"), entry));
        row->addLayout(lines, 1);
        dialog->addWidget(entry);
    }
    openDialog(dialog, {});
}
