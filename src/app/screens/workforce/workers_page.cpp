/*
 * Shows the workers of one branch as a searchable list of cards and lets the user edit, retire,
 * reset or import them and answer their observations. Data flows one way: reload() reads the store
 * into m_workers, rebuildList() filters that into m_shown, and buildMoreCards() turns it into
 * cards in batches, with m_built marking how far it has come. Changes go to the local store first,
 * then through reload(), and last through changed(), because that callback may replace the page.
 * Dialogs run nested event loops, so code after them checks a QPointer to the page before touching
 * its members.
 */
#include "screens/workforce/workers_page.h"

#include "base/errors.h"
#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/job_structure_store.h"
#include "data/workforce/worker_store.h"
#include "models/job_role.h"
#include "platform/platform_services.h"
#include "screens/store_commit_watch.h"
#include "screens/workforce/import_preview.h"
#include "screens/workforce/workbook_import.h"
#include "screens/workforce/worker_form_page.h"
#include "services/worker_excel_import.h"
#include "widgets/empty_state.h"
#include "widgets/icons.h"
#include "widgets/overlay_dialog.h"
#include "widgets/safety_helmet_icon.h"
#include "widgets/section_header.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The text of a failure with its kind ("Bad state: ", "Invalid argument(s): ")
// in front, as the quick worker import lists refused rows.
QString withKind(const std::exception &error)
{
    // The kind comes from the dynamic type, tested with RuleError first: a RuleError reading "X"
    // gives "Bad state: X", a std::invalid_argument gives "Invalid argument(s): X", and any other
    // exception gives its bare text. The what() bytes are taken as UTF-8, so accented messages
    // survive.
    const QString text = QString::fromUtf8(error.what());
    if (dynamic_cast<const RuleError *>(&error))
        return QStringLiteral("Bad state: ") + text;
    if (dynamic_cast<const std::invalid_argument *>(&error))
        return QStringLiteral("Invalid argument(s): ") + text;
    return text;
}

// Page width from which the search box and the retired check box share one line: 520 px puts them
// side by side, 519 px stacks them.
constexpr int kSearchRowWidth = 520;
// Worker cards made at a time as the list scrolls.
constexpr int kCardBatch = 40;

// Empties a layout so it can be filled again. takeAt() hands the item over to the caller, and
// deleting an item does not delete its widget, so both are disposed of here. The widget goes
// through deleteLater() because one of its own signals may still be running; hiding it first keeps
// it from being drawn over the new content until the event loop removes it.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Wires the two buttons to the dialog's result, so exec() gives Accepted for confirm and Rejected
// for cancel, and lines them up on the right. The returned row has no parent yet; the caller must
// add it to a layout, which then owns it.
QHBoxLayout *actionRow(QDialog *dialog, QPushButton *cancel, QPushButton *confirm)
{
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}

} // namespace

// Reads a six-digit hex colour, with or without "#" and outer spaces. "#356F9F" becomes 0x356F9F,
// and shifting by 16, 8 and 0 bits gives red 53, green 111 and blue 159. Text of another length,
// an empty one included, or with a non-hex digit gives the fallback. The ok flag is needed because
// toUInt() also returns 0 for a valid "000000".
QColor WorkersPage::roleColor(const QString &hex, const QColor &fallback)
{
    QString text = hex;
    text.remove(QLatin1Char('#'));
    text = text.trimmed();
    if (text.size() != 6)
        return fallback;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok)
        return fallback;
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// Mixes 16 % of the colour with 84 % white, channel by channel. For 53, 111, 159 the sums 222.68,
// 231.96 and 239.64 round to 223, 232 and 240. White stays white and black becomes 214 in each
// channel, so the result is light whatever the role colour.
QColor WorkersPage::softRoleColor(const QColor &color)
{
    const auto blend = [](int channel) { return qRound(channel * 0.16 + 255 * 0.84); };
    return QColor(blend(color.red()), blend(color.green()), blend(color.blue()));
}

// Builds the fixed frame of the page once; afterwards only the contents of m_list are replaced.
// The first reload() comes last because it reads the search box, the check box, the observations
// button and the list layout, which must all exist by then.
WorkersPage::WorkersPage(const AppUser &user, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_user(user)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"users", "job_roles", "worker_documents"}, [this] { reload(); });
    setObjectName(QStringLiteral("workersPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("workersScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    QScrollBar *bar = scroll->verticalScrollBar();
    // Adds the next batch once the scroll is within 600 px of the end, before the user reaches it.
    // New cards raise the bar's maximum, so the condition turns false again until the user scrolls
    // further down. With every card built, m_built equals the size of m_shown and nothing happens.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (m_built < m_shown.size() && value >= bar->maximum() - 600)
            buildMoreCards();
    });
    // The batch is queued rather than built here, so that cards are not added to the layout while
    // the scroll area is still working out its range. With the page as context, a pending call is
    // dropped if the page is destroyed first.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        // A short first batch that leaves no scroll gets the next one at once.
        if (m_built < m_shown.size() && maximum <= 0)
            QMetaObject::invokeMethod(this, [this] { buildMoreCards(); }, Qt::QueuedConnection);
    });

    // The actions stand one under the other where the window is narrow.
    auto *buttons = new QWidget;
    auto *buttonRow = new QBoxLayout(QBoxLayout::LeftToRight, buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    m_buttonRow = buttonRow;
    m_observationsButton = ui::outlinedButton(QString(), buttons);
    m_observationsButton->setObjectName(QStringLiteral("observationsButton"));
    m_observationsButton->setIcon(icons::icon(QStringLiteral("chat"), QColor(0x35, 0x6F, 0x9F)));
    m_quickButton = ui::outlinedButton(QStringLiteral("INGRESO RÁPIDO · EXCEL"), buttons);
    m_quickButton->setObjectName(QStringLiteral("quickImportButton"));
    m_newButton = ui::filledButton(QStringLiteral("FICHA COMPLETA"), buttons);
    m_newButton->setObjectName(QStringLiteral("newWorkerButton"));
    m_newButton->setIcon(icons::icon(QStringLiteral("account_circle"), Qt::white));
    buttonRow->addWidget(m_observationsButton);
    buttonRow->addWidget(m_quickButton);
    buttonRow->addWidget(m_newButton);
    connect(m_observationsButton, &QPushButton::clicked, this, [this] { showObservations(); });
    connect(m_quickButton, &QPushButton::clicked, this, [this] { quickAdd(); });
    connect(m_newButton, &QPushButton::clicked, this, [this] { openForm(); });
    column->addWidget(new SectionHeader(
        QStringLiteral("PERSONAL"),
        QStringLiteral("CREA LA FICHA COMPLETA, ASIGNA UN CARGO Y CONTROLA EL ACCESO DE LOS "
                       "TRABAJADORES DE LA SECCIONAL."),
        buttons, content));

    m_search = new QLineEdit(content);
    m_search->setObjectName(QStringLiteral("workerSearch"));
    m_search->setPlaceholderText(QStringLiteral("BUSCAR POR NOMBRE, CÉDULA O CARGO"));
    m_showRetired = new QCheckBox(QStringLiteral("MOSTRAR RETIRADOS"), content);
    m_showRetired->setObjectName(QStringLiteral("showRetired"));
    // Retired workers are shown at first. The box is set before its signal is connected below; the
    // other way round, toggled would call rebuildList() before m_list has been created.
    m_showRetired->setChecked(true);
    m_searchRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_searchRow->addWidget(m_search, 1);
    m_searchRow->addWidget(m_showRetired, 0, Qt::AlignLeft);
    column->addLayout(m_searchRow);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    connect(m_showRetired, &QCheckBox::toggled, this, [this] { rebuildList(); });

    // The one part of the column that is rebuilt. It is a layout of its own so that clearLayout()
    // can empty it without touching the header, the search row or the spacing after it.
    m_list = new QVBoxLayout;
    m_list->setSpacing(8);
    column->addLayout(m_list);
    column->addSpacing(80);
    column->addStretch(1);

    reload();
}

// Turns the two rows from horizontal to vertical as the width shrinks. The search row uses a fixed
// limit, while the actions are measured, because the text of the observations button changes with
// its count and that of the import button while it reads a file.
void WorkersPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_searchRow->setDirection(width() >= kSearchRowWidth ? QBoxLayout::LeftToRight
                                                         : QBoxLayout::TopToBottom);
    // Three buttons have two gaps between them. With hints of 180, 220 and 160 px and a spacing of
    // 6 the sum is 572, so the buttons stay in one line from a page width of 620 px, after the 48
    // px held back below.
    int actions = 2 * m_buttonRow->spacing();
    for (const QPushButton *button : {m_observationsButton, m_quickButton, m_newButton})
        actions += button->sizeHint().width();
    m_buttonRow->setDirection(width() - 48 >= actions ? QBoxLayout::LeftToRight
                                                      : QBoxLayout::TopToBottom);
}

// Tells the owner of the page that stored data changed. The callback may be empty, and calling an
// empty std::function throws, hence the test. Since the callback may replace this page, callers
// make it their last step.
void WorkersPage::changed()
{
    if (m_onChanged)
        m_onChanged();
}

// Reads the workers again and redraws the list. When the read throws, the assignment does not
// happen, so the page reports the error and goes on showing the workers it had before. It does not
// call changed(), which is left to the actions that wrote something.
void WorkersPage::reload()
{
    try {
        m_workers = LocalDatabase::instance().workers().getWorkers(m_user.branchId, true);
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
    }
    rebuildList();
}

// Filters the loaded workers in memory, keeping the order of m_workers; typing in the search box
// therefore does not read the workers again. A worker stays when the query is found anywhere in
// the name, the identity number or the role name. Both sides are lowered and the query is trimmed,
// so " PER " finds "PEREA". An empty query keeps everyone the check box allows.
QList<WorkerDetails> WorkersPage::shownWorkers() const
{
    const QString query = m_search->text().toLower().trimmed();
    QList<WorkerDetails> shown;
    for (const WorkerDetails &worker : m_workers) {
        if (!m_showRetired->isChecked() && !worker.isActive)
            continue;
        if (!query.isEmpty() && !worker.fullName.toLower().contains(query) &&
            !worker.identityNumber.toLower().contains(query) &&
            !worker.jobRoleName.toLower().contains(query))
            continue;
        shown.append(worker);
    }
    return shown;
}

// Refreshes the count on the button. The exception is held here because rebuildList() calls this
// before anything else and must still go on to draw the list; the text then shows 0. Also called
// by the inbox after each answer, without a reload of the page.
void WorkersPage::updateObservationsButton()
{
    int pending = 0;
    try {
        pending = int(LocalDatabase::instance()
                          .workers()
                          .getWorkerObservations(m_user.branchId, false)
                          .size());
    } catch (const std::exception &) {
    }
    m_observationsButton->setText(QStringLiteral("OBSERVACIONES (%1)").arg(pending));
}

// Starts the list over from the current filter. m_shown and m_built are reset before the early
// return for an empty result, so the scroll handlers find nothing left to build under the empty
// notice. The filter is applied once here, and later batches draw on the copy in m_shown.
void WorkersPage::rebuildList()
{
    updateObservationsButton();
    clearLayout(m_list);
    m_shown.clear();
    m_built = 0;
    const QList<WorkerDetails> shown = shownWorkers();
    if (shown.isEmpty()) {
        auto *empty = new EmptyState(QStringLiteral("groups"), QStringLiteral("SIN PERSONAL"),
                                     QStringLiteral("AGREGA TRABAJADORES Y ASÍGNALES UNO DE LOS "
                                                    "CARGOS CREADOS."));
        empty->setObjectName(QStringLiteral("workersEmpty"));
        m_list->addWidget(empty);
        return;
    }
    // Cards are made as the list scrolls into view: the first batch now, the
    // next ones when the scroll nears the end (see buildMoreCards).
    m_shown = shown;
    m_built = 0;
    buildMoreCards();
}

// Appends the cards from m_built up to the end of the next batch. With 95 workers shown,
// successive calls stop at 40, 80 and 95, and a further call adds nothing. m_built must match the
// number of cards already in m_list; otherwise workers would be skipped or shown twice.
void WorkersPage::buildMoreCards()
{
    const int end = int(qMin<qsizetype>(m_built + kCardBatch, m_shown.size()));
    for (; m_built < end; ++m_built)
        m_list->addWidget(workerCard(m_shown.at(m_built)));
}

namespace {

// A worker's card: white with a thin border and rounded corners like every
// other card, painted from its palette (Window, Mid) rather than a style
// sheet, which per card would cost more than the rest of the card together.
class WorkerCardFrame : public QFrame
{
public:
    using QFrame::QFrame;

    static constexpr int kRadius = 12;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Replaces the drawing of QFrame altogether. A pen 1 px wide is centred on the outline, so
        // the rectangle is drawn in by half a pixel on each side; on the plain rect() half of the
        // border would fall outside the widget and be cut off.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
};

} // namespace

// Builds one card from a worker record. The menu handlers capture that record by value, because
// m_workers and m_shown are replaced on each reload while a card's menu action may still be
// waiting to run.
QWidget *WorkersPage::workerCard(const WorkerDetails &worker)
{
    auto *card = new WorkerCardFrame;
    card->setObjectName(QStringLiteral("workerCard"));
    card->setProperty("workerId", worker.id);
    card->setFrameShape(QFrame::NoFrame);
    // The background must not be filled automatically: the palette's white Window colour would
    // paint the whole rectangle and square off the rounded corners drawn in paintEvent().
    card->setAutoFillBackground(false);
    QPalette cardPalette = card->palette();
    cardPalette.setColor(QPalette::Window, Qt::white);
    cardPalette.setColor(QPalette::Mid, QColor(0xD5, 0xE3, 0xEF));
    card->setPalette(cardPalette);
    auto *row = new QHBoxLayout(card);
    // An active worker's helmet takes its colours from the role. A missing or malformed background
    // falls back to a light tint of the contour, so the contour has to be worked out first, and a
    // missing fill falls back to white. A retired worker gets fixed greys whatever the role says.
    QColor background, fill, contour;
    if (worker.isActive) {
        contour = roleColor(worker.roleColorHex);
        background = roleColor(worker.roleHelmetBackgroundHex, softRoleColor(contour));
        fill = roleColor(worker.roleHelmetFillHex, Qt::white);
    } else {
        background = QColor(0xF2, 0xF2, 0xF2);
        fill = QColor(0xFA, 0xFA, 0xFA);
        contour = QColor(0x8B, 0x96, 0xA3);
    }
    auto *helmet = new SafetyHelmetIcon(background, fill, contour, 42, card);
    helmet->setObjectName(QStringLiteral("workerHelmet"));
    row->addWidget(helmet);
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(worker.fullName, card);
    name->setObjectName(QStringLiteral("workerName"));
    // A long name wraps inside the card instead of widening the list.
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setWeight(QFont::ExtraBold);
    name->setFont(bold);
    texts->addWidget(name);
    // The second line joins the parts that exist with " · ", for example "C.C. 123 · SOLDADOR ·
    // TALLER". A worker without a role shows "SIN CARGO" in that place, while an empty area is
    // left out together with its separator.
    QStringList parts = {QStringLiteral("C.C. ") + worker.identityNumber,
                         worker.jobRoleName.isEmpty() ? QStringLiteral("SIN CARGO")
                                                      : worker.jobRoleName};
    if (!worker.areaName.isEmpty())
        parts.append(worker.areaName);
    auto *subtitle = new QLabel(parts.join(QStringLiteral(" · ")), card);
    subtitle->setWordWrap(true);
    QPalette grey = subtitle->palette();
    grey.setColor(QPalette::WindowText, QColor(0x5F, 0x6F, 0x7D));
    subtitle->setPalette(grey);
    subtitle->setObjectName(QStringLiteral("workerSubtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    auto *actions = new QToolButton(card);
    actions->setObjectName(QStringLiteral("workerActions"));
    actions->setToolTip(QStringLiteral("ACCIONES"));
    actions->setIcon(icons::icon(QStringLiteral("menu"), QColor(0x35, 0x6F, 0x9F)));
    actions->setPopupMode(QToolButton::InstantPopup);
    actions->setAutoRaise(true);
    // The button does not take ownership of a menu given to setMenu(), so the menu is made its
    // child and goes away with the card.
    auto *menu = new QMenu(actions);
    menu->setObjectName(QStringLiteral("workerMenu"));
    QAction *edit = menu->addAction(icons::icon(QStringLiteral("edit"), QColor(0x35, 0x6F, 0x9F)),
                                    QStringLiteral("EDITAR FICHA"));
    // Queued, so that the menu has closed and finished its own event handling before the form
    // opens. The two actions below are queued for the same reason: they run a modal dialog and
    // then reload, which disposes of the card that holds this menu.
    connect(edit, &QAction::triggered, this, [this, worker] { openForm(worker); },
            Qt::QueuedConnection);
    // Only active workers can have the password reset or be retired; for a retired one the menu
    // offers just the form.
    if (worker.isActive) {
        QAction *reset =
            menu->addAction(icons::icon(QStringLiteral("lock"), QColor(0x35, 0x6F, 0x9F)),
                            QStringLiteral("RESTABLECER CONTRASEÑA"));
        connect(reset, &QAction::triggered, this, [this, worker] { resetPassword(worker); },
                Qt::QueuedConnection);
        QAction *retireAction =
            menu->addAction(icons::icon(QStringLiteral("logout"), QColor(0xBA, 0x1A, 0x1A)),
                            QStringLiteral("RETIRAR TRABAJADOR"));
        connect(retireAction, &QAction::triggered, this, [this, worker] { retire(worker); },
                Qt::QueuedConnection);
    }
    actions->setMenu(menu);
    row->addWidget(actions);
    return card;
}

// Opens the form for the given worker, or for a new one when none is given. At least one active
// role is required first, for editing as well as for creating, since the check does not look at
// the worker. A failure to read the roles also ends here, with its message.
void WorkersPage::openForm(const std::optional<WorkerDetails> &worker)
{
    QPointer<WorkersPage> self(this);
    bool anyActive = false;
    try {
        for (const JobRole &role :
             LocalDatabase::instance().jobStructure().getJobRoles(m_user.branchId))
            anyActive = anyActive || role.isActive;
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    if (!anyActive) {
        SnackBar::show(this, QStringLiteral("PRIMERO DEBES CREAR AL MENOS UN CARGO ACTIVO."), 4000);
        return;
    }
    WorkerFormPage *form = WorkerFormPage::open(this, m_user.branchId, worker);
    // The form stays open after this method returns, so the result arrives through its signal. The
    // list is reloaded before changed(), which may replace this page.
    connect(form, &WorkerFormPage::saved, this, [self] {
        if (!self)
            return;
        self->reload();
        self->changed();
    });
}

// Asks for confirmation and a reason, then retires the worker in the store. If the store throws,
// the message is shown and neither the list nor the owner is told of a change.
void WorkersPage::retire(const WorkerDetails &worker)
{
    QPointer<WorkersPage> self(this);
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("retireDialog"));
    // 500 px of content where the window leaves room; narrower windows narrow it.
    dialog.setContentWidth(500);
    auto *body = new QWidget(&dialog);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui::title(QStringLiteral("RETIRAR TRABAJADOR"), body));
    auto *text = new QLabel(worker.fullName +
                                QStringLiteral(" QUEDARÁ RETIRADO/INACTIVO. TODO SU HISTORIAL SE "
                                               "CONSERVARÁ."),
                            body);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(ui::note(QStringLiteral("MOTIVO / OBSERVACIÓN"), body));
    auto *reason = new QPlainTextEdit(body);
    reason->setObjectName(QStringLiteral("retireReason"));
    applyUpperCase(reason);
    // Limits the box to about four lines of text plus 14 px: with a line spacing of 16 px the
    // limit is 78 px. Longer reasons scroll inside it.
    reason->setMaximumHeight(4 * reason->fontMetrics().lineSpacing() + 14);
    layout->addWidget(reason);
    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), body);
    cancel->setObjectName(QStringLiteral("cancelRetire"));
    auto *confirm = ui::filledButton(QStringLiteral("CONFIRMAR RETIRO"), body);
    confirm->setObjectName(QStringLiteral("confirmRetire"));
    layout->addLayout(actionRow(&dialog, cancel, confirm));
    dialog.contentLayout()->addWidget(body);
    // exec() runs an event loop of its own, in which a sync or the owner can remove the page; self
    // is therefore tested before any member is used.
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    try {
        // The reason can still be read after exec(), because the dialog lives on this stack frame
        // and owns the text box. The text goes to the store as typed, even when empty.
        LocalDatabase::instance().workers().retireWorker(worker.id, reason->toPlainText());
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    reload();
    changed();
}

// Asks first, then has the store reset the worker's password. The store receives just the worker's
// id; what the temporary password becomes is told to the user in the dialog text.
void WorkersPage::resetPassword(const WorkerDetails &worker)
{
    QPointer<WorkersPage> self(this);
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("resetPasswordDialog"));
    dialog.contentLayout()->addWidget(
        ui::title(QStringLiteral("RESTABLECER CONTRASEÑA"), &dialog));
    auto *text = new QLabel(QStringLiteral("LA CONTRASEÑA TEMPORAL DE %1 VOLVERÁ A SER SU CÉDULA Y "
                                           "DEBERÁ CAMBIARLA EN EL PRÓXIMO INGRESO.")
                                .arg(worker.fullName),
                            &dialog);
    text->setWordWrap(true);
    text->setMaximumWidth(520);
    dialog.contentLayout()->addWidget(text);
    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), &dialog);
    cancel->setObjectName(QStringLiteral("cancelReset"));
    auto *confirm = ui::filledButton(QStringLiteral("RESTABLECER"), &dialog);
    confirm->setObjectName(QStringLiteral("confirmReset"));
    dialog.contentLayout()->addLayout(actionRow(&dialog, cancel, confirm));
    if (dialog.exec() != QDialog::Accepted || !self)
        return;
    try {
        LocalDatabase::instance().auth().resetWorkerPassword(worker.id);
    } catch (const std::exception &error) {
        ui::showSnack(this, errorMessage(error), true);
        return;
    }
    // The confirmation is shown before changed(), while this page is still sure to be there to
    // carry it.
    SnackBar::show(this, QStringLiteral("CONTRASEÑA RESTABLECIDA."), 4000);
    reload();
    changed();
}

// Shows the observations of the branch, attended ones included, and lets pending ones be answered
// one after another. The store is updated on each answer, but the owner is told once, after the
// inbox closes, with m_attendedInInbox remembering that there is something to tell.
void WorkersPage::showObservations()
{
    QPointer<WorkersPage> self(this);
    OverlayDialog dialog(this);
    dialog.setObjectName(QStringLiteral("observationsDialog"));
    dialog.contentLayout()->addWidget(
        ui::title(QStringLiteral("OBSERVACIONES DEL PERSONAL"), &dialog));
    auto *area = new QScrollArea(&dialog);
    dialog.setContentWidth(720);
    area->setMinimumHeight(200);
    area->setMaximumHeight(520);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    dialog.contentLayout()->addWidget(area);
    const QString branchId = m_user.branchId;

    // The inbox rebuilds itself after each answer; it stays usable while the
    // page behind it is refreshed.
    std::function<void()> fill;
    // The function captures itself by reference so that an answer can run it again. That reference
    // and the one to the dialog hold because exec() below keeps this stack frame alive as long as
    // the buttons can be pressed. The branch id is a copy, so rebuilding the inbox does not depend
    // on the page.
    fill = [area, branchId, &fill, &dialog, self] {
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("observationsList"));
        auto *layout = new QVBoxLayout(list);
        QList<WorkerObservation> observations;
        try {
            observations = LocalDatabase::instance().workers().getWorkerObservations(branchId, true);
        } catch (const std::exception &error) {
            ui::showSnack(&dialog, errorMessage(error), true);
        }
        if (observations.isEmpty()) {
            auto *none = new QLabel(QStringLiteral("NO HAY OBSERVACIONES REGISTRADAS."), list);
            none->setAlignment(Qt::AlignCenter);
            layout->addWidget(none, 1);
        }
        for (const WorkerObservation &observation : std::as_const(observations)) {
            auto *item = new QFrame(list);
            item->setObjectName(QStringLiteral("observationItem"));
            item->setProperty("observationId", observation.id);
            item->setStyleSheet(QStringLiteral("QFrame#observationItem { border-bottom: 1px solid "
                                               "#D5E3EF; }"));
            auto *row = new QHBoxLayout(item);
            auto *icon = new QLabel(item);
            icon->setPixmap(
                observation.isPending()
                    ? icons::pixmap(QStringLiteral("chat"), 20, QColor(0x35, 0x6F, 0x9F))
                    : icons::pixmap(QStringLiteral("check_circle"), 20, QColor(0x27, 0x7A, 0x57)));
            row->addWidget(icon, 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            auto *name = new QLabel(observation.workerName, item);
            QFont bold = name->font();
    bold.setWeight(QFont::ExtraBold);
    name->setFont(bold);
            texts->addWidget(name);
            auto *message = new QLabel(observation.message, item);
            message->setWordWrap(true);
            texts->addWidget(message);
            QString state = observation.isPending() ? QStringLiteral("PENDIENTE")
                                                    : QStringLiteral("ATENDIDA");
            // An attended observation also shows its answer when there is one, as in "ATENDIDA ·
            // SE ENTREGÓ"; without an answer the state stands alone.
            if (!observation.isPending() && !observation.response.isEmpty())
                state += QStringLiteral(" · ") + observation.response;
            auto *status = ui::note(state, item);
            status->setObjectName(QStringLiteral("observationStatus"));
            texts->addWidget(status);
            row->addLayout(texts, 1);
            if (observation.isPending()) {
                auto *attend = ui::outlinedButton(QStringLiteral("ATENDER"), item);
                attend->setObjectName(QStringLiteral("attendObservation"));
                // Queued because a successful answer calls fill(), which deletes the list holding
                // the very button that was clicked; by then the click must have been fully
                // handled. The observation is captured by value, as the list it comes from ends
                // with the current run of fill().
                QObject::connect(attend, &QPushButton::clicked, &dialog,
                                 [observation, &dialog, &fill, self] {
                    OverlayDialog answer(&dialog);
                    answer.setObjectName(QStringLiteral("attendDialog"));
                    answer.setContentWidth(520);
                    auto *body = new QWidget(&answer);
                    auto *bodyLayout = new QVBoxLayout(body);
                    bodyLayout->setContentsMargins(0, 0, 0, 0);
                    bodyLayout->addWidget(ui::title(
                        QStringLiteral("ATENDER OBSERVACIÓN · ") + observation.workerName, body));
                    auto *text = new QLabel(observation.message, body);
                    text->setWordWrap(true);
                    bodyLayout->addWidget(text);
                    bodyLayout->addWidget(
                        ui::note(QStringLiteral("RESPUESTA / ACCIÓN REALIZADA"), body));
                    auto *response = new QPlainTextEdit(body);
                    response->setObjectName(QStringLiteral("observationResponse"));
                    applyUpperCase(response);
                    response->setMaximumHeight(5 * response->fontMetrics().lineSpacing() + 14);
                    bodyLayout->addWidget(response);
                    auto *cancel = ui::outlinedButton(QStringLiteral("CANCELAR"), body);
                    cancel->setObjectName(QStringLiteral("cancelAttend"));
                    auto *confirm =
                        ui::filledButton(QStringLiteral("MARCAR ATENDIDA"), body);
                    confirm->setObjectName(QStringLiteral("confirmAttend"));
                    bodyLayout->addLayout(actionRow(&answer, cancel, confirm));
                    answer.contentLayout()->addWidget(body);
                    response->setFocus();
                    // Cancelling leaves the observation pending and the inbox as it was.
                    if (answer.exec() != QDialog::Accepted)
                        return;
                    try {
                        LocalDatabase::instance().workers().attendWorkerObservation(
                            observation.id, response->toPlainText().trimmed());
                    } catch (const std::exception &error) {
                        ui::showSnack(&dialog, errorMessage(error), true);
                        return;
                    }
                    // The inbox is rebuilt first, so the item now appears as attended. The page
                    // behind it gets only its new count and the flag; a call to changed() at this
                    // point could replace the page under the open inbox.
                    fill();
                    if (self) {
                        self->updateObservationsButton();
                        self->m_attendedInInbox = true;
                    }
                }, Qt::QueuedConnection);
                row->addWidget(attend, 0, Qt::AlignTop);
            }
            layout->addWidget(item);
        }
        layout->addStretch(1);
        area->setWidget(list); // deletes the previous list
    };
    fill();
    auto *close = ui::filledButton(QStringLiteral("CERRAR"), &dialog);
    close->setObjectName(QStringLiteral("closeObservations"));
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(close);
    dialog.contentLayout()->addLayout(row);
    // Cleared for each visit, so an answer given in an earlier one does not cause another notice
    // when this one closes without any.
    m_attendedInInbox = false;
    dialog.exec();
    // The shell re-creates this page on a change; telling it once the inbox is
    // closed keeps the inbox usable for the next observation meanwhile.
    if (self && m_attendedInInbox)
        changed();
}

// Sets up the steps of the Excel import and hands them to workbookImport::run(). The flag refuses
// a second start while one is under way; it is raised and lowered by the setBusy step, not here.
// The steps that touch the page hold a QPointer to it instead of this.
void WorkersPage::quickAdd()
{
    if (m_quickImporting)
        return;
    QPointer<WorkersPage> self(this);
    workbookImport::Steps<WorkerExcelImport> steps;
    steps.dialogTitle = QStringLiteral("INGRESO RÁPIDO · EXCEL");
    steps.unreadable = QStringLiteral("Bad state: NO SE PUDO LEER EL ARCHIVO EXCEL.");
    // Gives back either the parsed rows or an empty result with the failure text, so no
    // std::exception leaves this step. FormatError is caught first to get its own prefix and
    // message(); the remaining kinds are labelled by withKind().
    steps.read = [](const QByteArray &bytes) -> std::pair<WorkerExcelImport, QString> {
        try {
            return {readWorkerExcel(bytes), QString()};
        } catch (const FormatError &error) {
            return {WorkerExcelImport{}, QStringLiteral("FormatException: ") + error.message()};
        } catch (const std::exception &error) {
            return {WorkerExcelImport{}, withKind(error)};
        }
    };
    // Words the failure for a file that gave no usable row. Only the first three row errors are
    // quoted, one per line, so a file with 200 bad rows still fits a snack bar; with no errors at
    // all, the missing headings are named as the cause.
    steps.nothingRead = [](const QStringList &errors) {
        return QStringLiteral("Bad state: ") +
               (errors.isEmpty()
                    ? QStringLiteral("NO SE ENCONTRARON FILAS CON ENCABEZADOS NOMBRE Y CÉDULA.")
                    : QStringList(errors.mid(0, 3)).join(QLatin1Char('\n')));
    };
    // Switches the flag, the button's state and its text together, so that they cannot disagree.
    // When the page is gone there is nothing left to restore.
    steps.setBusy = [self](bool on) {
        if (!self)
            return;
        self->m_quickImporting = on;
        self->m_quickButton->setEnabled(!on);
        self->m_quickButton->setText(on ? QStringLiteral("LEYENDO EXCEL…")
                                        : QStringLiteral("INGRESO RÁPIDO · EXCEL"));
    };
    // This import shows its failure with the kind of the error and on the
    // ordinary snack bar colour.
    steps.showFailure = [self](const QString &message) {
        SnackBar::show(self, QStringLiteral("NO SE PUDO IMPORTAR EL EXCEL: ") + message);
    };
    steps.apply = [self](const WorkerExcelImport &result) { self->applyQuickImport(result); };
    workbookImport::run(this, steps);
}

// Shows what was read, and on confirmation stores it row by row. Nothing is written before the
// user accepts the preview.
void WorkersPage::applyQuickImport(const WorkerExcelImport &result)
{
    QPointer<WorkersPage> self(this);
    QStringList intro = {
        QStringLiteral("SE DETECTARON %1 PERSONA(S). PUEDES COMPLETAR DESPUÉS LOS CAMPOS QUE NO "
                       "ESTÉN EN EL ARCHIVO.")
            .arg(result.rows.size()),
        QStringLiteral("NOMBRE Y CÉDULA SON OBLIGATORIOS. TAMBIÉN SE LEEN CARGO, CORREO, TELÉFONO, "
                       "DIRECCIÓN, FECHAS, SEXO, TIPO DE SANGRE, CONTRATO, EPS Y CONTACTO DE "
                       "EMERGENCIA."),
        QStringLiteral("LAS COLUMNAS BANCARIAS, TALLAS, CURSOS Y DEMÁS DATOS QUE NO PIDE VEKARO SE "
                       "IGNORAN. SI EL CARGO YA EXISTE CON EL MISMO NOMBRE, SE VINCULA "
                       "AUTOMÁTICAMENTE."),
    };
    if (!result.errors.isEmpty())
        intro.append(QStringLiteral("NO SE IMPORTARÁN %1 FILA(S) CON DATOS INCOMPLETOS, INVÁLIDOS "
                                    "O REPETIDOS. AL FINAL VERÁS EL DETALLE.")
                         .arg(result.errors.size()));
    ImportPreview preview;
    preview.title = QStringLiteral("IMPORTAR PERSONAL DESDE EXCEL");
    preview.intro = intro;
    preview.columns = {QStringLiteral("NOMBRE"), QStringLiteral("CÉDULA"), QStringLiteral("CARGO")};
    // Columns, keys and stretch factors are matched by position, so the three lists must keep the
    // same length and order. The keys are those under which the reader stored each value in the
    // row.
    preview.keys = {QStringLiteral("name"), QStringLiteral("identity"), QStringLiteral("job")};
    preview.stretch = {150, 100, 100};
    preview.rows = result.rows;
    // Limits the preview, not the import: with 80 rows read, 30 are shown and all 80 are handed on
    // for storing. The note below repeats the number in its text and has to be changed along with
    // it.
    preview.limit = 30;
    preview.width = 720;
    preview.limitNote = QStringLiteral("VISTA PREVIA DE LAS PRIMERAS 30 FILAS.");
    if (!confirmImportPreview(this, preview) || !self)
        return;

    // Starts with the rows the reader already refused and gains those the store refuses, so the
    // final count covers both. With 50 rows read, 3 refused on reading and 2 by the store, the
    // message says 48 imported and 5 not imported.
    QStringList failures = result.errors;
    int imported = 0;
    // The row handler works on the local counters by reference, and they are read as soon as
    // applyRows() returns. A false result ends the method without a reload or a summary, as the
    // page must not be used any more.
    const bool open = workbookImport::applyRows(
        this, m_quickButton, result.rows, [&](const QMap<QString, QString> &row) {
            QuickWorkerInput input;
            input.fullName = row.value(QStringLiteral("name"), QStringLiteral(""));
            input.identityNumber = row.value(QStringLiteral("identity"), QStringLiteral(""));
            input.jobTitle = row.value(QStringLiteral("job"));
            input.email = row.value(QStringLiteral("email"));
            input.phone = row.value(QStringLiteral("phone"));
            input.address = row.value(QStringLiteral("address"));
            input.birthDate = row.value(QStringLiteral("birthDate"));
            input.sex = row.value(QStringLiteral("sex"));
            input.bloodType = row.value(QStringLiteral("bloodType"));
            input.hireDate = row.value(QStringLiteral("hireDate"));
            input.contractType = row.value(QStringLiteral("contractType"));
            input.eps = row.value(QStringLiteral("eps"));
            input.emergencyName = row.value(QStringLiteral("emergencyName"));
            input.emergencyPhone = row.value(QStringLiteral("emergencyPhone"));
            // Each row has its own try block, so a refused worker is noted and the following rows
            // are still attempted. The counter goes up after the call, so it counts only rows the
            // store accepted.
            try {
                LocalDatabase::instance().workers().createQuickWorker(m_user.branchId, input);
                ++imported;
            } catch (const std::exception &error) {
                // Each entry reads "source · identity: reason", which lets the user find the row
                // in the workbook. The reason carries its kind in front, as withKind() words it.
                failures.append(row.value(QStringLiteral("source")) + QStringLiteral(" · ") +
                                input.identityNumber + QStringLiteral(": ") +
                                withKind(error));
            }
        });
    if (!open)
        return;
    reload();
    SnackBar::show(this, QStringLiteral("IMPORTADOS: %1 · NO IMPORTADOS: %2. USUARIO Y CONTRASEÑA "
                                        "TEMPORAL: CÉDULA.")
                             .arg(imported)
                             .arg(failures.size()));
    // The details are shown before the owner is told, because changed() may replace the page they
    // are shown over. The page is tested once more afterwards, as it may have gone while they were
    // on screen.
    if (!failures.isEmpty())
        showNotImported(this, failures, 700);
    if (self)
        changed();
}
