/*
 * Shows one chat thread as bubbles above an input row and keeps it current. loadMessages() reads
 * the newest messages on a worker's store, the answer goes into m_messages, and showFrom() turns
 * it into ChatBubble widgets, newest first and in short timed steps, which placeRows() keeps in
 * order. A tick each second syncs the chat and reads again only when the store's write count has
 * moved. Sending, editing and deleting write to the local store first and then reload. Bubbles
 * leave their actions to the page, and the coroutines check a QPointer to it after every wait.
 */
#include "screens/chat/chat_conversation_page.h"

#include "data/chat/chat_store.h"
#include "data/commit_count.h"
#include "data/local_database.h"
#include "data/thread_store.h"
#include "screens/chat/chat_format.h"
#include "screens/chat/chat_message_edit_dialog.h"
#include "screens/chat/chat_picture_viewer.h"
#include "screens/navigation_stack.h"
#include "sync/client/chat_notification_service.h"
#include "sync/files/file_archive.h"
#include "sync/sync_entry_points.h"
#include "widgets/bottom_sheet.h"
#include "widgets/clamped_text.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/wrapping_button.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kPhotoTooLarge = QStringLiteral("LA FOTO SUPERA EL LÍMITE DE 100 MB.");
const QString kDocumentTooLarge = QStringLiteral("EL DOCUMENTO SUPERA EL LÍMITE DE 100 MB.");
const QString kDocumentUnreadable = QStringLiteral("NO SE PUDO LEER EL DOCUMENTO SELECCIONADO.");
const QString kSaved = QStringLiteral("ARCHIVO GUARDADO EN LA UBICACIÓN SELECCIONADA.");
// Shared by the edit and the delete-for-all entries of the message menu, which follow the same
// time window.
const QString kWindowSubtitle = QStringLiteral("DISPONIBLE HASTA 15 MINUTOS DESPUÉS DE RECIBIDO");

// The size picture() crops every photo to, in logical pixels. It fits within the bubble's maximum
// width of 520.
constexpr QSize kPictureSize(300, 220);

// The archived copy, or the failure's message: a future hands on only
// QException failures, so the message travels as a value.
struct ArchivedCopy
{
    QString path;
    // Empty when the copy succeeded; archivedPath() tells success from failure by this field
    // alone.
    QString error;
};

// Copies a picked file into the archive's chat folder (run off the event loop).
ArchivedCopy archiveCopy(QString path, QString preferredName)
{
    try {
        // The arguments came by value, so the worker thread owns its texts even if the coroutine's
        // page has gone meanwhile.
        return {archiveFile(path, QStringLiteral("chat_attachments"), preferredName), QString()};
    } catch (const std::exception &failure) {
        return {QString(), QString::fromUtf8(failure.what())};
    }
}

// The archived path; raises the copy's own message when it failed.
QString archivedPath(const ArchivedCopy &copy)
{
    // Runs back on the window's thread, inside the callers' try blocks, so the worker's message
    // reaches showError() like any other failure.
    if (!copy.error.isEmpty())
        throw RuleError(copy.error);
    return copy.path;
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The message's attachment row, read on a store of its own off the window's
// thread; a failure (the store closed, the attachment gone) is raised by take().
QFuture<threadstore::Outcome<QVariantMap>> readAttachmentRow(const QString &messageId,
                                                             const QString &userId)
{
    // The ids are copied into the closure because it runs on another thread, after this function
    // has returned.
    auto work = [messageId, userId](LocalDatabase &store) {
        return ChatStore(store).getChatAttachmentForDownload(messageId, userId);
    };
    return runOnThreadStore(LocalDatabase::instance().origin(), std::move(work));
}

// A label that reports a left click.
class ClickableLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // May be left empty, in which case a click does nothing; the label of a photo that is not here
    // yet is used that way.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QLabel::mouseReleaseEvent(event);
        // Only the left button counts: a right click belongs to the message menu of the bubble.
        if (event->button() == Qt::LeftButton && onClick)
            onClick();
    }
};

// How a label of a bubble looks: set as its font and palette, not as a style
// sheet of its own (a conversation shows hundreds of these, and a style sheet
// per widget is parsed and matched for each one).
struct LabelLook
{
    int pixelSize = 0; // 0: the application's
    QFont::Weight weight = QFont::Normal;
    QColor colour;     // invalid: the palette's
    bool italic = false;
};

const QColor kMutedText(0x5F, 0x6F, 0x7D);

// Builds the one-style labels of a bubble. It starts from the label's own font and changes only
// what the look names, so a pixel size of 0 or an invalid colour keeps the inherited value. Weight
// and italic are set in every case.
QLabel *smallLabel(const QString &text, const QString &name, const LabelLook &look, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Names and message bodies are people's own text. As plain text, something like "<b>" is shown
    // as typed instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    QFont font = label->font();
    if (look.pixelSize > 0)
        font.setPixelSize(look.pixelSize);
    font.setWeight(look.weight);
    font.setItalic(look.italic);
    label->setFont(font);
    if (look.colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, look.colour);
        label->setPalette(palette);
    }
    return label;
}

// One entry of a bottom sheet: a title, an optional subtitle, an icon.
QPushButton *sheetEntry(const QString &name, const QString &icon, const QString &title,
                        const QString &subtitle, const QColor &color, QWidget *parent)
{
    auto *button = new WrappingButton(QString(), parent);
    button->setObjectName(name);
    button->setIcon(icons::icon(icon, color));
    button->setIconSize(QSize(22, 22));
    // The subtitle is a second line of the same button text, so title and subtitle form one click
    // target.
    button->setText(subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle);
    // The icon takes the given colour as it is, but the text has only two: red for the error
    // colour and dark for all others, muted entries included.
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 12px; "
                                         "border: none; background: transparent; color: %1; }"
                                         "QPushButton:hover { background: #EEF4F9; }")
                              .arg(color == theme::error ? QStringLiteral("#BA1A1A")
                                                         : QStringLiteral("#1E2A35")));
    return button;
}

} // namespace

// --- ChatBubble ---

ChatBubble::ChatBubble(ChatConversationPage *page, QWidget *parent)
    : QFrame(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("chatBubble"));
    setProperty("bubble", true);
    // Also the upper bound that sizeHint() works with: wider text wraps instead of widening the
    // bubble.
    setMaximumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
}

// Asks for the width at which the longest line of a wrapping label fits unbroken, up to the
// maximum width. The base hint is not enough, because a word-wrapping QLabel suggests a shape of
// its own rather than the length of its text.
QSize ChatBubble::sizeHint() const
{
    const QSize base = QFrame::sizeHint();
    // Before the first build() there is nothing to measure.
    if (!m_content)
        return base;
    int natural = 0;
    for (const QLabel *label : m_content->findChildren<QLabel *>()) {
        // Labels that do not wrap already count with their full width in the base hint.
        if (!label->wordWrap() || label->text().isEmpty())
            continue;
        // Font settings from a style sheet take effect when the widget is polished, so measuring
        // earlier could use the wrong font.
        label->ensurePolished();
        const QFontMetrics metrics(label->font());
        int widest = 0;
        // Line breaks typed by the sender are kept, so each line is measured by itself and the
        // widest decides.
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QMargins around = label->contentsMargins();
        natural = std::max(natural, widest + around.left() + around.right() + 2 * label->margin() + 1);
    }
    const QMargins frame = contentsMargins() + layout()->contentsMargins();
    // With side margins of 12 + 12 and no frame margins, a natural width of 401 gives 425, while
    // 700 gives 724 and is cut to 520. The upper limit is never below base.width(), since
    // std::clamp needs its bounds in order.
    const int width = std::clamp(natural + frame.left() + frame.right(), base.width(),
                                 std::max(base.width(), maximumWidth()));
    // The height must belong to the width just chosen: fewer wrapped lines at a greater width need
    // less height.
    return {width, hasHeightForWidth() ? heightForWidth(width) : base.height()};
}

// Called for each message a display step visits, so it has to be cheap when nothing changed. It
// joins the state into a signature text and rebuilds the content only when that text differs from
// the last one. Something new that build() shows must be added to the signature too, or a change
// of it alone will not appear.
void ChatBubble::setMessage(const ChatMessage &message, bool own,
                            const std::optional<ChatUploadProgress> &upload, bool downloading)
{
    // Everything the bubble shows, so an unchanged message is left alone.
    QString signature = message.id + message.body + message.editedAt + message.deletedForAllAt
                        + message.deliveryStatus + message.syncStatus + message.attachmentPath
                        + message.attachmentName + message.createdAt
                        + QLatin1Char(downloading ? 'D' : '-') + QLatin1Char(own ? 'O' : '-');
    // The receipts are shown on the user's own messages only.
    if (own)
        signature += QStringLiteral("%1/%2/%3")
                         .arg(message.recipientCount)
                         .arg(message.deliveredCount)
                         .arg(message.readCount);
    // A file can arrive while the path in the row stays the same. The letter A (file here) or M
    // (missing) makes that arrival rebuild the bubble, turning the placeholder into the picture.
    if (message.hasAttachment())
        signature += ChatConversationPage::isAvailableHere(message.attachmentPath) ? QLatin1Char('A') : QLatin1Char('M');
    // Progress has no update in place: a new byte count gives a new signature and so a new bar
    // with the new value.
    if (upload)
        signature += QStringLiteral("|%1|%2|%3|%4")
                         .arg(int(upload->stage))
                         .arg(upload->sentBytes)
                         .arg(upload->totalBytes)
                         .arg(upload->error);
    // Stored even if the signature matches, so the bubble holds the latest row although its
    // widgets stay.
    m_message = message;
    if (signature == m_signature)
        return;
    m_signature = signature;
    build(own, upload, downloading);
}

void ChatBubble::build(bool own, const std::optional<ChatUploadProgress> &upload, bool downloading)
{
    ++m_builds;
    delete m_content;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The fill and outline come from the theme's bubble rule.
    if (property("own") != QVariant(own)) {
        setProperty("own", own);
        // A bubble that has not been polished yet picks the property up at its first polish. One
        // already polished keeps its old style until it is polished again.
        if (testAttribute(Qt::WA_WState_Polished))
            theme::repolish(this);
    }

    const ChatMessage &m = m_message;
    if (!own) {
        QLabel *sender = smallLabel(m.senderName, QStringLiteral("chatSenderName"),
                                    {11, QFont::Black, theme::primary}, m_content);
        sender->setWordWrap(true);
        column->addWidget(sender);
    }
    const bool deleted = !m.deletedForAllAt.isNull();
    // A message deleted for everyone shows only this notice and the footer; its text, attachment
    // and upload state are left out even if the row still holds them.
    if (deleted) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        auto *sign = new QLabel(m_content);
        sign->setObjectName(QStringLiteral("chatDeletedIcon"));
        sign->setPixmap(
            icons::pixmap(QStringLiteral("block"), 16, theme::muted, devicePixelRatioF()));
        row->addWidget(sign, 0, Qt::AlignVCenter);
        row->addWidget(smallLabel(QStringLiteral("ESTE MENSAJE FUE ELIMINADO"),
                                  QStringLiteral("chatDeletedLabel"),
                                  {0, QFont::Normal, kMutedText, true}, m_content),
                       1);
        column->addLayout(row);
    } else {
        if (m.hasAttachment())
            column->addWidget(attachmentBlock(downloading));
        // Only the sender's own bubble shows an upload. uploadBlock() returns null when there is
        // nothing to report, and then no empty gap is added.
        if (own && m.hasAttachment())
            if (QWidget *status = uploadBlock(upload))
                column->addWidget(status);
        // A photo sent without words has an empty or blank body and gets no text label.
        if (!m.body.trimmed().isEmpty()) {
            auto *body = smallLabel(m.body, QStringLiteral("chatBody"), {14}, m_content);
            body->setWordWrap(true);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Selectable text would otherwise open QLabel's own copy menu. With this policy Qt
            // passes the request on to the parent, so a right click on the text ends in
            // contextMenuEvent() and the message menu.
            body->setContextMenuPolicy(Qt::NoContextMenu);
            column->addWidget(body);
        }
    }

    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addStretch();
    footer->addWidget(smallLabel(chatFormat::friendlyTime(m.createdAt), QStringLiteral("chatTime"),
                                 {11, QFont::Normal, kMutedText}, m_content));
    if (!m.editedAt.isNull() && !deleted)
        footer->addWidget(smallLabel(QStringLiteral("EDITADO"), QStringLiteral("chatEdited"),
                                     {11, QFont::Normal, kMutedText}, m_content));
    if (own) {
        // Pending changes colour, icon and icon size together: amber clock at 12, otherwise blue
        // double tick at 14. The wording beside it comes from chatFormat.
        const bool pending = chatFormat::isPending(m);
        const QString color = pending ? QStringLiteral("#B26A00") : QStringLiteral("#1E6FB8");
        auto *icon = smallLabel(QString(), QStringLiteral("chatStatusIcon"), {}, m_content);
        icons::setLabelIcon(icon, pending ? QStringLiteral("schedule") : QStringLiteral("done_all"),
                            pending ? 12 : 14, QColor(color));
        icon->setProperty("pending", pending);
        footer->addWidget(icon);
        footer->addWidget(smallLabel(chatFormat::messageStatus(m), QStringLiteral("chatStatus"),
                                     {11, QFont::Bold, QColor(color)}, m_content));
    }
    column->addLayout(footer);
    // A bubble rebuilt while shown shows its new content at once, at the
    // width its new text asks for.
    m_content->show();
    // sizeHint() depends on the labels just made, so the row's layout has to ask for it again.
    updateGeometry();
}

// Builds the photo or the document box with the download button below it. Whether the file is on
// this machine is checked once and decides the rest: picture or placeholder, document or cloud
// icon, file size or pending note.
QWidget *ChatBubble::attachmentBlock(bool downloading)
{
    const ChatMessage &m = m_message;
    auto *block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("chatAttachment"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    const bool available = ChatConversationPage::isAvailableHere(m.attachmentPath);
    if (m.isImage()) {
        auto *image = new ClickableLabel(block);
        if (available) {
            image->setObjectName(QStringLiteral("chatImage"));
            // The page keeps the decoded pictures, so a rebuilt bubble does not read the photo
            // from disk again.
            image->setPixmap(m_page->picture(m.attachmentPath));
            image->setCursor(Qt::PointingHandCursor);
            // The click handler keeps its own copy of the path, since m_message is replaced by
            // later reloads.
            const QString path = m.attachmentPath;
            QPointer<ChatConversationPage> page(m_page);
            image->onClick = [page, path] {
                if (page)
                    page->showPicture(path);
            };
        } else {
            image->setObjectName(QStringLiteral("chatImagePending"));
            image->setFixedSize(280, 130);
            image->setAlignment(Qt::AlignCenter);
            image->setStyleSheet(QStringLiteral("background: #E3EEF7; border-radius: 12px;"));
            // The cloud above the note, both centred in the box.
            auto *inside = new QVBoxLayout(image);
            inside->addStretch(1);
            auto *cloud = new QLabel(image);
            cloud->setObjectName(QStringLiteral("chatImagePendingIcon"));
            cloud->setAlignment(Qt::AlignCenter);
            // Without this the box's unscoped style sheet would also give the child labels its
            // background and rounded corners.
            cloud->setStyleSheet(QStringLiteral("background: transparent;"));
            icons::setLabelIcon(cloud, QStringLiteral("cloud_download"), 32, theme::primary);
            inside->addWidget(cloud);
            auto *note = new QLabel(QStringLiteral("FOTO PENDIENTE DE SINCRONIZACIÓN"), image);
            note->setObjectName(QStringLiteral("chatImagePendingText"));
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            note->setStyleSheet(QStringLiteral("background: transparent; color: %1; "
                                               "font-weight: 700;")
                                    .arg(theme::primary.name()));
            inside->addWidget(note);
            inside->addStretch(1);
        }
        column->addWidget(image);
    } else {
        auto *box = new QFrame(block);
        box->setObjectName(QStringLiteral("chatDocument"));
        box->setStyleSheet(QStringLiteral("QFrame#chatDocument { background: #E3EEF7; "
                                          "border-radius: 12px; }"));
        auto *row = new QHBoxLayout(box);
        auto *icon = new QLabel(box);
        icon->setPixmap(icons::pixmap(available ? QStringLiteral("description")
                                                : QStringLiteral("cloud_download"),
                                      28, theme::primary));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        // A blank name falls back to a general word so that the box is never without a title.
        const QString name =
            m.attachmentName.trimmed().isEmpty() ? QStringLiteral("DOCUMENTO") : m.attachmentName;
        auto *nameLabel = new ClampedText(name, 2, box);
        nameLabel->setObjectName(QStringLiteral("chatDocumentName"));
        nameLabel->setStyleSheet(QStringLiteral("font-weight: 800;"));
        nameLabel->setTapShowsWholeText(true);
        texts->addWidget(nameLabel);
        texts->addWidget(smallLabel(available ? chatFormat::friendlySize(m.attachmentSize)
                                              : QStringLiteral("PENDIENTE DE SINCRONIZACIÓN"),
                                    QStringLiteral("chatDocumentSize"),
                                    {11, QFont::Normal, kMutedText}, box));
        row->addLayout(texts, 1);
        column->addWidget(box);
    }
    auto *download = new QPushButton(block);
    download->setObjectName(QStringLiteral("chatDownloadButton"));
    // The button is there whether or not the file has arrived: for a file already here it saves a
    // copy to a place the user picks, for a missing one it first asks for a sync.
    download->setText(downloading ? QStringLiteral("DESCARGANDO…") : QStringLiteral("DESCARGAR"));
    download->setIcon(icons::icon(QStringLiteral("download"), theme::primary));
    download->setEnabled(!downloading);
    download->setFlat(true);
    const QString id = m.id;
    QPointer<ChatConversationPage> page(m_page);
    QObject::connect(download, &QPushButton::clicked, block, [page, id] {
        if (page)
            page->downloadAttachment(id);
    });
    column->addWidget(download, 0, Qt::AlignLeft);
    return block;
}

// Shows how the upload of an own attachment stands: a thin bar, a status line and, after a
// failure, the reason with a retry button. Returns null when chatFormat has no status text, so
// callers must check the result.
QWidget *ChatBubble::uploadBlock(const std::optional<ChatUploadProgress> &upload)
{
    const QString text = chatFormat::uploadStatus(m_message, upload);
    if (text.isNull())
        return nullptr;
    auto *block = new QWidget(m_content);
    block->setObjectName(QStringLiteral("chatUpload"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *bar = new QProgressBar(block);
    bar->setObjectName(QStringLiteral("chatUploadBar"));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    if (upload && upload->stage == ChatUploadStage::Uploading) {
        bar->setRange(0, 1000);
        // The bar counts in thousandths: a fraction of 0.375 becomes 375 of 1000.
        bar->setValue(int(upload->fraction() * 1000.0));
    } else {
        bar->setRange(0, 0); // moving without a value
    }
    column->addWidget(bar);
    column->addWidget(smallLabel(text, QStringLiteral("chatUploadStatus"),
                                 {11, QFont::Normal, theme::primary}, block));
    if (upload && upload->stage == ChatUploadStage::Failed) {
        // A failure without a reason is shown as a connection error rather than as a blank line.
        const QString error =
            upload->error.trimmed().isEmpty() ? QStringLiteral("ERROR DE CONEXIÓN") : upload->error;
        // The reason can be long (an address, a server's answer): three
        // lines at most, the rest a tap away.
        auto *reason = new ClampedText(error, 3, block);
        reason->setObjectName(QStringLiteral("chatUploadError"));
        reason->setStyleSheet(QStringLiteral("font-size: 11px;"));
        reason->setColor(QColor(0xBA, 0x1A, 0x1A));
        reason->setTapShowsWholeText(true);
        column->addWidget(reason);
        auto *retry = new QPushButton(QStringLiteral("REINTENTAR"), block);
        retry->setObjectName(QStringLiteral("chatRetryButton"));
        retry->setIcon(icons::icon(QStringLiteral("sync"), theme::primary));
        retry->setFlat(true);
        QPointer<ChatConversationPage> page(m_page);
        // The retry is not limited to this message: retryUploads() takes no id and starts a sync
        // of the whole chat.
        QObject::connect(retry, &QPushButton::clicked, block, [page] {
            if (page)
                page->retryUploads();
        });
        column->addWidget(retry, 0, Qt::AlignLeft);
    }
    return block;
}

void ChatBubble::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    // Only the id is passed. The page looks the message up in its current list, and nothing opens
    // if it is no longer there.
    m_page->messageMenu(m_message.id);
}

// --- ChatConversationPage ---

ChatConversationPage::ChatConversationPage(const AppUser &user, const QString &threadId,
                                           const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_threadId(threadId)
    , m_title(title)
{
    setObjectName(QStringLiteral("chatConversationPage"));
    // A plain child widget paints no background of its own, so without this the palette colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme::pageBackground);
    setPalette(palette);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: back, title, refresh.
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setStyleSheet(QStringLiteral("QFrame#appBar { background: #FFFEFA; border-bottom: 1px "
                                      "solid #D5E3EF; }"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 6, 8, 6);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    icons::setButtonIcon(back, QStringLiteral("arrow_back"), theme::primary, 22);
    back->setToolTip(QStringLiteral("VOLVER"));
    back->setAutoRaise(true);
    back->setFixedSize(40, 40);
    auto *titleLabel = new ClampedText(title, 1, bar);
    titleLabel->setObjectName(QStringLiteral("chatTitle"));
    titleLabel->setTapShowsWholeText(true);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: 900; font-size: 17px;"));
    // The title takes the width that is left over. With its natural width a long thread name could
    // push the page wider than the window.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("chatRefreshButton"));
    refresh->setIcon(icons::icon(QStringLiteral("sync"), theme::primary));
    refresh->setToolTip(QStringLiteral("ACTUALIZAR"));
    refresh->setAutoRaise(true);
    barRow->addWidget(back);
    barRow->addWidget(titleLabel, 1);
    barRow->addWidget(refresh);
    layout->addWidget(bar);

    // The message list, anchored at the bottom.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("chatMessageList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_listContent = new QWidget;
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(12, 8, 12, 8);
    m_listLayout->setSpacing(8);
    // Takes up the free height above the messages, so a short conversation sits at the bottom,
    // next to the input row.
    m_listLayout->addStretch(1);
    // Offered by showFrom() only when the last read filled its limit and all its bubbles are made.
    m_loadOlder = new QPushButton(QStringLiteral("CARGAR MENSAJES ANTERIORES"), m_listContent);
    m_loadOlder->setObjectName(QStringLiteral("chatLoadOlderButton"));
    m_loadOlder->setFlat(true);
    m_loadOlder->hide();
    m_listLayout->addWidget(m_loadOlder, 0, Qt::AlignHCenter);
    // A conversation without messages says so above the input row rather
    // than leaving the page blank.
    m_noMessages = new QLabel(QStringLiteral("AÚN NO HAY MENSAJES. ESCRIBE EL PRIMERO."), m_listContent);
    m_noMessages->setObjectName(QStringLiteral("chatNoMessages"));
    m_noMessages->setTextFormat(Qt::PlainText);
    m_noMessages->setWordWrap(true);
    m_noMessages->setAlignment(Qt::AlignCenter);
    m_noMessages->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600; padding: 24px;"));
    m_noMessages->hide();
    m_listLayout->addWidget(m_noMessages);
    // Must stay the last fixed item of this layout: placeRows() puts the message rows directly
    // after it and takes every item behind it for a row.
    m_loading = new QLabel(QStringLiteral("CARGANDO MENSAJES…"), m_listContent);
    m_loading->setObjectName(QStringLiteral("chatMessagesLoading"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setStyleSheet(QStringLiteral("color: #5F6F7D; font-weight: 600; padding: 24px;"));
    m_listLayout->addWidget(m_loading);
    m_scroll->setWidget(m_listContent);
    layout->addWidget(m_scroll, 1);
    // The list follows its newest message while it is scrolled to the end:
    // whenever its height grows (bubbles made in later steps, a page shown
    // after its first step), the view goes to the end again. A person who
    // scrolls up stops that until back at the end.
    QScrollBar *listBar = m_scroll->verticalScrollBar();
    connect(listBar, &QScrollBar::valueChanged, this,
            [this, listBar](int value) { m_followBottom = value >= listBar->maximum() - 4; });
    connect(listBar, &QScrollBar::rangeChanged, this, [this, listBar](int, int maximum) {
        if (m_followBottom)
            listBar->setValue(maximum);
    });

    // The input row.
    auto *inputBar = new QFrame(this);
    inputBar->setObjectName(QStringLiteral("chatInputBar"));
    inputBar->setStyleSheet(QStringLiteral("QFrame#chatInputBar { background: white; border-top: "
                                           "1px solid #D5E3EF; }"));
    auto *inputRow = new QHBoxLayout(inputBar);
    inputRow->setContentsMargins(8, 6, 8, 6);
    m_attach = new QToolButton(inputBar);
    m_attach->setObjectName(QStringLiteral("chatAttachButton"));
    icons::setButtonIcon(m_attach, QStringLiteral("add"), theme::primary, 22);
    m_attach->setToolTip(QStringLiteral("ADJUNTAR"));
    m_attach->setFixedSize(40, 40);
    m_input = new QLineEdit(inputBar);
    m_input->setObjectName(QStringLiteral("chatInput"));
    m_input->setPlaceholderText(QStringLiteral("ESCRIBE UN MENSAJE..."));
    auto *sendButton = new QToolButton(inputBar);
    sendButton->setObjectName(QStringLiteral("chatSendButton"));
    icons::setButtonIcon(sendButton, QStringLiteral("send"), theme::primary, 22);
    sendButton->setToolTip(QStringLiteral("ENVIAR"));
    sendButton->setFixedSize(40, 40);
    inputRow->addWidget(m_attach);
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(sendButton);
    layout->addWidget(inputBar);

    connect(back, &QToolButton::clicked, this, [this] { closePage(this); });
    // The local rows are read at once, so the click has an effect even while the sync is slow; the
    // second read brings what the sync fetched.
    connect(refresh, &QToolButton::clicked, this, [this] {
        loadMessages();
        syncThenLoad();
    });
    connect(m_loadOlder, &QPushButton::clicked, this, &ChatConversationPage::loadOlder);
    connect(m_attach, &QToolButton::clicked, this, &ChatConversationPage::attachmentMenu);
    connect(m_input, &QLineEdit::returnPressed, this, &ChatConversationPage::send);
    connect(sendButton, &QToolButton::clicked, this, &ChatConversationPage::send);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &ChatConversationPage::applicationStateChanged);
    // Upload progress is not part of the message rows, so a change of it only redraws the bubbles
    // from m_messages, without reading the store.
    connect(&syncEntry::instance().chatUploadNotifier(), &ChatUploadNotifier::changed, this,
            &ChatConversationPage::showMessages);

    // The application may not have told its state yet; only a state other than
    // active stops the marking.
    const Qt::ApplicationState state = QGuiApplication::applicationState();
    // Inactive is accepted here only. Once a state change is reported, applicationStateChanged()
    // demands Active.
    m_foreground = state == Qt::ApplicationActive || state == Qt::ApplicationInactive;

    // The messages are read on a store of its own; the bubbles follow when the
    // read ends.
    loadMessages();
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &ChatConversationPage::tick);
    m_timer->start();
}

ChatConversationPage::~ChatConversationPage() = default;

// Tells whether an attachment can be opened from disk right now. A blank path or a sync marker
// means that the file is not here; any other path must lie inside the archive and name an existing
// regular file. The bubble's look, the picture viewer and the download all rely on this one test.
bool ChatConversationPage::isAvailableHere(const QString &path)
{
    if (path.trimmed().isEmpty() || isSyncFileMarker(path))
        return false;
    // A path from a row is only used inside the archive.
    return isInsideArchive(path) && QFileInfo(path).isFile();
}

// Returns the photo cropped to kPictureSize with rounded corners, decoded once per path and then
// taken from m_pictures. A photo that cannot be read gives a transparent picture, which is cached
// as well, so it is not tried again on this page.
QPixmap ChatConversationPage::picture(const QString &path)
{
    const auto it = m_pictures.constFind(path);
    if (it != m_pictures.constEnd())
        return it.value();
    ++m_decodes;
    QImageReader reader(path);
    // Applies the rotation noted in the photo's metadata, so a picture taken upright is not shown
    // lying on its side.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    QPixmap result(kPictureSize);
    result.fill(Qt::transparent);
    if (!image.isNull()) {
        // Scaled until it covers the whole area, then centred so that the overhang is cut. A photo
        // of 1600 x 1200 becomes 300 x 225 and is drawn at y = (220 - 225) / 2 = -2, losing a few
        // rows at top and bottom.
        const QImage filled = image.scaled(kPictureSize, Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(kPictureSize)), 12, 12);
        painter.setClipPath(clip);
        painter.drawImage(QPoint((kPictureSize.width() - filled.width()) / 2,
                                 (kPictureSize.height() - filled.height()) / 2),
                          filled);
    }
    m_pictures.insert(path, result);
    return result;
}

// Starts a read of the newest m_limit messages on a worker's store and returns at once; the list
// changes only when the watcher reports the end. Calls may overlap, and only the latest one
// counts. The finished read shows the messages and then, from a queued call, marks them as read.
void ChatConversationPage::loadMessages()
{
    if (!isMounted(this))
        return;
    std::optional<StoreOrigin> origin;
    quint64 writes = 0;
    try {
        origin = LocalDatabase::instance().origin();
        // Taken before the read: a commit made while reading moves it again.
        writes = committedWriteCount(LocalDatabase::instance());
    } catch (const std::exception &error) {
        showError(errorText(error));
        return;
    }
    // A read still on the worker is older than this one: its answer is dropped.
    const quint64 serial = ++m_readSerial;
    m_reading = true;
    ++m_reads;
    // The closure owns copies of the thread id, limit and user id. It runs on another thread and
    // must not touch the page.
    auto work = [threadId = m_threadId, limit = m_limit, userId = m_user.id](LocalDatabase &store) {
        return ChatStore(store).getChatMessages(threadId, limit, userId);
    };
    using Watcher = QFutureWatcher<threadstore::Outcome<QList<ChatMessage>>>;
    // The page is the watcher's parent, so closing the page also ends the connection and a late
    // answer finds no one to call.
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, serial, writes] {
        watcher->deleteLater();
        // Suppose read 4 is running when read 5 starts: the end of 4 sees serial 5 and leaves,
        // also keeping m_reading set, because 5 is still under way.
        if (serial != m_readSerial)
            return;
        m_reading = false;
        try {
            // take() raises the worker's failure here, on the window's thread. The messages shown
            // so far then stay as they are.
            m_messages = watcher->result().take();
        } catch (const std::exception &error) {
            showError(errorText(error));
            return;
        }
        // Set only after a successful read. After a failed one the old count stays, so
        // pollMessages() reads again as long as the store's count differs from it.
        m_loadedAtWrites = writes;
        m_loading->hide();
        showMessages();
        QPointer<ChatConversationPage> guard(this);
        QTimer::singleShot(0, this, [guard] {
            if (guard)
                guard->markDisplayedRead();
        });
    });
    // Started after the connect, so the finished signal cannot come before someone listens to it.
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(work)));
}

void ChatConversationPage::showMessages()
{
    // Starting at the size means that no message counts as done: the step visits them all again
    // from the newest, and unchanged bubbles cost only a signature check.
    showFrom(m_messages.size());
}

void ChatConversationPage::showOlder()
{
    // The messages from m_unshown on were shown by the step before, as they
    // are: only the older ones are still to make.
    showFrom(std::min<qsizetype>(m_unshown, m_messages.size()));
}

// Runs one display step. Messages from index `from` on count as done; the loop walks back towards
// the oldest, and `first` ends as the oldest index shown. With 100 messages and time for 12 new
// bubbles, `first` ends at 88, m_unshown keeps 88, and the next step goes on from there.
void ChatConversationPage::showFrom(qsizetype from)
{
    // Cancels a step still waiting on its timer: the timer checks this flag and does nothing
    // unless a new step has been queued since.
    m_stepQueued = false;
    QScrollBar *scroll = m_scroll->verticalScrollBar();
    const bool atBottom = m_followBottom;
    // The distance to the end is kept, not the scroll value, because older rows are added above
    // and shift every value.
    const int fromBottom = scroll->maximum() - scroll->value();

    const QHash<QString, ChatUploadProgress> uploads = syncEntry::instance().chatUploads();
    // Bubbles are made newest first, and no more once this step has taken
    // bubbleStepMs: the older ones come in the next steps, above the ones
    // shown, so the window answers while a long conversation opens.
    QElapsedTimer step;
    step.start();
    qsizetype first = from;
    bool made = false;
    while (first > 0) {
        const ChatMessage &message = m_messages.at(first - 1);
        ChatBubble *bubble = m_bubbles.value(message.id);
        const bool fresh = !bubble;
        if (fresh) {
            // The limit applies only after one new bubble was made, so each step gets further even
            // if a single bubble takes longer than bubbleStepMs. Bubbles that already exist are
            // never held back by it.
            if (made && step.elapsed() >= bubbleStepMs)
                break;
            made = true;
            const bool own = message.senderUserId == m_user.id;
            // Each bubble sits in a row of the list's width, pushed to its side
            // by a stretch: the row's height is then the bubble's height at the
            // width it really gets, so a long text is shown whole.
            auto *row = new QWidget(m_listContent);
            row->setObjectName(QStringLiteral("chatBubbleRow"));
            auto *side = new QHBoxLayout(row);
            side->setContentsMargins(0, 0, 0, 0);
            side->setSpacing(0);
            bubble = new ChatBubble(this, row);
            if (own)
                side->addStretch(1);
            side->addWidget(bubble);
            if (!own)
                side->addStretch(1);
            m_bubbles.insert(message.id, bubble);
        }
        // A new bubble builds its content here, an unchanged one keeps it.
        const auto upload = uploads.constFind(message.id);
        // Upload and download states come from outside the row: uploads from the sync's snapshot
        // taken above, downloads from the page's own set of ids.
        bubble->setMessage(message, message.senderUserId == m_user.id,
                           upload == uploads.constEnd()
                               ? std::nullopt
                               : std::optional<ChatUploadProgress>(upload.value()),
                           m_downloads.contains(message.id));
        // Its style is worked out now, inside this step's time, rather than
        // when the row is shown after the step has counted its time.
        if (fresh)
            bubble->parentWidget()->ensurePolished();
        --first;
    }
    placeRows(first);
    m_unshown = int(first);
    // A read that filled its limit may have left older messages behind. With a limit of 50, 50
    // messages show the button and 49 do not; if there were exactly 50, one click finds nothing
    // more and the button goes. It also waits for the last step, so it never stands above a gap.
    m_loadOlder->setVisible(first == 0 && m_messages.size() == m_limit);
    // An empty list is announced only after loading, so "no messages" is not claimed while the
    // first read is still running.
    m_noMessages->setVisible(m_messages.isEmpty() && !isLoading());

    // Stay at the bottom when there, else keep the place being read.
    QPointer<ChatConversationPage> guard(this);
    QTimer::singleShot(0, this, [guard, atBottom, fromBottom] {
        // The person may have scrolled up between this step and the queued call; pulling the view
        // down again would take the place from them.
        if (!guard || (atBottom && !guard->m_followBottom))
            return;
        QScrollBar *bar = guard->m_scroll->verticalScrollBar();
        // With a maximum of 1000 and a value of 400, fromBottom is 600. When 500 pixels of older
        // rows come in above, the maximum is 1500 and the value becomes 900, which shows the same
        // messages as before.
        bar->setValue(atBottom ? bar->maximum() : bar->maximum() - fromBottom);
    });
    // The older messages in the next step, after the layout has placed these,
    // from a timer of 1 ms: queued calls run one after another while any is
    // posted, and the window's paints, input and timers would wait for them.
    if (first > 0 && !m_stepQueued) {
        m_stepQueued = true;
        QTimer::singleShot(1, Qt::PreciseTimer, this, [guard] {
            if (guard && guard->m_stepQueued)
                guard->showOlder();
        });
    }
}

// Brings the layout in line with m_messages from `first` on, in three passes: drop the bubbles of
// messages no longer read, put each wanted row at its index, then clear what is left behind them.
// Every message from `first` on must already have its bubble, since its row is used without a
// check.
void ChatConversationPage::placeRows(qsizetype first)
{
    // The rows of the messages from `first` on stand in the list in their
    // order, after the loading line. Rows already in place stay where they
    // are: a step inserts only the rows it made (the older ones above, a new
    // message below), so the list's layout keeps what it knew of the others
    // and lays out only what changed.
    QSet<QString> kept;
    kept.reserve(m_messages.size());
    for (const ChatMessage &message : std::as_const(m_messages))
        kept.insert(message.id);
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        // The row owns its bubble, so deleting the row removes both. deleteLater() waits until
        // control is back in the event loop, and the map entry goes at once so that nobody finds
        // the bubble again.
        QWidget *row = it.value()->parentWidget();
        m_listLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
        it = m_bubbles.erase(it);
    }
    // The stretch, the older button, the empty note and the loading line hold indexes 0 to 3, so
    // the first message row belongs at 4. Asking the layout keeps this right if another fixed item
    // is added above.
    const int base = m_listLayout->indexOf(m_loading) + 1;
    QSet<QWidget *> placed;
    // Shown once every row is in its place: showing a widget lays out its
    // parent's layout at once when that is out of date, and a row shown
    // after each insertion would lay the whole list out once per row.
    QList<QWidget *> toShow;
    int at = base;
    for (qsizetype i = first; i < m_messages.size(); ++i, ++at) {
        QWidget *row = m_bubbles.value(m_messages.at(i).id)->parentWidget();
        placed.insert(row);
        QLayoutItem *item = m_listLayout->itemAt(at);
        // Say C and D stand at 4 and 5, and a step has made A and B. A goes in at 4 and B at 5,
        // which moves C and D to 6 and 7, and both are then found in place without being touched.
        if (item && item->widget() == row)
            continue;
        // Out of its place (messages reordered) or not in the list yet.
        if (m_listLayout->indexOf(row) >= 0)
            m_listLayout->removeWidget(row);
        m_listLayout->insertWidget(at, row);
        if (row->isHidden())
            toShow.append(row);
    }
    // Rows past the ones wanted (made in a step before a reload read fewer
    // messages) leave the list and wait hidden.
    while (m_listLayout->count() > at) {
        QWidget *row = m_listLayout->itemAt(at)->widget();
        m_listLayout->removeWidget(row);
        if (row)
            row->hide();
    }
    // A bubble made but not shown in this step waits hidden.
    for (ChatBubble *bubble : std::as_const(m_bubbles)) {
        QWidget *row = bubble->parentWidget();
        // Such a row stays a child of the list's widget even outside the layout, and would be
        // painted at its old place if it were not hidden.
        if (!placed.contains(row) && !row->isHidden())
            row->hide();
    }
    for (QWidget *row : std::as_const(toShow))
        row->show();
}

void ChatConversationPage::loadOlder()
{
    // The larger limit reads the whole range again rather than only the older part. Bubbles are
    // found by message id, so just the older messages need new ones.
    m_limit += kPageSize;
    loadMessages();
}

// Decides whether the person can really see the messages: the page is mounted, the application is
// in front, no dialog, sheet or popup covers it, and it is the top page of its stack or inside
// that page. Without a stack, the first checks are enough.
bool ChatConversationPage::isInFront() const
{
    if (!isMounted(this) || !m_foreground)
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (NavigationStack *stack = NavigationStack::of(this))
        return stack->top() == this || stack->top()->isAncestorOf(this);
    return true;
}

// Stores that the user has read the loaded messages and, once that is written, withdraws their
// notifications. It does nothing while the page is covered or in the background; coming back to
// the foreground reloads and so leads here again.
void ChatConversationPage::markDisplayedRead()
{
    if (!isInFront() || m_messages.isEmpty())
        return;
    // The ids are fixed now. A message that arrives while the write is running is not among them
    // and stays unread until a later load.
    QStringList ids;
    ids.reserve(m_messages.size());
    for (const ChatMessage &message : std::as_const(m_messages))
        ids.append(message.id);
    // Written on a store of its own: a sync, or the threads of the orders being
    // made sure of, may hold the store's write lock for seconds, and the window
    // does not wait for it. A page gone by then takes no answer.
    std::optional<StoreOrigin> origin;
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        showError(errorText(error));
        return;
    }
    auto mark = [threadId = m_threadId, userId = m_user.id, ids](LocalDatabase &store) {
        ChatStore(store).markChatThreadRead(threadId, userId, ids);
    };
    using Watcher = QFutureWatcher<threadstore::Outcome<std::monostate>>;
    auto *watcher = new Watcher(this);
    connect(watcher, &Watcher::finished, this, [this, watcher, ids] {
        watcher->deleteLater();
        try {
            // Has no value to give, but raises the write's failure. In that case the notifications
            // are kept, as the messages still count as unread.
            watcher->result().take();
        } catch (const std::exception &error) {
            showError(errorText(error));
            return;
        }
        // The read mark is already stored at this point, so trouble with withdrawing a
        // notification is dropped and not reported to the person.
        try {
            for (const QString &id : ids)
                ChatNotificationService::instance().cancelChatMessage(id);
        } catch (...) {
        }
    });
    watcher->setFuture(runOnThreadStore(std::move(*origin), std::move(mark)));
}

void ChatConversationPage::applicationStateChanged(Qt::ApplicationState state)
{
    m_foreground = state == Qt::ApplicationActive;
    // What came in while the application was in the background is read now, and the end of that
    // read marks it as read.
    if (m_foreground)
        loadMessages();
}

// Runs once a second, with one sync at a time: if a sync takes three seconds, the ticks in between
// return at the flag.
void ChatConversationPage::tick()
{
    if (m_ticking)
        return;
    m_ticking = true;
    // The guard is a parameter and not a capture. A coroutine keeps its parameters in its own
    // frame, whereas a lambda's captures live in the lambda object, which is gone when tick()
    // returns while the sync is still awaited.
    auto run = [](QPointer<ChatConversationPage> guard) -> QCoro::Task<> {
        co_await syncEntry::instance().syncChatSoon();
        if (!guard)
            co_return;
        guard->m_ticking = false;
        guard->pollMessages();
    };
    run(QPointer<ChatConversationPage>(this));
}

void ChatConversationPage::pollMessages()
{
    // A read under way answers first; the next tick sees what it missed.
    if (m_reading)
        return;
    // A cheap comparison in place of a read each second. The count covers the whole store, so a
    // write that has nothing to do with this chat also leads to a read, which then leaves
    // unchanged bubbles alone.
    if (committedWriteCount(LocalDatabase::instance()) != m_loadedAtWrites)
        loadMessages();
}

// Callers do not wait for it: it runs up to the sync's first wait, and the read follows when the
// sync ends, provided the page still exists.
QCoro::Task<> ChatConversationPage::syncThenLoad()
{
    QPointer<ChatConversationPage> guard(this);
    co_await syncEntry::instance().syncChatSoon();
    if (guard)
        guard->loadMessages();
}

void ChatConversationPage::showError(const QString &message)
{
    SnackBar::show(this, message);
}

// Covers the time from picking a file to having it stored as a message. Only attaching is blocked;
// plain text can still be sent meanwhile.
void ChatConversationPage::setBusy(bool busy)
{
    m_busy = busy;
    m_attach->setEnabled(!busy);
    icons::setButtonIcon(m_attach, busy ? QStringLiteral("hourglass_empty") : QStringLiteral("add"),
                         theme::primary, 22);
}

void ChatConversationPage::send()
{
    try {
        const QString stored = LocalDatabase::instance().chat().sendChatMessage(m_threadId, m_input->text());
        // Cleared only once the store has taken the message; an exception skips this line.
        m_input->clear();
        // A null id means that no message was stored, so there is nothing to load or sync.
        if (stored.isNull())
            return;
        loadMessages();
        syncThenLoad();
    } catch (const std::exception &error) {
        showError(errorText(error)); // the input keeps its text
    }
}

void ChatConversationPage::attachmentMenu()
{
    if (m_busy)
        return;
    BottomSheet sheet(this, 0.4);
    sheet.setObjectName(QStringLiteral("chatAttachmentSheet"));
    sheet.setFitsContent(true);
    // Stays at -1 when the sheet is dismissed without a choice.
    int choice = -1;
    // The order matters: the position of an entry is the number compared after the sheet closes, 0
    // for the camera, 1 for the gallery and 2 for a document.
    const struct
    {
        const char *name, *icon, *title, *subtitle;
    } entries[] = {
        {"chatAttachCamera", "photo_camera", "TOMAR FOTO", ""},
        {"chatAttachGallery", "photo_library", "ELEGIR FOTO DE LA GALERÍA", ""},
        {"chatAttachDocument", "attach_file", "ADJUNTAR DOCUMENTO", "MÁXIMO 100 MB POR ARCHIVO"},
    };
    for (int i = 0; i < 3; ++i) {
        // The object names and icons are plain ASCII, but the titles hold accented letters and
        // must be read as UTF-8.
        QPushButton *entry = sheetEntry(QString::fromLatin1(entries[i].name),
                                        QString::fromLatin1(entries[i].icon),
                                        QString::fromUtf8(entries[i].title),
                                        QString::fromUtf8(entries[i].subtitle), theme::onSurface,
                                        &sheet);
        connect(entry, &QPushButton::clicked, &sheet, [&sheet, &choice, i] {
            choice = i;
            sheet.accept();
        });
        sheet.contentLayout()->addWidget(entry);
    }
    sheet.contentLayout()->addStretch(1);
    QPointer<ChatConversationPage> guard(this);
    sheet.exec();
    if (!guard || choice < 0)
        return;
    if (choice == 0)
        sendImage(ImageSource::Camera);
    else if (choice == 1)
        sendImage(ImageSource::Gallery);
    else
        sendDocument();
}

// Picks a photo, copies it into the archive on a worker thread and stores a message that points to
// the copy, with the input's text as its caption. Each failure on the way ends in the one catch
// below, and the attach button is released after success, cancelling and failure alike.
QCoro::Task<> ChatConversationPage::sendImage(ImageSource source)
{
    if (m_busy)
        co_return;
    QPointer<ChatConversationPage> guard(this);
    setBusy(true);
    try {
        const std::optional<PickedImage> picked =
            platform::imagePicker().pickImage(source, 90, this);
        if (picked && guard) {
            // Checked before the copy, so a photo that is too large never reaches the archive.
            if (picked->size > kChatAttachmentMaxBytes)
                throw RuleError(kPhotoTooLarge);
            // The time in milliseconds gives photos taken one after another different preferred
            // names.
            const QString preferred =
                QStringLiteral("chat_foto_%1").arg(QDateTime::currentMSecsSinceEpoch());
            const QString from = picked->path;
            // The copy into the archive runs off the event loop.
            QFuture<ArchivedCopy> copying = QtConcurrent::run(archiveCopy, from, preferred);
            const QString copy = archivedPath(co_await copying);
            if (guard) {
                // The caption is read after the copy, so words typed while it was running go along
                // with the photo. The message keeps the picked file's own name for display, while
                // its path is that of the archived copy.
                LocalDatabase::instance().chat().sendChatMessage(
                    m_threadId, m_input->text(),
                    {copy, QStringLiteral("IMAGE"), fileNameFromPath(picked->path), picked->size});
                m_input->clear();
                loadMessages();
                syncThenLoad();
            }
        }
    } catch (const std::exception &error) {
        if (guard)
            showError(errorText(error));
    }
    if (guard)
        setBusy(false);
}

// Follows the same course as sendImage(), but with a file of any type from the open dialog, so it
// also has to check that the choice is a readable kind of entry.
QCoro::Task<> ChatConversationPage::sendDocument()
{
    if (m_busy)
        co_return;
    QPointer<ChatConversationPage> guard(this);
    setBusy(true);
    try {
        const QString chosen = platform::fileSelector().openFile(
            QStringLiteral("ADJUNTAR DOCUMENTO"), {QStringLiteral("Todos los archivos (*)")});
        // A blank path means that the dialog was cancelled; this is no error and shows no message.
        if (!chosen.trimmed().isEmpty() && guard) {
            const QFileInfo info(chosen);
            // Catches a folder, or a file that disappeared after it was chosen.
            if (!info.isFile())
                throw RuleError(kDocumentUnreadable);
            if (info.size() > kChatAttachmentMaxBytes)
                throw RuleError(kDocumentTooLarge);
            // The size is taken before the wait, so the message records the same number that was
            // checked against the limit.
            const qint64 size = info.size();
            const QString preferred =
                QStringLiteral("chat_documento_%1").arg(QDateTime::currentMSecsSinceEpoch());
            QFuture<ArchivedCopy> copying = QtConcurrent::run(archiveCopy, chosen, preferred);
            const QString copy = archivedPath(co_await copying);
            if (guard) {
                LocalDatabase::instance().chat().sendChatMessage(
                    m_threadId, m_input->text(),
                    {copy, QStringLiteral("DOCUMENT"), info.fileName(), size});
                m_input->clear();
                loadMessages();
                syncThenLoad();
            }
        }
    } catch (const std::exception &error) {
        if (guard)
            showError(errorText(error));
    }
    if (guard)
        setBusy(false);
}

QCoro::Task<> ChatConversationPage::downloadAttachment(const QString &messageId)
{
    // A second request for the same message is ignored while the first is under way; other
    // messages can be downloaded at the same time.
    if (m_downloads.contains(messageId))
        co_return;
    QPointer<ChatConversationPage> guard(this);
    m_downloads.insert(messageId);
    showMessages();
    const QString userId = m_user.id;
    try {
        QFuture<threadstore::Outcome<QVariantMap>> reading = readAttachmentRow(messageId, userId);
        threadstore::Outcome<QVariantMap> read = co_await reading;
        QVariantMap file = read.take();
        QString path = file.value(QStringLiteral("attachment_path")).toString();
        // The row may still hold a marker or a path without a file. Then the chat is synced once
        // and the row read again, because the sync may have changed the path.
        if (guard && !isAvailableHere(path)) {
            // The chat lane brings the files of the thread that this node lacks.
            co_await syncEntry::instance().syncChatSoon();
            if (guard) {
                QFuture<threadstore::Outcome<QVariantMap>> again = readAttachmentRow(messageId, userId);
                threadstore::Outcome<QVariantMap> reread = co_await again;
                file = reread.take();
            }
            path = file.value(QStringLiteral("attachment_path")).toString();
        }
        if (guard && isMounted(guard)) {
            // Refuses only a real path outside the archive. A marker or an empty path goes on to
            // saveChatAttachmentCopy(), which has to deal with a file that has not arrived.
            if (!isSyncFileMarker(path) && !path.isEmpty() && !isInsideArchive(path))
                throw RuleError(QStringLiteral("EL ARCHIVO YA NO ESTÁ DISPONIBLE EN ESTE CHAT."));
            // The confirmation appears only when the function reports that a copy was made.
            if (saveChatAttachmentCopy(path, file.value(QStringLiteral("attachment_name")).toString()))
                SnackBar::show(this, kSaved, 4000);
        }
    } catch (const std::exception &error) {
        if (guard)
            showError(errorText(error));
    }
    if (!guard)
        co_return;
    m_downloads.remove(messageId);
    if (isMounted(this))
        loadMessages();
}

QCoro::Task<> ChatConversationPage::retryUploads()
{
    QPointer<ChatConversationPage> guard(this);
    co_await syncEntry::instance().syncChatNow();
    if (guard)
        guard->loadMessages();
}

// Offers what may be done with one message. Someone else's message can only be removed from the
// user's own view. An own message inside its window adds editing, if it has text, and deletion for
// everyone. An own message past the window, if not deleted, adds a note that the time is over.
void ChatConversationPage::messageMenu(const QString &messageId)
{
    // Works on a copy: while the sheet is open the event loop goes on, and a reload can replace
    // m_messages.
    ChatMessage message;
    bool found = false;
    for (const ChatMessage &m : std::as_const(m_messages))
        if (m.id == messageId) {
            message = m;
            found = true;
        }
    if (!found)
        return;
    const bool own = message.senderUserId == m_user.id;
    const bool changeable = message.canBeChangedBy(m_user.id);
    const bool deleted = !message.deletedForAllAt.isNull();

    BottomSheet sheet(this, 0.45);
    sheet.setObjectName(QStringLiteral("chatMessageSheet"));
    sheet.setFitsContent(true);
    enum Choice { None, Edit, ForMe, ForAll };
    Choice choice = None;
    auto add = [&](QPushButton *entry, Choice value) {
        sheet.contentLayout()->addWidget(entry);
        // An entry with None is there for information only: it gets no handler, and a click leaves
        // the sheet open.
        if (value == None)
            return;
        connect(entry, &QPushButton::clicked, &sheet, [&sheet, &choice, value] {
            choice = value;
            sheet.accept();
        });
    };
    // A photo without a caption has no text to edit, so the entry is left out for it.
    if (own && changeable && !message.body.trimmed().isEmpty())
        add(sheetEntry(QStringLiteral("chatMenuEdit"), QStringLiteral("edit"),
                       QStringLiteral("EDITAR MENSAJE"), kWindowSubtitle, theme::onSurface, &sheet),
            Edit);
    add(sheetEntry(QStringLiteral("chatMenuDeleteForMe"), QStringLiteral("delete"),
                   QStringLiteral("ELIMINAR PARA MÍ"), QString(), theme::onSurface, &sheet),
        ForMe);
    if (own && changeable)
        add(sheetEntry(QStringLiteral("chatMenuDeleteForAll"), QStringLiteral("delete_forever"),
                       QStringLiteral("ELIMINAR PARA TODOS"),
                       message.receivedAt.trimmed().isEmpty()
                           ? QStringLiteral("AÚN NO RECIBIDO: SIN LÍMITE DE TIEMPO")
                           : kWindowSubtitle,
                       theme::error, &sheet),
            ForAll);
    if (own && !changeable && !deleted)
        add(sheetEntry(QStringLiteral("chatMenuExpired"), QStringLiteral("schedule"),
                       QStringLiteral("PLAZO FINALIZADO"),
                       QStringLiteral("YA PASARON 15 MINUTOS DESDE LA RECEPCIÓN."), theme::muted,
                       &sheet),
            None);
    sheet.contentLayout()->addStretch(1);
    QPointer<ChatConversationPage> guard(this);
    sheet.exec();
    if (!guard)
        return;
    // The action runs after the sheet has closed, because two of the three open a dialog of their
    // own.
    switch (choice) {
    case Edit:
        editMessage(message);
        break;
    case ForMe:
        deleteForMe(message);
        break;
    case ForAll:
        deleteForAll(message);
        break;
    case None:
        break;
    }
}

void ChatConversationPage::editMessage(const ChatMessage &message)
{
    QPointer<ChatConversationPage> guard(this);
    const std::optional<QString> text = ChatMessageEditDialog::ask(message.body, this);
    // No value means that the dialog was cancelled, which differs from a text left unchanged: that
    // one is passed on to the store.
    if (!text || !guard)
        return;
    try {
        LocalDatabase::instance().chat().editChatMessage(message.id, *text);
        loadMessages();
        syncThenLoad();
    } catch (const std::exception &error) {
        showError(errorText(error));
    }
}

// Asks first, since this changes the message for everyone in the thread. Anything but the delete
// button leaves it untouched.
void ChatConversationPage::deleteForAll(const ChatMessage &message)
{
    OverlayDialog confirm(this);
    confirm.setObjectName(QStringLiteral("chatDeleteForAllDialog"));
    auto *title = new QLabel(QStringLiteral("ELIMINAR PARA TODOS"), confirm.panel());
    title->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 17px;"));
    auto *text = new QLabel(QStringLiteral("EL MENSAJE SERÁ REEMPLAZADO POR LA INDICACIÓN "
                                           "“MENSAJE ELIMINADO”."),
                            confirm.panel());
    text->setWordWrap(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("CANCELAR"), confirm.panel());
    cancel->setObjectName(QStringLiteral("chatConfirmCancel"));
    auto *remove = new QPushButton(QStringLiteral("ELIMINAR"), confirm.panel());
    remove->setObjectName(QStringLiteral("chatConfirmDelete"));
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    confirm.contentLayout()->addWidget(title);
    confirm.contentLayout()->addWidget(text);
    confirm.contentLayout()->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &confirm, &QDialog::reject);
    connect(remove, &QPushButton::clicked, &confirm, &QDialog::accept);
    QPointer<ChatConversationPage> guard(this);
    if (confirm.exec() != QDialog::Accepted || !guard)
        return;
    try {
        // The store can still refuse, and its message is then shown in the catch below.
        LocalDatabase::instance().chat().deleteChatMessageForAll(message.id);
        loadMessages();
        syncThenLoad();
    } catch (const std::exception &error) {
        showError(errorText(error));
    }
}

// Acts at once, without a confirmation, and only for this user's id. It starts no sync itself; the
// next tick does that anyway.
void ChatConversationPage::deleteForMe(const ChatMessage &message)
{
    try {
        LocalDatabase::instance().chat().deleteChatMessageForMe(message.id, m_user.id);
        loadMessages();
    } catch (const std::exception &error) {
        showError(errorText(error));
    }
}

void ChatConversationPage::showPicture(const QString &path)
{
    // Tested again at the click, because the file may have gone since the bubble was drawn; the
    // click then does nothing.
    if (!isAvailableHere(path))
        return;
    ChatPictureViewer viewer(path, this);
    viewer.exec();
}
