/*
 * Shows whether this node is the sync server or a client and lets the user run, link and test it,
 * with the linked laptops, the state of the sync and its history. The constructor builds all the
 * cards once; from then on refresh() reads the store again and rewrites the widgets, showing the
 * server card or the client card. An action leaves its result in m_message and m_outcome and its
 * progress in m_busy, then redraws through setBusy(), showMessage() or refreshServerStatus().
 * Actions that wait for the network are coroutines: they refuse to start while m_busy is set, and
 * after each wait they check that the page still exists before touching it.
 */
#include "screens/sync/sync_settings_page.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/node_settings_store.h"
#include "screens/organization/flow_layout.h"
#include "sync/client/sync_activity.h"
#include "sync/client/sync_client_link.h"
#include "sync/client/sync_contact.h"
#include "sync/client/sync_failure_record.h"
#include "sync/master/linked_devices.h"
#include "sync/master/persistent_server_service.h"
#include "widgets/form_dialog.h"
#include "widgets/icon_text_label.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

#include <exception>

namespace {

// The message while a link downloads. linkClient() sets it and showActivity() writes it again with
// the current step on a second line, so both must use this one text.
const QString kLinkingText = QStringLiteral("Descargando la base del servidor en la nube…");

// The node modes as the store keeps them under node_mode; setMode() compares the stored text with
// these, so they are data and not labels.
const QString kServer = QStringLiteral("SERVER");
const QString kClient = QStringLiteral("CLIENT");
const QColor kGreen{0x1B, 0x5E, 0x20};
const QColor kBlue{0x35, 0x6F, 0x9F};
const QColor kAmber{0x8A, 0x53, 0x00};
// Width in pixels from which an information line puts its label beside the value: at 519 they are
// stacked, at 520 side by side.
constexpr int kSideBySideWidth = 520;
// One width for the labels of all the lines, so that their values start in the same column when
// side by side.
constexpr int kLabelColumn = 180;
constexpr int kCardFadeMs = 180;

// what() gives plain bytes; reading them as UTF-8 keeps the accents of the Spanish messages the
// page shows.
QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The fixed size equals the pixmap's, so a layout neither stretches the label nor squeezes the
// icon.
QLabel *iconLabel(const QString &icon, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(icons::pixmap(icon, size, color));
    label->setFixedSize(size, size);
    return label;
}

QFrame *card(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("card", true);
    return frame;
}

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("title"));
    label->setWordWrap(true);
    return label;
}

QLabel *mutedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

QPushButton *actionButton(const QString &objectName, const QString &text, const QString &variant,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("variant", variant);
    return button;
}

// An icon beside a text shown in upper case.
QFrame *noteBox(const QString &objectName, const QString &icon, const QString &text,
                QWidget *parent, QLabel **iconOut = nullptr, QLabel **textOut = nullptr)
{
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    // The rule names the box by its object name because QLabel is itself a QFrame: a bare QFrame
    // selector would also paint the background and the corners on the icon and the text inside.
    box->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: #EEF4F9; border-radius: 10px; }").arg(objectName));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    auto *picture = iconLabel(icon, 20, theme::primary, box);
    layout->addWidget(picture, 0, Qt::AlignTop);
    // Upper case is applied here once. Text set later through textOut does not pass this way, so
    // refresh() writes the offline note in capitals itself.
    auto *label = new QLabel(text.toUpper(), box);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    // The out pointers are for boxes whose content changes later. They are borrowed: the box stays
    // the parent of both labels and deletes them.
    if (iconOut)
        *iconOut = picture;
    if (textOut)
        *textOut = label;
    return box;
}

// The address field's example: the form of the addresses serve-master prints
// (the master's name or fixed address, port 8443), not one to keep.
const QString kAddressExample = QStringLiteral("https://maestro.empresa.lan:8443/pilot-sync");
const QString kAddressHint =
    QStringLiteral("ESCRIBE UNA DE LAS DIRECCIONES HTTPS QUE EL SERVIDOR MAESTRO MUESTRA AL "
                   "INICIAR (SERVE-MASTER), LA QUE ESTE EQUIPO ALCANZA: SU NOMBRE EN LA RED O SU "
                   "DIRECCIÓN FIJA.");

const QString kStoppedNote = QStringLiteral("El servicio de sincronización está detenido: los "
                                            "portátiles no pueden sincronizar hasta que lo "
                                            "inicies de nuevo (INICIAR SERVIDOR).");
// Takes the place of the addresses when frontAddresses() finds none, so the line says how to get
// them instead of standing blank.
const QString kNoFront = QStringLiteral("Ninguna: inicia este maestro con serve-master "
                                        "(vekaro-serve-master), que lo pone tras HTTPS y "
                                        "muestra las direcciones de los portátiles.");

// Said on the terminal too: serve-master shows what the program prints.
void sayOnTerminal(const QString &line)
{
    // Converted to the locale's encoding, which the terminal expects. The byte array is a
    // temporary that lives to the end of the statement, long enough for fputs to read it.
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    // stdout is buffered in blocks when it goes to a pipe instead of a terminal; without the flush
    // the line could wait there long after the service started or stopped.
    std::fflush(stdout);
}

} // namespace

// --- SyncInfoLine ---

SyncInfoLine::SyncInfoLine(const QString &label, bool emphasised, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::TopToBottom, this))
    , m_label(new QLabel(label, this))
    , m_value(new QLabel(this))
{
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(2);
    m_label->setProperty("role", QStringLiteral("muted"));
    // Selectable by mouse and keyboard, so that a pairing code or an address can be copied from
    // the page.
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_value->setWordWrap(true);
    if (emphasised)
        m_value->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    else
        m_value->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_layout->addWidget(m_label);
    m_layout->addWidget(m_value, 1);
    // Stacked until the first resize event tells the real width.
    arrange(false);
}

void SyncInfoLine::setValue(const QString &value)
{
    m_value->setText(value);
}

QString SyncInfoLine::value() const
{
    return m_value->text();
}

// Chooses the arrangement from the new width in the event, so a line follows the window as it is
// widened or narrowed, with no call from the page.
void SyncInfoLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= kSideBySideWidth);
}

void SyncInfoLine::arrange(bool sideBySide)
{
    m_sideBySide = sideBySide;
    m_layout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (sideBySide) {
        // A fixed width sets the minimum and the maximum at once, which is why the stacked
        // arrangement has to lift both: otherwise the label would stay 180 pixels wide above its
        // value.
        m_label->setFixedWidth(kLabelColumn);
    } else {
        m_label->setMinimumWidth(0);
        m_label->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// --- SyncSettingsPage ---

SyncSettingsPage *openSyncSettingsPage(QWidget *parent)
{
    // Creates the page and does no more: showing it is the caller's part, and so is owning it when
    // no parent is given.
    return new SyncSettingsPage(parent);
}

// The application's page works on the process-wide store, server service and client link; the
// other constructor takes them as arguments, so a page can be built on others.
SyncSettingsPage::SyncSettingsPage(QWidget *parent)
    : SyncSettingsPage(LocalDatabase::instance(), PersistentServerService::instance(),
                       syncClient::link(), parent)
{}

// The three objects must outlive the page, since its actions and dialog callbacks use them long
// after construction. The contact and activity states are not among them: they are read from
// SyncContact::instance() and SyncActivity::instance() whatever is passed here.
SyncSettingsPage::SyncSettingsPage(LocalDatabase &db, PersistentServerService &server,
                                   SyncClientLink &client, QWidget *parent)
    : QWidget(parent)
    , m_db(db)
    , m_server(server)
    , m_client(client)
{
    setObjectName(QStringLiteral("syncSettingsPage"));
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // page colour set below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme::pageBackground);
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildHeader(outer);

    auto *scroll = new QScrollArea(this);
    // Kept so that showMessage() can scroll the result into view.
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("syncSettingsScroll"));
    // The content takes the width of the viewport, which is what lets the labels wrap and the
    // information lines change arrangement; otherwise it would keep its own preferred width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("syncSettingsContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 24);
    layout->setSpacing(14);

    // Hero.
    auto *hero = new QFrame(content);
    hero->setObjectName(QStringLiteral("hero"));
    auto *heroLayout = new QHBoxLayout(hero);
    heroLayout->setContentsMargins(0, 0, 0, 0);
    m_heroIcon = new QLabel(hero);
    m_heroIcon->setObjectName(QStringLiteral("heroIcon"));
    m_heroIcon->setFixedSize(48, 48);
    heroLayout->addWidget(m_heroIcon, 0, Qt::AlignTop);
    auto *heroText = new QVBoxLayout;
    m_heroTitle = new QLabel(hero);
    m_heroTitle->setObjectName(QStringLiteral("heroTitle"));
    m_heroTitle->setProperty("role", QStringLiteral("headline"));
    // The state's title wraps in a narrow window.
    m_heroTitle->setWordWrap(true);
    m_heroLine = mutedLabel(QString(), hero);
    m_heroLine->setObjectName(QStringLiteral("heroLine"));
    heroText->addWidget(m_heroTitle);
    heroText->addWidget(m_heroLine);
    heroLayout->addLayout(heroText, 1);
    layout->addWidget(hero);

    // The order of these calls is the order of the boxes on the page. They also create the widgets
    // that refresh() writes to without a null check, so all of them must run before the first
    // refresh(), which the end of this constructor triggers. Each box is created with the page as
    // parent, and the layout moves it under the scrolled content.
    layout->addWidget(buildStateBox());
    layout->addWidget(buildModeCard());
    layout->addWidget(buildServerCard());
    layout->addWidget(buildClientCard());
    layout->addWidget(buildMessageBox());
    layout->addWidget(buildHistoryCard());
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Opening: the address and code fields start from the store, then the
    // state of the sync service is read once.
    try {
        NodeSettingsStore node = m_db.nodeSettings();
        const QString host = node.configuredServerHost();
        // Empty until linked: the placeholder shows the form of an address.
        m_host->setText(host);
        // The fields are filled here and not in refresh(), which runs after every action and would
        // overwrite what the user is typing.
        m_code->setText(m_db.readSetting(QStringLiteral("client_pairing_code")));
    } catch (const std::exception &error) {
        showMessage(errorText(error), Outcome::Failure);
    }
    // What an exchange (automatic or not) learnt of the master shows at once.
    connect(&SyncContact::instance(), &SyncContact::changed, this, &SyncSettingsPage::refresh);
    // Also draws the page for the first time, since it ends in refresh(). An error left by the
    // block above stays visible, because a successful status read does not touch the message.
    refreshServerStatus();
}

void SyncSettingsPage::buildHeader(QVBoxLayout *layout)
{
    QHBoxLayout *barLayout = nullptr;
    QToolButton *back = nullptr;
    QFrame *bar = ui::appBar(this, &barLayout, &back);
    // The page does not close itself: it emits closeRequested and leaves the closing to whoever
    // opened it.
    connect(back, &QToolButton::clicked, this, &SyncSettingsPage::closeRequested);
    auto *title = new QLabel(QStringLiteral("SERVIDOR Y SINCRONIZACIÓN"), bar);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setProperty("role", QStringLiteral("title"));
    barLayout->addWidget(title, 1);
    layout->addWidget(bar);
}

QFrame *SyncSettingsPage::buildStateBox()
{
    m_stateBox = new QFrame(this);
    m_stateBox->setObjectName(QStringLiteral("syncStateBox"));
    auto *layout = new QHBoxLayout(m_stateBox);
    layout->setContentsMargins(14, 10, 14, 10);
    m_stateIcon = new QLabel(m_stateBox);
    m_stateIcon->setObjectName(QStringLiteral("syncStateIcon"));
    m_stateIcon->setFixedSize(22, 22);
    layout->addWidget(m_stateIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_stateTitle = new QLabel(m_stateBox);
    m_stateTitle->setObjectName(QStringLiteral("syncStateTitle"));
    m_stateTitle->setWordWrap(true);
    m_stateLastSuccess = new QLabel(m_stateBox);
    m_stateLastSuccess->setObjectName(QStringLiteral("syncStateLastSuccess"));
    m_stateFailure = new QLabel(m_stateBox);
    m_stateFailure->setObjectName(QStringLiteral("syncStateFailure"));
    m_stateAdvice = new QLabel(m_stateBox);
    m_stateAdvice->setObjectName(QStringLiteral("syncStateAdvice"));
    for (QLabel *label : {m_stateLastSuccess, m_stateFailure, m_stateAdvice}) {
        label->setWordWrap(true);
        // A QLabel guesses the format by default, so a failure reason containing markup would be
        // rendered as rich text. Plain text shows it as received.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
    }
    // The loop has already filled the column, so index 0 places the title above the three lines.
    texts->insertWidget(0, m_stateTitle);
    layout->addLayout(texts, 1);
    m_stateBox->hide();
    return m_stateBox;
}

// Fills the box on top of the page, which exists just for a client with a server address. On a
// master or an unlinked client it is hidden and its old texts stay unread. lastSeenIso is the
// stored time of the last contact, handed to SyncContact to work out the last success.
void SyncSettingsPage::refreshState(bool linkedClient, const QString &lastSeenIso)
{
    m_stateBox->setVisible(linkedClient);
    if (!linkedClient)
        return;
    const SyncContact &contact = SyncContact::instance();
    std::optional<syncfailures::FailureSpell> spell;
    try {
        // A history that cannot be read leaves spell empty: the box is still drawn from this run's
        // contact state, without the date the failure began.
        spell = syncfailures::currentSpell(m_db);
    } catch (const std::exception &) {
    }
    // The exchanges of this run say why the sync fails now; the history says
    // since when, and why when none has ended yet in this run.
    const bool failingNow = contact.state() == SyncContact::State::Failed ||
                            contact.state() == SyncContact::State::Unreachable;
    // The spell decides just while the state is Unknown. After a restart with an open spell the
    // box shows that failure at once; when an exchange has since ended well, the state is no
    // longer Unknown and a spell still found in the history is ignored.
    const bool failing =
        failingNow || (spell && contact.state() == SyncContact::State::Unknown);
    QString reason;
    SyncCertificateProblem certificate = SyncCertificateProblem::None;
    // This run's own reason wins over the recorded one. In the second branch failingNow is false,
    // so failing can be true only through the spell, which therefore has a value and may be
    // dereferenced.
    if (failingNow) {
        reason = contact.lastFailure();
        certificate = contact.certificateProblem();
    } else if (failing) {
        // The certificate's few words at the start of the text are the title.
        certificate = syncfailures::certificateProblemIn(spell->message);
        reason = syncfailures::reasonIn(spell->message);
    }

    const QString lastReached = contact.lastReachedText(lastSeenIso);
    // The order of the tests matters. A certificate problem comes first, so when the server also
    // counts as unreachable the title names the certificate, the more exact cause. The last two
    // titles need no failure: they differ in whether an exchange has ever reached the server.
    QString title;
    if (failing && certificate != SyncCertificateProblem::None)
        title = SyncContact::certificateText(certificate);
    else if (failing && contact.state() == SyncContact::State::Unreachable)
        title = QStringLiteral("SIN CONEXIÓN CON EL SERVIDOR");
    else if (failing)
        title = QStringLiteral("LA SINCRONIZACIÓN FALLA");
    else if (!lastReached.isEmpty())
        title = QStringLiteral("SINCRONIZACIÓN AL DÍA");
    else
        title = QStringLiteral("SIN INTERCAMBIOS TODAVÍA");
    m_stateTitle->setText(title);
    m_stateLastSuccess->setText(lastReached.isEmpty()
                                    ? QStringLiteral("SIN INTERCAMBIOS EXITOSOS TODAVÍA")
                                    : QStringLiteral("ÚLTIMO INTERCAMBIO EXITOSO: ") + lastReached);
    QString failureText;
    if (failing) {
        // Without a spell the line with the starting date is left out and the reason stands alone,
        // for instance when the history could not be read while this run is failing.
        failureText = spell ? QStringLiteral("FALLA DESDE: ") + prettyDate(spell->since) +
                                  QStringLiteral("\n")
                            : QString();
        failureText += QStringLiteral("MOTIVO: ") + reason;
    }
    m_stateFailure->setText(failureText);
    m_stateFailure->setVisible(failing);
    // What to do about a certificate, as the status chip and the sign-in page say it.
    const QString advice = failing ? SyncContact::certificateAdvice(certificate) : QString();
    m_stateAdvice->setText(advice);
    m_stateAdvice->setVisible(!advice.isEmpty());

    // The box has three looks: red with a warning sign while failing, green with a check once an
    // exchange has succeeded, and blue with a history icon when there has been none yet. The
    // failure test comes first, so an earlier success does not turn a failing box green.
    const QColor color = failing ? theme::error : kGreen;
    const QString background =
        failing ? QStringLiteral("#FBE9E7")
                : (lastReached.isEmpty() ? QStringLiteral("#E3EEF8") : QStringLiteral("#E3F1E4"));
    m_stateIcon->setPixmap(icons::pixmap(
        failing ? QStringLiteral("warning")
                : (lastReached.isEmpty() ? QStringLiteral("history")
                                         : QStringLiteral("check_circle")),
        22, failing || !lastReached.isEmpty() ? color : kBlue));
    m_stateBox->setProperty("failing", failing);
    m_stateBox->setStyleSheet(
        QStringLiteral("QFrame#syncStateBox { background: %1; border-radius: 12px; }"
                       "QLabel#syncStateTitle { color: %2; font-weight: 800; }"
                       "QLabel#syncStateFailure, QLabel#syncStateAdvice { font-weight: 600; }")
            .arg(background, failing ? color.name() : theme::primary.name()));
}

QFrame *SyncSettingsPage::buildModeCard()
{
    QFrame *frame = card(QStringLiteral("modeCard"), this);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(titleLabel(QStringLiteral("MODO DE ESTE DISPOSITIVO"), frame));
    layout->addWidget(mutedLabel(QStringLiteral("EL SERVIDOR PILOTO ESTÁ EN LA NUBE. TABLET, "
                                                "CELULAR Y PC DEBEN QUEDAR COMO CLIENTE."),
                                 frame));

    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    const QString segmentStyle = QStringLiteral(
        "QPushButton { border: 1px solid #9CB6CA; padding: 8px 22px; background: transparent; "
        "color: #1E2A35; border-radius: 0px; }"
        "QPushButton:checked { background: #D8E7F4; font-weight: 800; }"
        "QPushButton:disabled { color: #6D8293; }");
    m_serverSegment = new QPushButton(QStringLiteral("SERVIDOR"), frame);
    m_serverSegment->setObjectName(QStringLiteral("modeServerButton"));
    m_clientSegment = new QPushButton(QStringLiteral("CLIENTE"), frame);
    m_clientSegment->setObjectName(QStringLiteral("modeClientButton"));
    // Being exclusive, the group moves the check to the clicked segment before setMode() has
    // decided anything. That is why setMode() redraws even when it refuses or has nothing to do:
    // refresh() puts the check back on the stored mode.
    auto *group = new QButtonGroup(frame);
    group->setExclusive(true);
    for (QPushButton *segment : {m_serverSegment, m_clientSegment}) {
        segment->setCheckable(true);
        segment->setMinimumWidth(130);
        segment->setStyleSheet(segmentStyle);
        group->addButton(segment);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    layout->addLayout(segments);
    // clicked comes from the user's click and not from setChecked(), so refresh() can set the
    // segments without starting a change of mode.
    connect(m_serverSegment, &QPushButton::clicked, this, [this] { setMode(kServer); });
    connect(m_clientSegment, &QPushButton::clicked, this, [this] { setMode(kClient); });
    return frame;
}

QFrame *SyncSettingsPage::buildServerCard()
{
    m_serverCard = card(QStringLiteral("serverCard"), this);
    auto *layout = new QVBoxLayout(m_serverCard);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(titleLabel(QStringLiteral("MODO SERVIDOR"), m_serverCard), 1);
    // Left without text or icon here; refresh() writes both, with the colours, from the last
    // status read.
    m_statusChip = new IconTextLabel(QString(), QString(), theme::muted, m_serverCard, 12);
    m_statusChip->setObjectName(QStringLiteral("serverStatusChip"));
    QFont chipFont = m_statusChip->font();
    chipFont.setWeight(QFont::ExtraBold);
    m_statusChip->setFont(chipFont);
    titleRow->addWidget(m_statusChip);
    layout->addLayout(titleRow);

    layout->addWidget(mutedLabel(
        QStringLiteral("EN ANDROID, EL SERVIDOR CONTINÚA ACTIVO AUNQUE MINIMICES O CIERRES LA "
                       "INTERFAZ. LA NOTIFICACIÓN PERMANENTE CONFIRMA QUE SIGUE FUNCIONANDO."),
        m_serverCard));

    m_nodeName = new SyncInfoLine(QStringLiteral("Nombre del nodo"), false, m_serverCard);
    m_nodeName->setObjectName(QStringLiteral("infoNodeName"));
    m_port = new SyncInfoLine(QStringLiteral("Puerto"), false, m_serverCard);
    m_port->setObjectName(QStringLiteral("infoPort"));
    m_pairingCode = new SyncInfoLine(QStringLiteral("Código de enlace"), true, m_serverCard);
    m_pairingCode->setObjectName(QStringLiteral("infoPairingCode"));
    m_addresses = new SyncInfoLine(QStringLiteral("Direcciones HTTPS"), true, m_serverCard);
    m_addresses->setObjectName(QStringLiteral("infoAddresses"));
    for (SyncInfoLine *line : {m_nodeName, m_port, m_pairingCode, m_addresses})
        layout->addWidget(line);
    m_stoppedNote = noteBox(QStringLiteral("stoppedNote"), QStringLiteral("cloud_off"),
                            kStoppedNote, m_serverCard);
    layout->addWidget(m_stoppedNote);

    // The actions wrap onto more rows where the window is narrow.
    auto *buttons = new FlowLayout(nullptr, 6);
    m_toggleServer = actionButton(QStringLiteral("toggleServerButton"), QString(),
                                  QStringLiteral("filled"), m_serverCard);
    m_newCode = actionButton(QStringLiteral("newCodeButton"), QStringLiteral("NUEVO CÓDIGO"),
                             QStringLiteral("outlined"), m_serverCard);
    m_refreshIp = actionButton(QStringLiteral("refreshIpButton"), QStringLiteral("ACTUALIZAR IP"),
                               QStringLiteral("outlined"), m_serverCard);
    buttons->addWidget(m_toggleServer);
    buttons->addWidget(m_newCode);
    buttons->addWidget(m_refreshIp);
    layout->addLayout(buttons);
    connect(m_toggleServer, &QPushButton::clicked, this, [this] { toggleServer(); });
    connect(m_newCode, &QPushButton::clicked, this, [this] { regenerateCode(); });
    // Asks the service for its state again; the refresh() that follows also rewrites the port and
    // the addresses.
    connect(m_refreshIp, &QPushButton::clicked, this, [this] {
        if (m_busy)
            return;
        refreshServerStatus();
    });

    m_autoStart = new QCheckBox(QStringLiteral("INICIAR SERVIDOR AL ABRIR VEKARO"), m_serverCard);
    m_autoStart->setObjectName(QStringLiteral("autoStartSwitch"));
    m_autoStart->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(m_autoStart);
    layout->addWidget(mutedLabel(QStringLiteral("RECOMENDADO MIENTRAS ESTA TABLET SEA EL "
                                                "SERVIDOR MAESTRO TEMPORAL."),
                                 m_serverCard));
    // Connected to clicked and not to toggled, so that refresh() setting the box from the store
    // does not write the value back.
    connect(m_autoStart, &QCheckBox::clicked, this, [this](bool checked) {
        try {
            m_db.nodeSettings().setServerAutoStart(checked);
        } catch (const std::exception &error) {
            showMessage(errorText(error), Outcome::Failure);
        }
        // Reads the setting back, so the box shows what the store holds and not just what was
        // clicked.
        refresh();
    });

    // The laptops linked by a key of their own.
    layout->addWidget(titleLabel(QStringLiteral("EQUIPOS VINCULADOS"), m_serverCard));
    m_devicesEmpty = mutedLabel(QStringLiteral("NINGÚN EQUIPO SE HA VINCULADO CON LLAVE PROPIA."),
                                m_serverCard);
    m_devicesEmpty->setObjectName(QStringLiteral("devicesEmpty"));
    layout->addWidget(m_devicesEmpty);
    // The rows have a layout of their own so that refreshDevices() can empty it without touching
    // the rest of the card. m_devicesEmpty stays outside it, since its parent widget is used as
    // the parent of new rows.
    m_deviceRows = new QVBoxLayout;
    m_deviceRows->setSpacing(6);
    layout->addLayout(m_deviceRows);

    layout->addWidget(noteBox(
        QStringLiteral("wifiNote"), QStringLiteral("wifi"),
        QStringLiteral("TABLET, CELULAR Y PC DEBEN ESTAR EN LA MISMA RED WI\u2011FI. PUEDES "
                       "CAMBIAR DE APLICACIÓN O QUITAR VEKARO DE RECIENTES Y EL SERVICIO "
                       "INTENTARÁ MANTENERSE ACTIVO. FORZAR DETENCIÓN DESDE AJUSTES O REINICIAR "
                       "LA TABLET SÍ DETIENE EL SERVIDOR."),
        m_serverCard));
    return m_serverCard;
}

QFrame *SyncSettingsPage::buildClientCard()
{
    m_clientCard = card(QStringLiteral("clientCard"), this);
    auto *layout = new QVBoxLayout(m_clientCard);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addWidget(titleLabel(QStringLiteral("CONECTAR CON LA NUBE"), m_clientCard));
    layout->addWidget(mutedLabel(QStringLiteral("UTILIZA LA DIRECCIÓN HTTPS DEL PILOTO Y EL "
                                                "CÓDIGO DE ENLACE DEL SERVIDOR."),
                                 m_clientCard));
    auto *heading = new QLabel(
        QStringLiteral("VINCULA ESTE DISPOSITIVO CON EL CÓDIGO DEL SERVIDOR PILOTO"), m_clientCard);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(heading);

    auto *hostLabel = new QLabel(QStringLiteral("DIRECCIÓN HTTPS DEL SERVIDOR"), m_clientCard);
    hostLabel->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(hostLabel);
    m_host = new QLineEdit(m_clientCard);
    m_host->setObjectName(QStringLiteral("hostField"));
    m_host->setPlaceholderText(QStringLiteral("EJ. ") + kAddressExample);
    // Hints for on-screen keyboards: URL characters and no automatic capital at the start. They do
    // not validate what is typed.
    m_host->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    hostLabel->setBuddy(m_host);
    layout->addWidget(m_host);
    QLabel *hostHint = mutedLabel(kAddressHint, m_clientCard);
    hostHint->setObjectName(QStringLiteral("hostHint"));
    layout->addWidget(hostHint);

    auto *codeLabel = new QLabel(QStringLiteral("CÓDIGO DE ENLACE"), m_clientCard);
    codeLabel->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(codeLabel);
    m_code = new QLineEdit(m_clientCard);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setEchoMode(QLineEdit::Password);
    // Sets the masking character to the bullet, U+2022 (8226 in decimal), instead of the one the
    // platform's style would choose.
    m_code->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    m_code->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    codeLabel->setBuddy(m_code);
    layout->addWidget(m_code);

    auto *buttons = new QGridLayout;
    m_test = actionButton(QStringLiteral("testConnectionButton"), QStringLiteral("PROBAR CONEXIÓN"),
                          QStringLiteral("outlined"), m_clientCard);
    m_saveCode =
        actionButton(QStringLiteral("saveCodeButton"), QStringLiteral("GUARDAR NUEVO CÓDIGO"),
                     QStringLiteral("outlined"), m_clientCard);
    m_link = actionButton(QStringLiteral("linkButton"), QStringLiteral("VINCULAR Y DESCARGAR"),
                          QStringLiteral("filled"), m_clientCard);
    m_syncNow = actionButton(QStringLiteral("syncNowButton"), QStringLiteral("SINCRONIZAR AHORA"),
                             QStringLiteral("filled"), m_clientCard);
    buttons->addWidget(m_test, 0, 0);
    buttons->addWidget(m_saveCode, 0, 1);
    buttons->addWidget(m_link, 1, 0);
    buttons->addWidget(m_syncNow, 1, 1);
    layout->addLayout(buttons);
    // These handlers drop the task that the coroutine returns. A QCoro task starts at once and
    // runs to its end without an owner, so nothing is cancelled by it, and each coroutine has to
    // show its own errors.
    connect(m_test, &QPushButton::clicked, this, [this] { testClient(); });
    connect(m_saveCode, &QPushButton::clicked, this, [this] { updatePilotCode(); });
    connect(m_link, &QPushButton::clicked, this, [this] { linkClient(); });
    connect(m_syncNow, &QPushButton::clicked, this, [this] { syncNow(); });

    m_lastSync = new QLabel(m_clientCard);
    m_lastSync->setObjectName(QStringLiteral("lastSyncLabel"));
    m_lastSync->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(m_lastSync);
    // What the sync is doing, while it lasts more than a moment.
    m_activity = new QLabel(m_clientCard);
    m_activity->setObjectName(QStringLiteral("syncActivityLabel"));
    m_activity->setTextFormat(Qt::PlainText);
    m_activity->setWordWrap(true);
    m_activity->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(theme::primary.name()));
    // Hidden until showActivity() has a step to show; it is connected to the activity's changes
    // just below.
    m_activity->hide();
    layout->addWidget(m_activity);
    connect(&SyncActivity::instance(), &SyncActivity::changed, this,
            &SyncSettingsPage::showActivity);

    // Built empty: refresh() writes the icon and the text through the two pointers, as both depend
    // on whether the first download has been completed.
    layout->addWidget(noteBox(QStringLiteral("offlineNote"), QStringLiteral("info"), QString(),
                              m_clientCard, &m_offlineIcon, &m_offlineNote));
    layout->addWidget(noteBox(
        QStringLiteral("pilotNote"), QStringLiteral("shield"),
        QStringLiteral("PILOTO DE PRUEBA: USA EL CÓDIGO DE ENLACE DEL VPS EN CADA DISPOSITIVO. "
                       "TODAVÍA DEBEMOS VALIDAR LA SINCRONIZACIÓN ENTRE EQUIPOS."),
        m_clientCard));
    return m_clientCard;
}

QFrame *SyncSettingsPage::buildMessageBox()
{
    m_messageBox = new QFrame(this);
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    auto *layout = new QHBoxLayout(m_messageBox);
    layout->setContentsMargins(14, 10, 14, 10);
    m_messageIcon = new QLabel(m_messageBox);
    m_messageIcon->setObjectName(QStringLiteral("messageIcon"));
    m_messageIcon->setFixedSize(22, 22);
    layout->addWidget(m_messageIcon, 0, Qt::AlignTop);
    m_messageText = new QLabel(m_messageBox);
    m_messageText->setObjectName(QStringLiteral("messageText"));
    m_messageText->setWordWrap(true);
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_messageText, 1);
    // Visible only while m_message holds a text, which refresh() decides.
    m_messageBox->hide();
    return m_messageBox;
}

QFrame *SyncSettingsPage::buildHistoryCard()
{
    QFrame *frame = card(QStringLiteral("historyCard"), this);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(titleLabel(QStringLiteral("HISTORIAL DE CONEXIÓN"), frame));
    m_historyEmpty = mutedLabel(QStringLiteral("TODAVÍA NO HAY EVENTOS DE SINCRONIZACIÓN."), frame);
    m_historyEmpty->setObjectName(QStringLiteral("historyEmpty"));
    layout->addWidget(m_historyEmpty);
    m_historyRows = new QVBoxLayout;
    m_historyRows->setSpacing(6);
    layout->addLayout(m_historyRows);
    return frame;
}

// --- Rebuild ---

void SyncSettingsPage::refresh()
{
    // These values stand in for whatever the store fails to give. The reads follow one another in
    // a single try, so an exception keeps what was read before it and leaves the rest as set here;
    // if the first one fails, the page is drawn as an unlinked client with port 0.
    bool master = false;
    bool offlineReady = false;
    QString nodeName;
    QString pairingCode;
    int port = 0;
    bool autoStart = true;
    QString lastSync;
    QString lastSeen;
    bool linked = false;
    try {
        NodeSettingsStore node = m_db.nodeSettings();
        master = node.isServerNode();
        offlineReady = node.offlineReady();
        nodeName = node.deviceName();
        pairingCode = node.pairingCode();
        port = node.serverPort();
        autoStart = node.serverAutoStart();
        lastSync = node.lastSyncAt();
        lastSeen = node.lastServerSeenAt();
        // An address of blanks counts as not linked, which keeps the state box hidden.
        linked = !node.configuredServerHost().trimmed().isEmpty();
    } catch (const std::exception &error) {
        // The members are set directly because showMessage() calls refresh(): a store that keeps
        // failing would make the two call each other without end. The message box further down
        // shows this text in the same pass.
        m_message = errorText(error);
        m_outcome = Outcome::Failure;
    }

    m_heroIcon->setPixmap(icons::pixmap(master ? QStringLiteral("dns") : QStringLiteral("devices"),
                                        48, theme::primary));
    m_heroTitle->setText(master ? QStringLiteral("TABLETA SERVIDOR")
                                : QStringLiteral("DISPOSITIVO CLIENTE"));
    m_heroLine->setText(
        master ? QStringLiteral("Esta base SQLite es la fuente maestra temporal de Vekaro.")
               : QStringLiteral(
                     "Este equipo sincroniza por internet con el servidor piloto en la nube."));

    // In an exclusive group Qt ignores unchecking the checked button, so it is the call with true
    // that moves the check. With both calls made, either mode comes out right whichever segment
    // was checked before.
    m_serverSegment->setChecked(master);
    m_clientSegment->setChecked(!master);
    m_serverSegment->setEnabled(!m_busy);
    m_clientSegment->setEnabled(!m_busy);

    m_serverCard->setVisible(master);
    m_clientCard->setVisible(!master);
    // The fade is for a change of mode on an open page. At the first refresh m_shownMaster is
    // empty, so the card simply appears, and later refreshes in the same mode do not fade it
    // again.
    if (m_shownMaster && *m_shownMaster != master)
        fadeIn(master ? m_serverCard : m_clientCard);
    m_shownMaster = master;
    refreshState(!master && linked, lastSeen);

    // Server card.
    const bool running = m_serverStatus && m_serverStatus->running;
    // running comes from the status last stored by refreshServerStatus(), not from a new question
    // to the service. Code that starts or stops the service must call that method, or the chip and
    // the button keep the former state.
    m_statusChip->setText(running ? QStringLiteral("ACTIVO") : QStringLiteral("DETENIDO"));
    // A filled green dot while running, a hollow red one otherwise.
    m_statusChip->setIcon(running ? QStringLiteral("circle")
                                  : QStringLiteral("radio_button_unchecked"),
                          running ? QColor(0x2E, 0x7D, 0x32) : theme::error);
    m_statusChip->setProperty("running", running);
    // The running text is a darker green than the dot: it must read on the
    // chip's pale green at 4.5:1.
    m_statusChip->setChipColors(running ? QColor(0xE3, 0xF1, 0xE4) : QColor(0xFB, 0xE9, 0xE7),
                                running ? QColor(0x1B, 0x5E, 0x20) : theme::error);
    m_nodeName->setValue(nodeName);
    // The port the service listens on, or the one its next start binds.
    try {
        // port already holds the stored setting. While the service runs its real port replaces it;
        // while stopped, a port given for the next start does. With 9000 stored and 9100 given, a
        // stopped service shows 9100; if 0 is given, which names no port, 9000 stays. A failure in
        // these calls also leaves the stored one.
        if (m_server.isRunning())
            port = m_server.port();
        else if (const std::optional<quint16> given = m_server.listenPort(); given && *given > 0)
            port = *given;
    } catch (const std::exception &) {
    }
    m_port->setValue(QString::number(port));
    m_pairingCode->setValue(pairingCode);
    const QStringList addresses = frontAddresses();
    m_addresses->setValue(addresses.isEmpty() ? kNoFront : addresses.join(QStringLiteral("  ·  ")));
    // Needs a status that has been read: before that, running is false just because nothing is
    // known, and the note would announce a stop that nobody has seen.
    m_stoppedNote->setVisible(master && m_serverStatus && !running);
    m_toggleServer->setText(running ? QStringLiteral("DETENER SERVIDOR")
                                    : QStringLiteral("INICIAR SERVIDOR"));
    m_toggleServer->setProperty("variant",
                                running ? QStringLiteral("danger") : QStringLiteral("filled"));
    // Qt does not apply a style sheet again when a dynamic property changes, so without this the
    // button would keep the colours of its former variant.
    theme::repolish(m_toggleServer);
    m_autoStart->setChecked(autoStart);
    // The casts give the list one element type; from pointers to different classes the compiler
    // could not deduce it.
    for (QWidget *control :
         {static_cast<QWidget *>(m_toggleServer), static_cast<QWidget *>(m_newCode),
          static_cast<QWidget *>(m_refreshIp), static_cast<QWidget *>(m_autoStart)})
        control->setEnabled(!m_busy);

    // Client card.
    m_saveCode->setVisible(offlineReady);
    for (QPushButton *button : {m_test, m_saveCode, m_link, m_syncNow})
        button->setEnabled(!m_busy);
    m_lastSync->setVisible(!lastSync.isEmpty());
    m_lastSync->setText(QStringLiteral("ÚLTIMA SINCRONIZACIÓN: ") + prettyDate(lastSync));
    m_offlineIcon->setPixmap(icons::pixmap(
        offlineReady ? QStringLiteral("offline_pin") : QStringLiteral("link"), 20, theme::primary));
    m_offlineNote->setText(
        offlineReady ? QStringLiteral("MODO SIN CONEXIÓN HABILITADO. LOS CAMBIOS PENDIENTES SE "
                                      "ENVIARÁN AL RECUPERAR INTERNET.")
                     : QStringLiteral("PARA HABILITAR EL MODO SIN CONEXIÓN, COMPLETA “VINCULAR Y "
                                      "DESCARGAR” MIENTRAS TENGAS INTERNET."));
    m_offlineNote->setProperty("offlineReady", offlineReady);

    // Message box.
    m_messageBox->setVisible(m_message.has_value());
    if (m_message) {
        m_messageText->setText(*m_message);
        // The look of a neutral message, blue with a history icon; the tests below replace it for
        // the other three outcomes.
        QString icon = QStringLiteral("history");
        QColor color = kBlue;
        QString background = QStringLiteral("#E3EEF8");
        if (m_outcome == Outcome::Success) {
            icon = QStringLiteral("check_circle");
            color = kGreen;
            background = QStringLiteral("#E3F1E4");
        } else if (m_outcome == Outcome::Failure) {
            icon = QStringLiteral("warning");
            color = theme::error;
            background = QStringLiteral("#FBE9E7");
        } else if (m_outcome == Outcome::Warning) {
            icon = QStringLiteral("warning");
            color = kAmber;
            background = QStringLiteral("#FFF3E0");
        }
        m_messageIcon->setPixmap(icons::pixmap(icon, 22, color));
        m_messageBox->setStyleSheet(
            QStringLiteral("QFrame#messageBox { background: %1; border-radius: 12px; }"
                           "QLabel#messageText { color: %2; font-weight: 700; }")
                .arg(background, color.name()));
        m_messageBox->setProperty("outcome", m_outcome == Outcome::Success   ? "success"
                                             : m_outcome == Outcome::Failure ? "failure"
                                             : m_outcome == Outcome::Warning ? "warning"
                                                                             : "neutral");
    }

    // The devices are listed in the server card, hidden on a client, so a client skips the query.
    if (master)
        refreshDevices();
    refreshHistory();
}

void SyncSettingsPage::refreshDevices()
{
    // takeAt() removes an entry from the layout and hands it over without deleting the widget in
    // it. Both have to go: the widget would otherwise stay on the card, and the item would leak.
    while (QLayoutItem *item = m_deviceRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<linkeddevices::Device> devices;
    bool superAdmin = false;
    try {
        devices = linkeddevices::linked(m_db.db());
        // Decides just whether the buttons are drawn. revokeDevice() checks the role again on its
        // own when the dialog is accepted.
        superAdmin = m_db.currentUser() &&
                     m_db.currentUser()->role == QLatin1String("SUPER_ADMIN");
    } catch (const std::exception &) {
    }
    m_devicesEmpty->setVisible(devices.isEmpty());
    QWidget *parent = m_devicesEmpty->parentWidget();
    for (const linkeddevices::Device &device : devices) {
        auto *line = new QFrame(parent);
        line->setObjectName(QStringLiteral("linkedDeviceRow"));
        line->setProperty("deviceId", device.id);
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 4, 0, 4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *name = new QLabel(device.name, line);
        name->setObjectName(QStringLiteral("linkedDeviceName"));
        // The name is data from the store, so it is shown literally and not interpreted as rich
        // text.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("font-weight: 700;"));
        auto *dates = new QLabel(
            QStringLiteral("VINCULADO: %1 · ÚLTIMO INTERCAMBIO: %2")
                .arg(prettyDate(device.linkedAt),
                     device.lastExchangeAt.isEmpty() ? QStringLiteral("NINGUNO")
                                                     : prettyDate(device.lastExchangeAt)),
            line);
        dates->setObjectName(QStringLiteral("linkedDeviceDates"));
        dates->setProperty("role", QStringLiteral("muted"));
        dates->setWordWrap(true);
        texts->addWidget(name);
        texts->addWidget(dates);
        lineLayout->addLayout(texts, 1);
        if (superAdmin) {
            QPushButton *revoke = actionButton(QStringLiteral("revokeDeviceButton"),
                                               QStringLiteral("RETIRAR"),
                                               QStringLiteral("outlined"), line);
            revoke->setEnabled(!m_busy);
            // Copied because the click comes long after this loop: device refers to an element of
            // a list that ends with this method.
            const qint64 id = device.id;
            const QString deviceName = device.name;
            connect(revoke, &QPushButton::clicked, this,
                    [this, id, deviceName] { revokeDevice(id, deviceName); });
            lineLayout->addWidget(revoke, 0, Qt::AlignVCenter);
        }
        m_deviceRows->addWidget(line);
    }
}

// Asks first, then revokes in the dialog's callback. The name is used for the texts; the id alone
// decides what is revoked.
void SyncSettingsPage::revokeDevice(qint64 id, const QString &name)
{
    if (m_busy)
        return;
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("RETIRAR EQUIPO"),
        QStringLiteral("¿RETIRAR %1? SE RETIRAN SU LLAVE Y LAS QUE SE VINCULARON CON ELLA: SU "
                       "PRÓXIMA SOLICITUD SERÁ RECHAZADA, NO SE GUARDARÁ NADA DE ÉL Y ESAS LLAVES "
                       "YA NO SIRVEN PARA VINCULAR DE NUEVO.")
            .arg(name),
        QStringLiteral("RETIRAR"), true, QStringLiteral("revokeDeviceDialog"));
    // The page may be closed before the dialog answers. QPointer turns null when the page is
    // destroyed, so the callback can tell and return.
    QPointer<SyncSettingsPage> self(this);
    openDialog(dialog, [self, id, name](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        int keys = 0;
        try {
            // Checked at the moment of acting, not when the button was drawn: the user may have
            // changed while the dialog was open. The exception goes to the catch below, which
            // shows it like any other failure.
            const std::optional<AppUser> &user = self->m_db.currentUser();
            if (!user || user->role != QLatin1String("SUPER_ADMIN"))
                throw RuleError(
                    QStringLiteral("SOLO EL SUPER ADMINISTRADOR PUEDE RETIRAR EQUIPOS."));
            keys = linkeddevices::revoke(self->m_db.db(), id);
            // A count of 0 means there was nothing left to revoke, for instance because the device
            // was removed meanwhile. It is reported as a failure, and the offer of a new code is
            // skipped.
            if (keys == 0)
                throw RuleError(QStringLiteral("EL EQUIPO YA NO ESTÁ VINCULADO."));
        } catch (const std::exception &error) {
            self->showMessage(errorText(error), Outcome::Failure);
            return;
        }
        // The count includes the device's own key, so the keys linked through it are one fewer: 3
        // revoked keys give "CON 2 LLAVES", and 1 gives the short sentence.
        const QString done =
            keys == 1 ? QStringLiteral("EQUIPO RETIRADO: %1.").arg(name)
                      : QStringLiteral("EQUIPO RETIRADO: %1, CON %2 LLAVES VINCULADAS CON ELLA.")
                            .arg(name)
                            .arg(keys - 1);
        // Shown before the next question, so the result is already on the page, and the row gone
        // from the list, whatever is answered there.
        self->showMessage(done, Outcome::Success);
        self->offerNewCode(done);
    });
}

// done is the sentence just shown on the page, repeated to open the question. Accepting leads to
// regenerateCode(), whose message then replaces it in the box; refusing leaves the code as it is.
void SyncSettingsPage::offerNewCode(const QString &done)
{
    // The code still links laptops of its own: whoever holds it (the thief of
    // the laptop's disk among them) could link again until it changes.
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("EQUIPO RETIRADO"),
        done + QStringLiteral(" QUIEN CONOZCA EL CÓDIGO DE ENLACE ACTUAL AÚN PUEDE VINCULAR "
                              "EQUIPOS, Y LOS EQUIPOS DE VERSIONES ANTERIORES SINCRONIZAN CON ÉL. "
                              "¿GENERAR UN NUEVO CÓDIGO AHORA? DESPUÉS ENTRÉGALO SOLO A LOS "
                              "EQUIPOS QUE SIGUEN."),
        QStringLiteral("NUEVO CÓDIGO"), true, QStringLiteral("newCodeAfterRevokeDialog"));
    QPointer<SyncSettingsPage> self(this);
    openDialog(dialog, [self](int result) {
        if (self && result == QDialog::Accepted)
            self->regenerateCode();
    });
}

// Runs at each change of SyncActivity, and linkClient() calls it once directly. A step goes to one
// of two places: under the linking message during a link, or to the label of the client card
// during any other exchange.
void SyncSettingsPage::showActivity()
{
    const SyncActivity &activity = SyncActivity::instance();
    const QString step = activity.busy() ? activity.current().text() : QString();
    // A link shows its stage and counts in its own message at once.
    if (m_linking && !step.isEmpty() && m_message) {
        // The label is written directly, since refresh() would read the store and rebuild the
        // history at every step. m_message is kept equal to it, so a refresh() in between shows
        // the same text.
        m_message = kLinkingText + QStringLiteral("\n") + step;
        m_messageText->setText(*m_message);
    }
    // Off during a link, so the same step does not appear twice. Otherwise activity.shown()
    // decides, which keeps short exchanges from making the label flash.
    const bool shown = !m_linking && activity.shown() && !step.isEmpty();
    m_activity->setText(shown ? QStringLiteral("SINCRONIZANDO · ") + step : QString());
    m_activity->setVisible(shown);
}

void SyncSettingsPage::refreshHistory()
{
    // The rows are rebuilt from nothing at every refresh(), so no row has to be matched with the
    // entry it showed before.
    while (QLayoutItem *item = m_historyRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QList<Row> rows;
    try {
        rows = m_db.nodeSettings().getSyncHistory();
    } catch (const std::exception &) {
    }
    m_historyEmpty->setVisible(rows.isEmpty());
    QWidget *parent = m_historyEmpty->parentWidget();
    for (const Row &row : rows) {
        const QString status = row.text(QStringLiteral("status"));
        // STARTED counts as good along with OK, since an exchange that has begun has not failed.
        // Any other status gets the red mark.
        const bool good = status == QLatin1String("OK") || status == QLatin1String("STARTED");
        auto *line = new QFrame(parent);
        line->setObjectName(QStringLiteral("historyRow"));
        line->setProperty("good", good);
        auto *lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 4, 0, 4);
        auto *mark = new QLabel(line);
        mark->setObjectName(QStringLiteral("historyMark"));
        mark->setFixedSize(32, 32);
        mark->setAlignment(Qt::AlignCenter);
        mark->setPixmap(icons::pixmap(
            good ? QStringLiteral("check_circle") : QStringLiteral("info"), 20, Qt::white));
        mark->setStyleSheet(QStringLiteral("background: %1; border-radius: 16px;")
                                .arg(good ? kGreen.name() : theme::error.name()));
        lineLayout->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *title = new QLabel(directionLabel(row.text(QStringLiteral("direction"))) +
                                     QStringLiteral(" · ") + row.text(QStringLiteral("peer")),
                                 line);
        title->setObjectName(QStringLiteral("historyTitle"));
        title->setStyleSheet(QStringLiteral("font-weight: 700;"));
        auto *subtitle = new QLabel((row.text(QStringLiteral("message")) + QLatin1Char('\n') +
                                     prettyDate(row.text(QStringLiteral("created_at"))))
                                        .toUpper(),
                                    line);
        subtitle->setObjectName(QStringLiteral("historySubtitle"));
        subtitle->setProperty("role", QStringLiteral("muted"));
        subtitle->setWordWrap(true);
        // Room for three lines of text and 2 pixels more: with a line spacing of 16 that is 16 * 3
        // + 2 = 50 pixels. A longer message is cut, so one entry cannot fill the card.
        subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 3 + 2);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        lineLayout->addLayout(texts, 1);
        m_historyRows->addWidget(line);
    }
}

// Runs after the card has been made visible and changes nothing but its opacity. The card owns the
// effect and is the animation's parent, so closing the page halfway leaves nothing behind.
void SyncSettingsPage::fadeIn(QWidget *card)
{
    auto *effect = new QGraphicsOpacityEffect(card);
    // Transparent before the animation starts, so the card is not painted opaque for an instant
    // first.
    effect->setOpacity(0.0);
    card->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", card);
    animation->setDuration(kCardFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect goes once the card is opaque again, so it draws plainly.
    connect(animation, &QPropertyAnimation::finished, card,
            [card] { card->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QString SyncSettingsPage::prettyDate(const QString &iso)
{
    return SyncContact::localTimeText(iso);
}

QStringList SyncSettingsPage::frontAddresses()
{
    // Addresses are separated by spaces. Skipping empty parts matters when the variable is unset:
    // splitting an empty text would otherwise give one empty entry, and refresh() would show a
    // blank line instead of kNoFront. Two addresses with a double space between them still give
    // two entries.
    return qEnvironmentVariable("VEKARO_FRONT_ADDRESSES")
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString SyncSettingsPage::directionLabel(const QString &direction)
{
    if (direction == QLatin1String("SERVER"))
        return QStringLiteral("SERVIDOR");
    if (direction == QLatin1String("DOWNLOAD"))
        return QStringLiteral("DESCARGA");
    if (direction == QLatin1String("UPLOAD"))
        return QStringLiteral("CARGA");
    if (direction == QLatin1String("BIDIRECTIONAL"))
        return QStringLiteral("BIDIRECCIONAL");
    // A direction with no label here is shown as stored, in capitals, rather than hidden.
    return direction.toUpper();
}

// --- State ---

void SyncSettingsPage::setBusy(bool busy)
{
    // The flag is this page's alone: it keeps its actions from overlapping and knows nothing of
    // exchanges started elsewhere. refresh() turns it into enabled or disabled buttons. The
    // address and code fields stay editable, so an action that waits must work on copies of their
    // texts.
    m_busy = busy;
    refresh();
}

void SyncSettingsPage::showMessage(const QString &text, Outcome outcome)
{
    // Does not touch m_busy. A coroutine that ends through here must clear the flag first, or this
    // refresh() would draw the buttons disabled and they would stay so.
    m_message = text;
    m_outcome = outcome;
    refresh();
    // The result in view, below a card taller than the window too; once the
    // layout has placed the box.
    QTimer::singleShot(0, this, [this] {
        // The timer fires after control has returned to the event loop; by then the message may
        // have been cleared or the page hidden, and there is nothing to scroll to.
        if (m_messageBox->isVisible())
            m_scroll->ensureWidgetVisible(m_messageBox, 0, 16);
    });
}

void SyncSettingsPage::clearMessage()
{
    // Does not redraw: its callers go on to setBusy(true), whose refresh() hides the box.
    m_message.reset();
    m_outcome = Outcome::Neutral;
}

// --- Actions ---

void SyncSettingsPage::refreshServerStatus()
{
    // If the status cannot be read, the one read before is kept and the error goes to the message
    // box. refresh() runs in both cases.
    try {
        m_serverStatus = m_server.status();
    } catch (const std::exception &error) {
        m_message = errorText(error);
        m_outcome = Outcome::Failure;
    }
    refresh();
}

// There is no co_await in it, so it runs to its end within the click and the reference to mode
// stays valid. If a wait were added, a mode passed as a temporary would be gone after it; the
// segments pass file constants.
QCoro::Task<> SyncSettingsPage::setMode(const QString &mode)
{
    if (m_busy) {
        // The click has already moved the check to the other segment; this puts it back.
        refresh();
        co_return;
    }
    QString current;
    try {
        current = m_db.readSetting(QStringLiteral("node_mode"));
    } catch (const std::exception &error) {
        showMessage(errorText(error), Outcome::Failure);
        co_return;
    }
    // A setting that was never written reads as CLIENT, so choosing CLIENT then changes nothing
    // and choosing SERVER is refused below like on any client.
    if (current.isNull())
        current = kClient;
    if (mode == current) {
        refresh();
        co_return;
    }
    // From here the page turns a server into a client but not the reverse. The message also
    // redraws, which returns the check to CLIENTE.
    if (mode == kServer) {
        showMessage(
            QStringLiteral(
                "En este piloto el servidor está en la nube. Deja este equipo como CLIENTE."),
            Outcome::Failure);
        co_return;
    }
    clearMessage();
    setBusy(true);
    try {
        // Stopped before the mode is stored: if stop() throws, the node keeps its former mode
        // instead of becoming a client with the service still running.
        m_server.stop();
        m_db.nodeSettings().setNodeMode(kClient);
        refreshServerStatus();
        // Set after the status read, which may leave an error of its own in the same members.
        // setBusy(false) at the end draws it.
        m_message = QStringLiteral("Este dispositivo quedó como cliente.");
        m_outcome = Outcome::Success;
    } catch (const std::exception &error) {
        m_message = errorText(error);
        m_outcome = Outcome::Failure;
    }
    setBusy(false);
}

QCoro::Task<> SyncSettingsPage::toggleServer()
{
    if (m_busy)
        co_return;
    // Asks the service itself and not the stored status, which may be out of date. Stopping cuts
    // the laptops off, so it goes through a dialog; starting does not.
    if (m_server.isRunning()) {
        confirmStopServer();
        co_return;
    }
    clearMessage();
    setBusy(true);
    try {
        m_db.nodeSettings().setNodeMode(kServer);
        m_server.start();
        m_message = QStringLiteral("Servidor persistente iniciado.");
        // The port is asked after start(), so the line on the terminal gives the one the running
        // service reports.
        sayOnTerminal(QStringLiteral("Servicio de sincronización iniciado desde la página "
                                     "SERVIDOR Y SINCRONIZACIÓN, en el puerto %1.")
                          .arg(m_server.port()));
        m_outcome = Outcome::Success;
        // Comes after the message, unlike in setMode(): if the status cannot be read, that error
        // takes the place of the success.
        refreshServerStatus();
    } catch (const std::exception &error) {
        m_message = QStringLiteral("No fue posible iniciar el servidor: ") + errorText(error);
        m_outcome = Outcome::Failure;
        refreshServerStatus();
    }
    setBusy(false);
}

void SyncSettingsPage::confirmStopServer()
{
    auto *dialog = new ConfirmDialog(
        this, QStringLiteral("DETENER SERVIDOR"),
        QStringLiteral("¿DETENER EL SERVICIO DE SINCRONIZACIÓN? LOS PORTÁTILES NO PODRÁN "
                       "SINCRONIZAR HASTA QUE LO INICIES DE NUEVO."),
        QStringLiteral("DETENER"), true, QStringLiteral("stopServerDialog"));
    QPointer<SyncSettingsPage> self(this);
    openDialog(dialog, [self](int result) {
        // All of it is checked again because time has passed since the question: the page may be
        // gone, another action may be running, or the service may have stopped by itself.
        if (self && result == QDialog::Accepted && !self->m_busy && self->m_server.isRunning())
            self->stopServer();
    });
}

void SyncSettingsPage::stopServer()
{
    clearMessage();
    setBusy(true);
    try {
        m_server.stop();
        m_message = QStringLiteral("Servidor detenido. Los portátiles no pueden sincronizar "
                                   "hasta que lo inicies de nuevo.");
        // The stop succeeded, but it is shown in amber and not green, since the laptops cannot
        // sync until the next start.
        m_outcome = Outcome::Warning;
        sayOnTerminal(QStringLiteral("El servicio de sincronización se detuvo desde la página "
                                     "SERVIDOR Y SINCRONIZACIÓN: los portátiles no pueden "
                                     "sincronizar hasta que se inicie de nuevo (INICIAR "
                                     "SERVIDOR)."));
    } catch (const std::exception &error) {
        m_message = QStringLiteral("No fue posible detener el servidor: ") + errorText(error);
        m_outcome = Outcome::Failure;
    }
    // Runs after a success and after a failure, so the chip and the button show what the service
    // reports and not what was asked of it.
    refreshServerStatus();
    setBusy(false);
}

void SyncSettingsPage::regenerateCode()
{
    // Needed even though the button is disabled while busy: offerNewCode() calls this from a
    // dialog, which may be accepted during another action.
    if (m_busy)
        return;
    try {
        const QString code = m_db.nodeSettings().regeneratePairingCode();
        // The redraw inside showMessage() also reads the code again, so the server card shows the
        // same one as the message.
        showMessage(QStringLiteral("Nuevo código de enlace: ") + code, Outcome::Success);
    } catch (const std::exception &error) {
        showMessage(errorText(error), Outcome::Failure);
    }
}

QCoro::Task<> SyncSettingsPage::testClient()
{
    if (m_busy)
        co_return;
    clearMessage();
    setBusy(true);
    // During the wait the user can close the page. The coroutine goes on regardless, and this
    // pointer is how it finds out.
    QPointer<SyncSettingsPage> self(this);
    // Temporaries of a co_await expression live in the coroutine's frame until the expression
    // ends, so the two texts remain valid during the wait. The test stores nothing here.
    const SyncResult result = co_await m_client.testConnection(m_host->text(), m_code->text(),
                                                               SyncClientLink::kDefaultTestTimeout);
    if (!self)
        co_return;
    // Set directly instead of through setBusy(false), because showMessage() redraws anyway and one
    // refresh() is enough.
    m_busy = false;
    showMessage(result.message, result.ok ? Outcome::Success : Outcome::Failure);
}

QCoro::Task<> SyncSettingsPage::updatePilotCode()
{
    if (m_busy)
        co_return;
    try {
        // Returns without a message: the button is hidden before the first download, so a user
        // does not get here by clicking it.
        if (!m_db.nodeSettings().offlineReady())
            co_return;
    } catch (const std::exception &error) {
        showMessage(errorText(error), Outcome::Failure);
        co_return;
    }
    // Taken once, before the wait: the fields stay editable meanwhile, and what is stored
    // afterwards must be the very pair that was tested.
    const QString address = m_host->text().trimmed();
    const QString code = m_code->text().trimmed();
    if (address.isEmpty() || code.isEmpty()) {
        showMessage(QStringLiteral("Ingresa la dirección HTTPS y el nuevo código de enlace."),
                    Outcome::Failure);
        co_return;
    }
    clearMessage();
    setBusy(true);
    QPointer<SyncSettingsPage> self(this);
    // The new pair is tried before it is stored, so a mistyped code cannot replace one that works.
    const SyncResult result =
        co_await m_client.testConnection(address, code, SyncClientLink::kDefaultTestTimeout);
    if (!self)
        co_return; // the page was closed: nothing is stored
    m_busy = false;
    if (!result.ok) {
        showMessage(result.message, Outcome::Failure);
        co_return;
    }
    try {
        // Stores the pair and does not start an exchange, which is why the message asks the user
        // to do it.
        m_db.nodeSettings().configureClientServer(address, code);
        showMessage(QStringLiteral("Código actualizado. Pulsa SINCRONIZAR AHORA para enviar tus "
                                   "cambios."),
                    Outcome::Success);
    } catch (const std::exception &error) {
        showMessage(errorText(error), Outcome::Failure);
    }
}

QCoro::Task<> SyncSettingsPage::linkClient()
{
    if (m_busy)
        co_return;
    // Copies, so that editing the fields during the download changes nothing. Trimming serves the
    // test for empty fields; the texts themselves are passed on as typed.
    const QString address = m_host->text();
    const QString code = m_code->text();
    if (address.trimmed().isEmpty() || code.trimmed().isEmpty()) {
        showMessage(QStringLiteral("Ingresa la IP del servidor y el código de enlace."),
                    Outcome::Failure);
        co_return;
    }
    m_message = kLinkingText;
    m_outcome = Outcome::Neutral;
    // Set before setBusy() and showActivity(), so that from the first step the progress goes to
    // the message and the activity label stays hidden.
    m_linking = true;
    setBusy(true);
    showActivity();
    QPointer<SyncSettingsPage> self(this);
    const SyncResult result = co_await m_client.initialDownload(address, code);
    // Comes before the check of the page, because the contact state belongs to the process: a
    // download that ends after the page was closed still counts. Only a success is noted here,
    // while syncNow() notes failures too.
    if (result.ok)
        SyncContact::instance().note(result);
    if (!self)
        co_return;
    m_busy = false;
    // Cleared before the result is shown: with it still set, the next step reported by
    // SyncActivity would write the linking text over the result.
    m_linking = false;
    if (result.ok)
        showMessage(result.message + QStringLiteral(" ") + QString::number(result.received) +
                        QStringLiteral(" registro(s) recibidos."),
                    Outcome::Success);
    else
        showMessage(result.message, Outcome::Failure);
}

QCoro::Task<> SyncSettingsPage::syncNow()
{
    if (m_busy)
        co_return;
    clearMessage();
    setBusy(true);
    QPointer<SyncSettingsPage> self(this);
    const SyncResult result = co_await m_client.syncNow(SyncClientLink::kDefaultSyncTimeout, true);
    // Noted whatever the result, and even if the page has gone, so the rest of the application
    // learns of it. The change can call refresh() on this page while it is still busy; the buttons
    // come back with the showMessage() below.
    SyncContact::instance().note(result);
    if (!self)
        co_return;
    m_busy = false;
    // The counts follow the link's own message: 3 sent and 12 received end it with "Enviados: 3 ·
    // Recibidos: 12." A failure shows the message alone.
    if (result.ok)
        showMessage(result.message + QStringLiteral(" Enviados: ") + QString::number(result.sent) +
                        QStringLiteral(" · Recibidos: ") + QString::number(result.received) +
                        QStringLiteral("."),
                    Outcome::Success);
    else
        showMessage(result.message, Outcome::Failure);
}
