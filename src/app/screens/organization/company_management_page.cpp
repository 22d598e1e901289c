/*
 * Shows one company in four tabs and runs the forms, confirmations and the purge that change it.
 * reload() reads the company, its branches and its administrators into members, and render()
 * rebuilds the whole content from them, so the tab builders never query the store themselves.
 * Edits open a dialog whose accept handler writes to the store; on success changed() reloads the
 * page and tells the owner. Handlers that outlive a call hold the page through a QPointer, because
 * it can be closed while a dialog or the purge is still pending.
 */
#include "screens/organization/company_management_page.h"

#include "data/auth_store.h"
#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/organization/company_form_dialog.h"
#include "screens/organization/flow_layout.h"
#include "screens/store_commit_watch.h"
#include "sync/client/sync_client_link.h"
#include "widgets/clamped_text.h"
#include "widgets/critical_confirmation_dialog.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"
#include "widgets/upper_case_line_edit.h"
#include "widgets/wrapped_check_box.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QPainter>

namespace {

// Page width in pixels below which the layout turns compact: 599 is compact, 600 is not. render()
// and resizeEvent() must compare with it in the same way, or the page would rebuild on each
// resize.
constexpr int kCompactWidth = 600;

// Only the test trims: a value of spaces alone becomes the dash, while any other value is returned
// exactly as stored.
QString orDash(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("—") : value;
}

QLineEdit *upperInput(const QString &objectName, const QString &value)
{
    auto *edit = new UpperCaseLineEdit(value);
    edit->setObjectName(objectName);
    return edit;
}

QLineEdit *plainInput(const QString &objectName, const QString &value)
{
    auto *edit = new QLineEdit(value);
    edit->setObjectName(objectName);
    edit->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    return edit;
}

// A list of cards under a header, scrolling.
QScrollArea *cardList(const QList<QWidget *> &cards, QWidget *emptyCard)
{
    // The content has no parent here; it is handed to ui::scrollArea at the end, and the cards get
    // theirs when they are added to the layout. The closing stretch takes the spare height, so a
    // few cards stay at the top instead of spreading over the area.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (cards.isEmpty())
        layout->addWidget(emptyCard);
    for (QWidget *card : cards)
        layout->addWidget(card);
    layout->addStretch(1);
    return ui::scrollArea(content);
}

QFrame *emptyCard(const QString &objectName, const QString &icon, const QString &title,
                  const QString &message)
{
    QFrame *card = ui::card(objectName);
    auto *inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 28, 24, 28);
    inner->addWidget(new EmptyState(icon, title, message, card));
    return card;
}

// The field that shows the chosen branches and opens the choice when pressed.
class BranchPickerField : public QPushButton
{
public:
    // Stores the placeholder but shows no text yet; the creator must call setNames() once, with an
    // empty string if nothing is chosen. The 40 px right padding keeps room for the arrow that
    // paintEvent() draws.
    BranchPickerField(const QString &placeholder, QWidget *parent = nullptr)
        : QPushButton(parent)
        , m_placeholder(placeholder)
    {
        setObjectName(QStringLiteral("branchPickerField"));
        setStyleSheet(QStringLiteral("QPushButton { text-align: left; background: %1; border: 1px "
                                     "solid %2; border-radius: 10px; padding: 10px 40px 10px 12px; "
                                     "font-weight: 600; color: %3; }")
                          .arg(theme::inputFill.name(), theme::outline.name(),
                               theme::onSurface.name()));
    }
    // Empty names bring back the placeholder and clear the tooltip, so the hint is not repeated on
    // hover. The "shownText" property carries the whole text, since text() may hold the shortened
    // one.
    void setNames(const QString &names)
    {
        m_whole = names.isEmpty() ? m_placeholder : names;
        setProperty("shownText", m_whole);
        setToolTip(names.isEmpty() ? QString() : names);
        fitText();
    }

    // As wide as the form makes it: long names end in "…" (whole on hover)
    // instead of widening the form past its card.
    QSize sizeHint() const override
    {
        // The width ignores the text. With the button's own hint, a long list of names would ask
        // the layout for more room each time the choice grows.
        return {kLeastWidth, QPushButton::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        return {kLeastWidth, QPushButton::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The room for the names depends on the width, so they are cut again after each resize,
        // always from the whole text.
        QPushButton::resizeEvent(event);
        fitText();
    }

    void paintEvent(QPaintEvent *event) override
    {
        // The button paints itself first; the arrow drawn before it would be covered by the
        // background.
        QPushButton::paintEvent(event);
        // The drop-down arrow at the right end, in the room the padding keeps.
        constexpr int kArrow = 24;
        QPainter painter(this);
        // Leaves 8 px to the right of the arrow and centres it vertically. In a field 300 wide and
        // 44 high it starts at x = 268, y = 10, inside the padding that begins near x = 260. The
        // pixel ratio keeps the icon sharp on scaled screens.
        painter.drawPixmap(width() - kArrow - 8, (height() - kArrow) / 2,
                           icons::pixmap(QStringLiteral("arrow_drop_down"), kArrow, theme::muted,
                                         devicePixelRatioF()));
    }

private:
    static constexpr int kLeastWidth = 160;

    // The names on one line at the room the padding leaves them.
    void fitText()
    {
        // 52 is the 12 px left plus the 40 px right padding of the style sheet, so the numbers
        // must change together. A field 300 wide leaves 248 for the names; one 80 wide would leave
        // 28 and is raised to 40.
        const int room = qMax(40, width() - 52);
        const QString shown = fontMetrics().elidedText(m_whole, Qt::ElideRight, room);
        if (text() != shown)
            setText(shown);
    }

    QString m_placeholder;
    // The text before shortening. fitText() starts from it each time; shortening text() again
    // would lose the cut part for good, even after the field grows.
    QString m_whole;
};

} // namespace

// Runs the purge over the sync link and turns a failure into an outcome, so purgeCompany() needs
// no try block around its await. The parameters are taken by value because the coroutine suspends:
// references to the caller's strings could dangle by the time it resumes.
QCoro::Task<CompanyPurgeOutcome> purgeCompanyData(QString password, QString companyId)
{
    CompanyPurgeOutcome outcome;
    try {
        const SyncResult result =
            co_await syncClient::link().purgeOperationalData(password, companyId);
        // Reached only if the awaited call did not throw, so `ok` is never set for a purge that
        // failed on the way.
        outcome.ok = true;
        outcome.message = result.message;
    } catch (const std::exception &failure) {
        outcome.message = QStringLiteral("NO SE PUDO LIMPIAR LA EMPRESA: ") +
                          ui::cleanError(failure).toUpper();
    }
    co_return outcome;
}

CompanyManagementPage::CompanyManagementPage(const QString &companyId,
                                             std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_companyId(companyId)
    , m_onChanged(std::move(onChanged))
{
    // Rows that arrive by sync, or from another window, show without leaving the page.
    reloadOnStoreChanges(this, {"companies", "branches", "users", "branch_admins"}, [this] { reload(); });
    // The style sheet selects by this object name, so the background stays on the page and is not
    // inherited by its children. A QWidget subclass also needs WA_StyledBackground to paint a
    // style sheet background at all.
    setObjectName(QStringLiteral("companyManagementPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#companyManagementPage { background: %1; }")
                      .arg(theme::pageBackground.name()));
    // The layout must exist before reload() at the end of the constructor, because render() puts
    // the content into it.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The back button and a finished purge both emit closeRequested, so this one connection closes
    // the page for either.
    connect(this, &CompanyManagementPage::closeRequested, this, [this] { closePage(this); });
    // The first render uses whatever width the page has before it is laid out; resizeEvent()
    // rebuilds it if the real width falls on the other side of kCompactWidth.
    reload();
}

// Reads everything the tabs show and rebuilds them. Called by the constructor, by the store watch
// and by changed(). An empty company is no error here: render() then shows the message that the
// company no longer exists.
void CompanyManagementPage::reload()
{
    // The three reads run in this order, and one that throws leaves its own member and the later
    // ones at their former values. The page still renders below, with the failure shown in a snack
    // bar.
    try {
        OrganizationStore organization = LocalDatabase::instance().organization();
        m_company = organization.getCompanyById(m_companyId);
        m_branches = organization.getBranches(m_companyId);
        m_admins = organization.getSectionAdmins(m_companyId);
    } catch (const std::exception &failure) {
        ui::showSnack(this, ui::cleanError(failure), true);
    }
    // Cleared before render(), which shows the progress bar instead of the tabs as long as this is
    // set, and cleared after a failed read too, so the bar does not stay up.
    m_loading = false;
    render();
}

// The common end of each successful edit: the page is brought up to date first, then the owner is
// told. The callback is optional. It is foreign code and may close the page, so callers must check
// their QPointer before using the page again.
void CompanyManagementPage::changed()
{
    QPointer<CompanyManagementPage> self(this);
    reload();
    if (m_onChanged)
        m_onChanged();
}

// Gate for writes that have no form to show an error in, used by confirmWrite(). The forms ask
// ui::purgeRunning() themselves and put the same text inside the dialog.
bool CompanyManagementPage::savesAllowed()
{
    if (!ui::purgeRunning())
        return true;
    ui::showSnack(this, ui::kWaitForPurge, true);
    return false;
}

// Keeps the order of `ids` and drops those that are unknown, inactive or repeated. With a and b
// active and c inactive, {b, c, a, b} gives {b, a}. It judges by m_branches, so the answer is as
// fresh as the last reload().
QStringList CompanyManagementPage::activeBranchIds(const QStringList &ids) const
{
    QStringList result;
    for (const QString &id : ids) {
        for (const Branch &branch : m_branches) {
            if (branch.id == id && branch.isActive && !result.contains(id))
                result.append(id);
        }
    }
    return result;
}

// The names follow the order of m_branches, not of `ids`: with branches a, b, c, the ids {c, a}
// give the names of a and c. The text therefore does not change with the order of ticking. An id
// without a branch adds nothing, and an empty list gives an empty string, which BranchPickerField
// shows as its placeholder.
QString CompanyManagementPage::branchNames(const QStringList &ids) const
{
    QStringList names;
    for (const Branch &branch : m_branches) {
        if (ids.contains(branch.id))
            names.append(branch.name);
    }
    return names.join(QStringLiteral(", "));
}

void CompanyManagementPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the limit: going from 700 to 650 changes nothing, from
    // 650 to 590 does. A render on each resize step would recreate all tabs and lose their scroll
    // positions.
    if ((width() < kCompactWidth) != m_compact && !m_loading)
        render();
}

// --- Frame ------------------------------------------------------------------------

void CompanyManagementPage::render()
{
    // Settled first, since the tab builders below choose between icon-only and labelled controls
    // by it.
    m_compact = width() < kCompactWidth;
    // The open tab is remembered before the old tabs go, so a reload by sync or a resize does not
    // throw the user back to the first one.
    if (m_tabs)
        m_tab = m_tabs->currentIndex();
    // Hidden at once so that old and new content are not seen together, but deleted later: a
    // handler of one of the old widgets may still be on the call stack, and destroying its sender
    // there would crash.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // The pointer led into the content just dropped. The first two branches below create no tabs,
    // so without this the next render() would read the index of a deleted widget. m_tab keeps the
    // last index meanwhile.
    m_tabs = nullptr;
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("managementContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_loading) {
        auto *ring = new QProgressBar(content);
        ring->setObjectName(QStringLiteral("loadingRing"));
        // A range of 0 to 0 makes QProgressBar show a busy animation instead of a share of work
        // done.
        ring->setRange(0, 0);
        ring->setTextVisible(false);
        ring->setFixedSize(120, 6);
        layout->addWidget(ring, 0, Qt::AlignCenter);
    } else if (!m_company) {
        // The title bar is built without a company too, so the back button stays available on the
        // "no longer exists" screen.
        layout->addWidget(titleBar());
        QLabel *gone = ui::text(QStringLiteral("LA EMPRESA YA NO EXISTE."), QStringLiteral("title"),
                                   QStringLiteral("companyMissing"), content);
        gone->setAlignment(Qt::AlignCenter);
        layout->addWidget(gone, 1);
    } else {
        layout->addWidget(titleBar());
        m_tabs = new QTabWidget(content);
        m_tabs->setObjectName(QStringLiteral("companyTabs"));
        m_tabs->setDocumentMode(true);
        struct Tab
        {
            QWidget *body;
            QString label;
            QString icon;
        };
        // All four bodies are built on each render, not when a tab is opened. infoTab() and
        // dangerTab() dereference m_company without a test and rely on this branch being taken
        // only when it is set.
        const QList<Tab> tabs = {
            {infoTab(), QStringLiteral("EMPRESA"), QStringLiteral("info")},
            {branchesTab(), QStringLiteral("SUCURSALES"), QStringLiteral("apartment")},
            {adminsTab(), QStringLiteral("ADMINISTRADORES"), QStringLiteral("badge")},
            {dangerTab(), QStringLiteral("ZONA CRÍTICA"), QStringLiteral("warning")},
        };
        for (const Tab &tab : tabs) {
            auto *holder = new QWidget;
            auto *inset = new QVBoxLayout(holder);
            // The body sits in a holder so that the margins can follow the mode, 12 px at the
            // sides when compact and 24 otherwise, without each tab builder having to know of
            // them.
            inset->setContentsMargins(m_compact ? 12 : 24, 16, m_compact ? 12 : 24, 16);
            inset->addWidget(tab.body);
            // Compact tabs carry the icon alone, as four labels would not fit; the tooltip gives
            // the name in both modes.
            const int index = m_tabs->addTab(holder, icons::icon(tab.icon, theme::primary),
                                             m_compact ? QString() : tab.label);
            m_tabs->setTabToolTip(index, tab.label);
        }
        // Brings the remembered index into the valid range, 0 to 3 with these four tabs, so that
        // setCurrentIndex() is not handed one that does not exist.
        m_tabs->setCurrentIndex(qBound(0, m_tab, m_tabs->count() - 1));
        layout->addWidget(m_tabs, 1);
    }
    // Kept so that the next render() can find this content and take it out of the layout.
    m_content = content;
    m_layout->addWidget(content);
}

// ui::appBar hands the row and the back button out through the two pointers, which are used right
// after the call. Without a company the row gets only a stretch in place of the name and NIT.
QWidget *CompanyManagementPage::titleBar()
{
    QHBoxLayout *row = nullptr;
    QToolButton *back = nullptr;
    QFrame *bar = ui::appBar(nullptr, &row, &back);
    connect(back, &QToolButton::clicked, this, &CompanyManagementPage::closeRequested);
    if (m_company) {
        auto *lines = new QVBoxLayout;
        lines->setSpacing(0);
        QLabel *name = ui::text(m_company->name, QString(), QStringLiteral("pageTitle"), bar);
        name->setStyleSheet(QStringLiteral("font-weight: 800; font-size: 17px;"));
        lines->addWidget(name);
        QLabel *nit = ui::text(QStringLiteral("NIT ") + m_company->nit, QStringLiteral("muted"),
                                  QStringLiteral("pageSubtitle"), bar);
        nit->setStyleSheet(QStringLiteral("font-size: 12px;"));
        lines->addWidget(nit);
        row->addLayout(lines, 1);
    } else {
        row->addStretch(1);
    }
    return bar;
}

// The heading of a list tab with its "create" control. `run` is copied into the connection, so the
// caller may pass a temporary lambda; the tab is rebuilt with the page, and the control and its
// connection go with it.
QWidget *CompanyManagementPage::tabHeader(const QString &title, const QString &subtitle,
                                          const QString &action, const QString &objectName,
                                          const QString &icon, std::function<void()> run)
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    auto *lines = new QVBoxLayout;
    lines->addWidget(ui::text(title, QStringLiteral("headline"), QStringLiteral("tabTitle"), header));
    lines->addWidget(ui::text(subtitle, QStringLiteral("muted"), QStringLiteral("tabSubtitle"), header));
    row->addLayout(lines, 1);
    QAbstractButton *control;
    // Both forms get the same object name, so a lookup by name finds the control in either mode.
    // The compact one has no room for the action text and puts it in the tooltip.
    if (m_compact) {
        auto *iconButton = new QToolButton(header);
        iconButton->setObjectName(objectName);
        iconButton->setIcon(icons::icon(icon, theme::primary));
        iconButton->setToolTip(action);
        iconButton->setAutoRaise(true);
        control = iconButton;
    } else {
        control = ui::button(action, QStringLiteral("filled"), objectName, icon, header);
    }
    // The wrapping lambda drops the `checked` argument of clicked(), which `run` does not take.
    connect(control, &QAbstractButton::clicked, this, [run] { run(); });
    row->addWidget(control, 0, Qt::AlignTop);
    return header;
}

// --- EMPRESA ----------------------------------------------------------------------

QWidget *CompanyManagementPage::infoTab()
{
    // Needs m_company to be set; render() calls this only then. The reference serves just while
    // the tab is built and is not captured by any connection.
    const Company &company = *m_company;
    QFrame *card = ui::card(QStringLiteral("companyInfoCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);
    auto *top = new QHBoxLayout;
    top->addWidget(ui::avatar(QStringLiteral("apartment"), 48, card));
    QLabel *name = ui::text(company.name, QString(), QStringLiteral("companyInfoName"), card);
    name->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    top->addWidget(name, 1);
    // Typed as the common base class, so that the object name, the connection and the placement
    // below are written once for both kinds of button.
    QAbstractButton *edit;
    if (m_compact) {
        auto *button = new QToolButton(card);
        button->setIcon(icons::icon(QStringLiteral("settings"), theme::primary));
        button->setToolTip(QStringLiteral("EDITAR EMPRESA"));
        button->setAutoRaise(true);
        edit = button;
    } else {
        edit = ui::button(QStringLiteral("EDITAR"), QStringLiteral("filled"), QString(), QString(), card);
    }
    edit->setObjectName(QStringLiteral("editCompanyButton"));
    connect(edit, &QAbstractButton::clicked, this, &CompanyManagementPage::editCompany);
    top->addWidget(edit, 0, Qt::AlignTop);
    layout->addLayout(top);

    // The five texts may be blank and then show a dash, so a tile never looks broken or empty. The
    // state comes from a flag and needs none.
    const QList<std::pair<QString, QString>> tiles = {
        {QStringLiteral("NIT"), orDash(company.nit)},
        {QStringLiteral("ARL"), orDash(company.arl)},
        {QStringLiteral("DIRECCIÓN"), orDash(company.address)},
        {QStringLiteral("TELÉFONO"), orDash(company.phone)},
        {QStringLiteral("CORREO"), orDash(company.email)},
        {QStringLiteral("ESTADO"), company.isActive ? QStringLiteral("ACTIVA") : QStringLiteral("INACTIVA")},
    };
    // The tiles wrap to the card's width as the window changes, not to the
    // width the page had when it was built.
    auto *tileArea = new QWidget(card);
    tileArea->setObjectName(QStringLiteral("infoTiles"));
    auto *flow = new FlowLayout(tileArea, 12);
    flow->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < tiles.size(); ++i) {
        auto *tile = new QFrame(tileArea);
        tile->setObjectName(QStringLiteral("infoTile"));
        // The properties hold the whole label and value, independent of how much of the value the
        // tile has room to show.
        tile->setProperty("label", tiles.at(i).first);
        tile->setProperty("value", tiles.at(i).second);
        // One width for all tiles lets them line up in columns when the flow layout wraps them.
        tile->setFixedWidth(280);
        auto *lines = new QVBoxLayout(tile);
        lines->setContentsMargins(0, 0, 0, 0);
        QLabel *label = ui::text(tiles.at(i).first, QStringLiteral("muted"), QStringLiteral("infoTileLabel"), tile);
        label->setStyleSheet(QStringLiteral("font-size: 11px;"));
        lines->addWidget(label);
        // Two lines at most; a longer address or e-mail ends in "…" and
        // shows whole in its tooltip.
        auto *value = new ClampedText(tiles.at(i).second, 2, tile);
        value->setObjectName(QStringLiteral("infoTileValue"));
        // QWidget::font() gives read-only access, so the bold weight is set on a copy that is then
        // handed back. The rest of the font stays as the widget had it.
        QFont bold = value->font();
        bold.setBold(true);
        value->setFont(bold);
        value->setToolTip(tiles.at(i).second);
        lines->addWidget(value);
        flow->addWidget(tile);
    }
    layout->addWidget(tileArea);

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    // The stretch below the card takes the spare height; the card would otherwise grow to fill a
    // tall window.
    outer->addStretch(1);
    return ui::scrollArea(content);
}

void CompanyManagementPage::editCompany()
{
    // A click can still arrive after a reload has found the company gone, and the form needs its
    // values.
    if (!m_company)
        return;
    // The form copies what it shows while it is being constructed, so the address of this local
    // copy is not needed after that.
    const Company company = *m_company;
    auto *dialog = new CompanyFormDialog(this, &company);
    const QString id = m_companyId;
    // Returns false after an error so that the form is not taken as accepted, and true once the
    // store has been written. It captures the id rather than the page, so the save does not depend
    // on the page still being there.
    dialog->onAccept = [dialog, id] {
        if (dialog->rejectBlank())
            return false;
        // Asked when the form is accepted, not when it is opened, because a purge may begin while
        // the user is typing.
        if (ui::purgeRunning()) {
            dialog->setError(ui::kWaitForPurge);
            return false;
        }
        LocalDatabase::instance().organization().updateCompany(id, dialog->input());
        return true;
    };
    // The page may be gone when the dialog ends. A plain `this` in the result handler would then
    // dangle; the QPointer turns null instead. A cancelled dialog causes no reload.
    QPointer<CompanyManagementPage> self(this);
    openDialog(dialog, [self](int result) {
        if (self && result == QDialog::Accepted)
            self->changed();
    });
}

// --- SUCURSALES -------------------------------------------------------------------

QWidget *CompanyManagementPage::branchesTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("branchesTab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    // The create button passes nullopt, which editBranch() takes as a request for a new branch.
    layout->addWidget(tabHeader(QStringLiteral("SUCURSALES"),
                                QStringLiteral("LAS SUCURSALES SE CREAN DENTRO DE ESTA EMPRESA."),
                                QStringLiteral("CREAR SUCURSAL"), QStringLiteral("createBranchButton"),
                                QStringLiteral("apartment"), [this] { editBranch(std::nullopt); }));
    QList<QWidget *> cards;
    // std::as_const keeps the loop from detaching the shared list, which would copy all branches
    // only to read them.
    for (const Branch &branch : std::as_const(m_branches)) {
        QFrame *card = ui::card(QStringLiteral("branchCard"));
        // Ties the card to its record by id, because two branches may carry the same name.
        card->setProperty("branchId", branch.id);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 10, 12);
        row->addWidget(ui::avatar(QStringLiteral("apartment"), 40, card));
        auto *lines = new QVBoxLayout;
        QLabel *name = ui::text(branch.name, QString(), QStringLiteral("branchName"), card);
        name->setStyleSheet(QStringLiteral("font-weight: 800;"));
        lines->addWidget(name);
        lines->addWidget(ui::text(
            (branch.city.isEmpty() ? QStringLiteral("SIN CIUDAD") : branch.city) +
                QStringLiteral(" · ") +
                display_format::countText(branch.adminCount, QStringLiteral("ADMINISTRADOR"),
                                          QStringLiteral("ADMINISTRADORES")),
            QStringLiteral("muted"), QStringLiteral("branchLine"), card));
        row->addLayout(lines, 1);
        auto *menuButton = new QToolButton(card);
        menuButton->setObjectName(QStringLiteral("branchMenuButton"));
        icons::setButtonIcon(menuButton, QStringLiteral("more_vert"), theme::muted);
        menuButton->setAutoRaise(true);
        // With InstantPopup a press opens the menu directly; the button has no action of its own.
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(menuButton);
        QAction *edit = menu->addAction(QStringLiteral("EDITAR"));
        edit->setObjectName(QStringLiteral("editBranchAction"));
        edit->setData(QStringLiteral("edit"));
        QAction *remove = menu->addAction(QStringLiteral("ELIMINAR"));
        remove->setObjectName(QStringLiteral("deleteBranchAction"));
        remove->setData(QStringLiteral("delete"));
        menuButton->setMenu(menu);
        // `branch` is captured as a copy. The loop variable refers into m_branches, which reload()
        // replaces, possibly while the menu is open.
        connect(edit, &QAction::triggered, this, [this, branch] { editBranch(branch); });
        connect(remove, &QAction::triggered, this, [this, branch] { deleteBranch(branch); });
        row->addWidget(menuButton, 0, Qt::AlignTop);
        cards.append(card);
    }
    layout->addWidget(cardList(cards, emptyCard(QStringLiteral("branchesEmpty"), QStringLiteral("apartment"),
                                                QStringLiteral("SIN SUCURSALES"),
                                                QStringLiteral("CREA LA PRIMERA SUCURSAL DE ESTA EMPRESA."))),
                      1);
    return tab;
}

// One form for both cases: an empty `branch` creates, a filled one edits. The company is shown
// read-only, since a branch belongs to the company of this page and cannot be moved here.
void CompanyManagementPage::editBranch(const std::optional<Branch> &branch)
{
    if (!m_company)
        return;
    const bool editing = branch.has_value();
    // Creating starts from a default Branch, so the fields below are filled the same way in both
    // cases.
    const Branch shown = branch.value_or(Branch{});
    auto *dialog = new FormDialog(this, editing ? QStringLiteral("EDITAR SUCURSAL") : QStringLiteral("CREAR SUCURSAL"),
                                  620, editing ? QStringLiteral("GUARDAR CAMBIOS") : QStringLiteral("CREAR SUCURSAL"),
                                  QStringLiteral("branchDialog"));
    dialog->addReadOnly(QStringLiteral("EMPRESA"), m_company->name);
    QLineEdit *name = upperInput(QStringLiteral("branchNameField"), shown.name);
    QLineEdit *city = upperInput(QStringLiteral("branchCityField"), shown.city);
    QLineEdit *address = upperInput(QStringLiteral("branchAddressField"), shown.address);
    QLineEdit *phone = upperInput(QStringLiteral("branchPhoneField"), shown.phone);
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    QLineEdit *email = plainInput(QStringLiteral("branchEmailField"), shown.email);
    dialog->addField(QStringLiteral("NOMBRE DE LA SUCURSAL *"), name);
    dialog->addField(QStringLiteral("CIUDAD / UBICACIÓN"), city);
    dialog->addField(QStringLiteral("DIRECCIÓN"), address);
    dialog->addField(QStringLiteral("TELÉFONO"), phone);
    dialog->addField(QStringLiteral("CORREO"), email);
    // Stays null when creating. The accept handler tests for that and hands the new branch over as
    // active.
    QCheckBox *active = nullptr;
    if (editing) {
        active = ui::switchBox(QStringLiteral("SUCURSAL ACTIVA"), shown.isActive,
                                  QStringLiteral("branchActiveSwitch"));
        dialog->addWidget(active);
    }
    const QString companyId = m_companyId;
    // Captures by value everything it needs: the widget pointers, the ids and the mode. These
    // locals are gone when the user accepts, so a capture by reference would read dead memory. The
    // name is the only required text; the others may be left blank.
    dialog->onAccept = [=] {
        if (name->text().trimmed().isEmpty()) {
            dialog->setError(QStringLiteral("El nombre de la sucursal es obligatorio."));
            return false;
        }
        if (ui::purgeRunning()) {
            dialog->setError(ui::kWaitForPurge);
            return false;
        }
        // Read from the widgets at this moment, so it holds what the user last typed. The name is
        // trimmed only for the blank test above and goes to the store as typed.
        BranchInput input{companyId, name->text(), city->text(), address->text(), phone->text(),
                          email->text(), active ? active->isChecked() : true};
        OrganizationStore organization = LocalDatabase::instance().organization();
        if (editing)
            organization.updateBranch(shown.id, input);
        else
            organization.createBranch(input);
        return true;
    };
    QPointer<CompanyManagementPage> self(this);
    openDialog(dialog, [self](int result) {
        if (self && result == QDialog::Accepted)
            self->changed();
    });
    name->setFocus();
}

// Asks for confirmation, runs `write` and refreshes the page; deleting a branch or an
// administrator and resetting a password all go through here. `write` reports failure by throwing.
// `done` is the message after success, and an empty one shows none.
void CompanyManagementPage::confirmWrite(const QString &title, const QString &text,
                                         const QString &yes, bool danger, const QString &objectName,
                                         std::function<void()> write, const QString &done)
{
    auto *dialog = new ConfirmDialog(this, title, text, yes, danger, objectName);
    QPointer<CompanyManagementPage> self(this);
    openDialog(dialog, [self, write, done](int result) {
        // The order matters: the page is tested before it is used, and savesAllowed() comes last
        // because it shows a message, which a user who cancelled should not see.
        if (!self || result != QDialog::Accepted || !self->savesAllowed())
            return;
        try {
            write();
        } catch (const std::exception &failure) {
            // A failed write ends here: no reload, no word to the owner and no success message,
            // only the reason.
            ui::showSnack(self, ui::cleanError(failure), true);
            return;
        }
        self->changed();
        // changed() runs the owner's callback, which may close the page, so the pointer is tested
        // a second time before the message is shown on it.
        if (!done.isEmpty() && self && isMounted(self))
            ui::showSnack(self, done);
    });
}

void CompanyManagementPage::deleteBranch(const Branch &branch)
{
    // The handler keeps just the id, as a copy, because the confirmation can be answered after the
    // list behind `branch` has been reloaded. No completion text is passed: the card vanishing
    // from the list is the sign of success.
    const QString id = branch.id;
    confirmWrite(
        QStringLiteral("ELIMINAR SUCURSAL"),
        QStringLiteral("¿ELIMINAR ") + branch.name +
            QStringLiteral("? LOS REGISTROS HISTÓRICOS SE CONSERVARÁN EN TRAZABILIDAD HASTA QUE SE "
                           "USE “LIMPIAR EMPRESA”."),
        QStringLiteral("ELIMINAR"), true, QStringLiteral("deleteBranchDialog"),
        [id] { LocalDatabase::instance().organization().deleteBranch(id); });
}

// --- ADMINISTRADORES --------------------------------------------------------------

QWidget *CompanyManagementPage::adminsTab()
{
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("adminsTab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    // createAdmin() itself checks that an active branch exists, so the button is shown in any case
    // and explains itself when pressed.
    layout->addWidget(tabHeader(QStringLiteral("ADMINISTRADORES"),
                                QStringLiteral("UN ADMINISTRADOR PUEDE CONTROLAR UNA O VARIAS "
                                               "SUCURSALES DE ESTA EMPRESA."),
                                QStringLiteral("CREAR ADMINISTRADOR"),
                                QStringLiteral("createAdminButton"), QStringLiteral("person_add"),
                                [this] { createAdmin(); }));
    QList<QWidget *> cards;
    for (const AppUser &admin : std::as_const(m_admins)) {
        QFrame *card = ui::card(QStringLiteral("adminCard"));
        card->setProperty("userId", admin.id);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 10, 12);
        row->addWidget(ui::avatar(QStringLiteral("badge"), 40, card), 0, Qt::AlignTop);
        auto *lines = new QVBoxLayout;
        QLabel *name = ui::text(admin.fullName, QString(), QStringLiteral("adminName"), card);
        name->setStyleSheet(QStringLiteral("font-weight: 800;"));
        lines->addWidget(name);
        // The administrator's branches come as one ready text; a blank one shows a dash.
        lines->addWidget(ui::text(QStringLiteral("SUCURSALES: ") + orDash(admin.branchName),
                                     QStringLiteral("muted"), QStringLiteral("adminBranches"), card));
        // The chips wrap, so a narrow window keeps every one of them in view.
        auto *chipBox = new QWidget(card);
        chipBox->setObjectName(QStringLiteral("adminChips"));
        auto *chips = new FlowLayout(chipBox, 6);
        chips->addWidget(ui::chip(QStringLiteral("USUARIO: ") + admin.username,
                                     QStringLiteral("adminUserChip"), QString(), chipBox));
        chips->addWidget(ui::chip(QStringLiteral("CONTRASEÑA: ") +
                                         (admin.mustChangePassword ? admin.identityNumber
                                                                   : QStringLiteral("CAMBIADA POR EL USUARIO")),
                                     QStringLiteral("adminPasswordChip"), QString(), chipBox));
        chips->addWidget(ui::chip(admin.isActive ? QStringLiteral("ACTIVO") : QStringLiteral("INACTIVO"),
                                     QStringLiteral("adminStateChip"), QString(), chipBox));
        lines->addWidget(chipBox);
        // The note belongs only to accounts whose password the user has already changed, where the
        // chip above has no value to show and says so instead.
        if (!admin.mustChangePassword) {
            QLabel *note = ui::text(QStringLiteral("POR SEGURIDAD, LA CONTRASEÑA ACTUAL NO PUEDE "
                                                      "VISUALIZARSE. EL SUPER ADMINISTRADOR SOLO PUEDE "
                                                      "RESTABLECERLA."),
                                       QStringLiteral("muted"), QStringLiteral("adminPasswordNote"), card);
            note->setStyleSheet(QStringLiteral("font-size: 11px;"));
            lines->addWidget(note);
        }
        row->addLayout(lines, 1);
        auto *menuButton = new QToolButton(card);
        menuButton->setObjectName(QStringLiteral("adminMenuButton"));
        icons::setButtonIcon(menuButton, QStringLiteral("more_vert"), theme::muted);
        menuButton->setAutoRaise(true);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(menuButton);
        QAction *edit = menu->addAction(QStringLiteral("EDITAR"));
        edit->setObjectName(QStringLiteral("editAdminAction"));
        edit->setData(QStringLiteral("edit"));
        // Captures a copy of the administrator, as the branch menu does, because reload() replaces
        // the list that `admin` refers into.
        connect(edit, &QAction::triggered, this, [this, admin] { editAdmin(admin); });
        // Only an active administrator is offered a reset. Editing and deleting stay available for
        // an inactive one, who can be made active again in the edit form.
        if (admin.isActive) {
            QAction *reset = menu->addAction(icons::icon(QStringLiteral("password"), theme::primary),
                                             QStringLiteral("RESTABLECER CONTRASEÑA"));
            reset->setObjectName(QStringLiteral("resetAdminAction"));
            reset->setData(QStringLiteral("reset"));
            connect(reset, &QAction::triggered, this, [this, admin] { resetAdminPassword(admin); });
        }
        QAction *remove = menu->addAction(QStringLiteral("ELIMINAR"));
        remove->setObjectName(QStringLiteral("deleteAdminAction"));
        remove->setData(QStringLiteral("delete"));
        connect(remove, &QAction::triggered, this, [this, admin] { deleteAdmin(admin); });
        menuButton->setMenu(menu);
        row->addWidget(menuButton, 0, Qt::AlignTop);
        cards.append(card);
    }
    layout->addWidget(cardList(cards, emptyCard(QStringLiteral("adminsEmpty"), QStringLiteral("badge"),
                                                QStringLiteral("SIN ADMINISTRADORES"),
                                                QStringLiteral("CREA UN ADMINISTRADOR Y ASÍGNALE UNA O "
                                                               "VARIAS SUCURSALES."))),
                      1);
    return tab;
}

// Lets the user tick branches and passes the result to `onChosen` on acceptance only. Active
// branches alone are offered. An id in `current` without a row here would stay chosen and could
// not be unticked, so callers should pass active ids, as editAdmin() does through
// activeBranchIds().
void CompanyManagementPage::selectBranches(QWidget *anchor, const QStringList &current,
                                           std::function<void(QStringList)> onChosen)
{
    QList<Branch> offered;
    for (const Branch &branch : std::as_const(m_branches)) {
        if (branch.isActive)
            offered.append(branch);
    }
    auto *dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("branchSelectionDialog"));
    QVBoxLayout *layout = dialog->contentLayout();
    QLabel *title = ui::text(QStringLiteral("SUCURSALES ADMINISTRADAS"), QStringLiteral("headline"),
                                QStringLiteral("dialogTitle"));
    title->setWordWrap(true);
    dialog->setContentWidth(472);
    layout->addWidget(title);
    // A working copy shared by the toggle handlers and the result handler; it lives as long as one
    // of them does. The caller's own list stays untouched until `onChosen` runs, so cancelling
    // needs no undo.
    auto chosen = std::make_shared<QStringList>(current);
    // Created before the rows because each toggle handler captures it, though it is placed in the
    // layout after them.
    auto *apply = ui::button(QStringLiteral("APLICAR"), QStringLiteral("filled"),
                                QStringLiteral("dialogAccept"));
    if (offered.isEmpty()) {
        layout->addWidget(ui::text(QStringLiteral("NO HAY SUCURSALES ACTIVAS EN ESTA EMPRESA."),
                                      QStringLiteral("muted"), QStringLiteral("noActiveBranches")));
    }
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const Branch &branch : offered) {
        // A long name wraps beside its box.
        auto *row = new WrappedCheckBox(branch.city.isEmpty() ? branch.name
                                                              : branch.name + QStringLiteral("\n") + branch.city,
                                        QStringLiteral("branchCheck"));
        row->label()->setStyleSheet(QStringLiteral("font-weight: 700;"));
        QCheckBox *check = row->box();
        check->setProperty("branchId", branch.id);
        // Set before toggled() is connected, so filling in the initial ticks does not run the
        // handler and reorder the list.
        check->setChecked(chosen->contains(branch.id));
        const QString id = branch.id;
        connect(check, &QCheckBox::toggled, dialog, [chosen, id, apply](bool on) {
            // Removing first keeps an id from being listed twice. A branch ticked again moves to
            // the end: from {a, b}, unticking and ticking a gives {b, a}.
            chosen->removeAll(id);
            if (on)
                chosen->append(id);
            // At least one branch must stay ticked for the choice to be applied, so `onChosen` is
            // not given an empty list through this button.
            apply->setEnabled(!chosen->isEmpty());
        });
        rows->addWidget(row);
    }
    layout->addWidget(ui::scrollArea(list));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = ui::button(QStringLiteral("CANCELAR"), QStringLiteral("text"),
                                 QStringLiteral("dialogCancel"));
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    // Sets the starting state, since no toggle has happened yet. With nothing chosen, or no active
    // branch to offer, the button starts disabled.
    apply->setEnabled(!chosen->isEmpty());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
    openDialog(dialog, [chosen, onChosen](int result) {
        if (result == QDialog::Accepted && onChosen)
            onChosen(*chosen);
    });
}

// Creates an administrator for one or more branches of this company. It refuses early without an
// active branch: the picker offers only active ones and the form insists on a choice, so it could
// never be completed.
void CompanyManagementPage::createAdmin()
{
    if (!m_company)
        return;
    bool anyActive = false;
    for (const Branch &branch : std::as_const(m_branches))
        anyActive = anyActive || branch.isActive;
    if (!anyActive) {
        ui::showSnack(this, QStringLiteral("PRIMERO CREA UNA SUCURSAL ACTIVA."));
        return;
    }
    auto *dialog = new FormDialog(this, QStringLiteral("CREAR ADMINISTRADOR"), 640,
                                  QStringLiteral("CREAR ADMINISTRADOR"), QStringLiteral("adminDialog"));
    dialog->addReadOnly(QStringLiteral("EMPRESA"), m_company->name);
    // Shared by the picker and the accept handler. Both must see the same list, which a capture by
    // value of a plain QStringList would not give them.
    auto chosen = std::make_shared<QStringList>();
    auto *picker = new BranchPickerField(QStringLiteral("Selecciona una o varias sucursales"));
    dialog->addField(QStringLiteral("SUCURSALES *"), picker);
    // Shows the placeholder; the picker's constructor only stores it.
    picker->setNames(QString());
    QLineEdit *name = upperInput(QStringLiteral("adminNameField"), QString());
    QLineEdit *identity = upperInput(QStringLiteral("adminIdentityField"), QString());
    identity->setInputMethodHints(Qt::ImhDigitsOnly);
    QLineEdit *email = plainInput(QStringLiteral("adminEmailField"), QString());
    QLineEdit *phone = upperInput(QStringLiteral("adminPhoneField"), QString());
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    dialog->addField(QStringLiteral("NOMBRE COMPLETO *"), name);
    dialog->addField(QStringLiteral("CÉDULA *"), identity,
                     QStringLiteral("LA CÉDULA SERÁ EL USUARIO Y LA CONTRASEÑA TEMPORAL."));
    dialog->addField(QStringLiteral("CORREO"), email);
    dialog->addField(QStringLiteral("TELÉFONO"), phone);
    QPointer<CompanyManagementPage> self(this);
    connect(picker, &QPushButton::clicked, dialog, [self, dialog, picker, chosen] {
        // The branch choice needs the page for its list of branches, so a press does nothing once
        // the page is gone.
        if (!self)
            return;
        // Anchored on the form, not on the page, as it is opened from there. The current choice
        // goes in, so opening the picker again starts with the earlier ticks.
        self->selectBranches(dialog, *chosen, [self, picker, chosen](const QStringList &ids) {
            *chosen = ids;
            if (self)
                picker->setNames(self->branchNames(ids));
        });
    });
    const QString companyId = m_companyId;
    dialog->onAccept = [=] {
        // All three requirements share one message. The choice starts empty and selectBranches()
        // does not apply an empty one, so the last test catches a picker that was never used.
        if (name->text().trimmed().isEmpty() || identity->text().trimmed().isEmpty() ||
            chosen->isEmpty()) {
            dialog->setError(QStringLiteral("Nombre, cédula y al menos una sucursal son obligatorios."));
            return false;
        }
        if (ui::purgeRunning()) {
            dialog->setError(ui::kWaitForPurge);
            return false;
        }
        // `*chosen` is read at acceptance and so holds the latest choice, not the empty list the
        // form began with.
        LocalDatabase::instance().organization().createSectionAdminForBranches(
            NewSectionAdmin{*chosen, companyId, name->text(), identity->text(), email->text(),
                            phone->text()});
        return true;
    };
    openDialog(dialog, [self](int result) {
        if (self && result == QDialog::Accepted)
            self->changed();
    });
    name->setFocus();
}

// Edits an administrator's data, branches and active state in one form. The branch ids are read
// from the store when the form opens, because the page itself holds only their names as text.
void CompanyManagementPage::editAdmin(const AppUser &admin)
{
    QStringList former;
    try {
        former = LocalDatabase::instance().organization().getAdminBranchIds(admin.id, true);
    } catch (const std::exception &failure) {
        // Without the present branches the form would open with a false empty choice, so a failed
        // read ends here and no dialog is shown.
        ui::showSnack(this, ui::cleanError(failure), true);
        return;
    }
    // The picker offers only active branches, so inactive ones are left out from the start. With
    // former ids {a, c} and c inactive, the form opens with {a}, and that is also the list saved
    // if the choice is not touched.
    auto chosen = std::make_shared<QStringList>(activeBranchIds(former));
    auto *dialog = new FormDialog(this, QStringLiteral("EDITAR ADMINISTRADOR"), 640,
                                  QStringLiteral("GUARDAR CAMBIOS"), QStringLiteral("adminDialog"));
    auto *picker = new BranchPickerField(QStringLiteral("Selecciona al menos una sucursal"));
    dialog->addField(QStringLiteral("SUCURSALES ADMINISTRADAS *"), picker);
    // Shows the names at once; the same call follows each new choice below.
    picker->setNames(branchNames(*chosen));
    QLineEdit *name = upperInput(QStringLiteral("adminNameField"), admin.fullName);
    QLineEdit *identity = upperInput(QStringLiteral("adminIdentityField"), admin.identityNumber);
    identity->setInputMethodHints(Qt::ImhDigitsOnly);
    QLineEdit *email = plainInput(QStringLiteral("adminEmailField"), admin.email);
    QLineEdit *phone = upperInput(QStringLiteral("adminPhoneField"), admin.phone);
    phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    dialog->addField(QStringLiteral("NOMBRE COMPLETO *"), name);
    dialog->addField(QStringLiteral("CÉDULA / USUARIO *"), identity);
    dialog->addField(QStringLiteral("CORREO"), email);
    dialog->addField(QStringLiteral("TELÉFONO"), phone);
    QCheckBox *active = ui::switchBox(QStringLiteral("ADMINISTRADOR ACTIVO"), admin.isActive,
                                         QStringLiteral("adminActiveSwitch"));
    dialog->addWidget(active);
    QPointer<CompanyManagementPage> self(this);
    connect(picker, &QPushButton::clicked, dialog, [self, dialog, picker, chosen] {
        if (!self)
            return;
        // As in createAdmin(), the shared list is replaced first and the shown names after it. The
        // names need the page's branches and are left alone if the page has gone, while the choice
        // itself is still kept for saving.
        self->selectBranches(dialog, *chosen, [self, picker, chosen](const QStringList &ids) {
            *chosen = ids;
            if (self)
                picker->setNames(self->branchNames(ids));
        });
    });
    const QString userId = admin.id;
    dialog->onAccept = [=] {
        // Branches are required only while the switch is on. An administrator without any can be
        // saved as inactive, but is refused as active. Name and identity are required in both
        // cases.
        if (name->text().trimmed().isEmpty() || identity->text().trimmed().isEmpty() ||
            (active->isChecked() && chosen->isEmpty())) {
            dialog->setError(
                QStringLiteral("Nombre, cédula y sucursal son obligatorios para un Administrador activo."));
            return false;
        }
        if (ui::purgeRunning()) {
            dialog->setError(ui::kWaitForPurge);
            return false;
        }
        // The data and the branch choice are saved together: a refused
        // choice leaves the administrator as he was.
        LocalDatabase::instance().organization().saveSectionAdmin(
            SectionAdminChanges{userId, name->text(), identity->text(), email->text(), phone->text(),
                                active->isChecked()},
            *chosen);
        return true;
    };
    // Reloads only after a saved form; the card, its chips and the branch line are then rebuilt
    // from the store.
    openDialog(dialog, [self](int result) {
        if (self && result == QDialog::Accepted)
            self->changed();
    });
}

void CompanyManagementPage::resetAdminPassword(const AppUser &admin)
{
    // Goes through confirmWrite() like the deletions, but as a harmless action (`danger` false)
    // and with a completion text: nothing in the list need change visibly after a reset, so the
    // user would otherwise see no result.
    const QString id = admin.id;
    confirmWrite(
        QStringLiteral("RESTABLECER CONTRASEÑA"),
        QStringLiteral("LA CONTRASEÑA TEMPORAL DE ") + admin.fullName +
            QStringLiteral(" VOLVERÁ A SER SU NÚMERO DE CÉDULA Y DEBERÁ CAMBIARLA AL INGRESAR."),
        QStringLiteral("RESTABLECER"), false, QStringLiteral("resetPasswordDialog"),
        [id] { LocalDatabase::instance().auth().resetWorkerPassword(id); },
        QStringLiteral("CONTRASEÑA RESTABLECIDA A LA CÉDULA."));
}

void CompanyManagementPage::deleteAdmin(const AppUser &admin)
{
    // Only the id is kept for the write, for the same reason as in deleteBranch(); the name serves
    // just for the question.
    const QString id = admin.id;
    confirmWrite(QStringLiteral("ELIMINAR ADMINISTRADOR"),
                 QStringLiteral("¿ELIMINAR A ") + admin.fullName +
                     QStringLiteral("? SUS ACCIONES HISTÓRICAS SE CONSERVARÁN HASTA QUE SE LIMPIE "
                                    "COMPLETAMENTE LA EMPRESA."),
                 QStringLiteral("ELIMINAR"), true, QStringLiteral("deleteAdminDialog"),
                 [id] { LocalDatabase::instance().organization().deleteSectionAdmin(id); });
}

// --- ZONA CRÍTICA -----------------------------------------------------------------

QWidget *CompanyManagementPage::dangerTab()
{
    // Like infoTab(), this needs m_company to be set, as the warning below names the company.
    QFrame *card = ui::card(QStringLiteral("dangerCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(12);
    auto *top = new QHBoxLayout;
    auto *icon = new QLabel(card);
    icon->setPixmap(icons::pixmap(QStringLiteral("warning"), 26, theme::error));
    top->addWidget(icon);
    QLabel *title = ui::text(QStringLiteral("ZONA CRÍTICA"), QStringLiteral("title"),
                                QStringLiteral("dangerTitle"), card);
    top->addWidget(title, 1);
    layout->addLayout(top);
    layout->addWidget(ui::text(QStringLiteral("LIMPIAR EMPRESA ELIMINA ") + m_company->name +
                                      QStringLiteral(" Y ABSOLUTAMENTE TODA SU INFORMACIÓN, INCLUIDA LA "
                                                     "TRAZABILIDAD DE ESA EMPRESA. ESTA ACCIÓN NO TIENE "
                                                     "DESHACER."),
                                  QString(), QStringLiteral("dangerText"), card));
    QPushButton *purge = ui::button(QStringLiteral("LIMPIAR Y ELIMINAR EMPRESA"), QStringLiteral("danger"),
                                       QStringLiteral("purgeCompanyButton"), QString(), card);
    purge->setIcon(icons::icon(QStringLiteral("delete_forever"), Qt::white));
    // The lambda drops the returned task. A QCoro task starts at once and runs on without its
    // handle, so purgeCompany() must look after its own errors and the page's lifetime.
    connect(purge, &QPushButton::clicked, this, [this] { purgeCompany(); });
    layout->addWidget(purge, 0, Qt::AlignLeft);

    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);
    outer->addStretch(1);
    return ui::scrollArea(content);
}

// Asks for confirmation with a password, runs the purge and closes the page on success. The page
// can disappear during either wait, so each is followed by a check before a member is touched.
QCoro::Task<> CompanyManagementPage::purgeCompany()
{
    if (m_purging || !m_company)
        co_return;
    // Copied before the dialog opens: a store change may run reload() meanwhile and replace or
    // empty m_company.
    const QString name = m_company->name;
    QPointer<CompanyManagementPage> self(this);
    const std::optional<QString> password = confirmSuperAdminCriticalActionWithPassword(
        this, QStringLiteral("LIMPIAR Y ELIMINAR EMPRESA"),
        QStringLiteral("ESTA ACCIÓN ELIMINARÁ DEFINITIVAMENTE ") + name +
            QStringLiteral(", SUS SUCURSALES, ADMINISTRADORES, PERSONAL, CARGOS, PERMISOS, OT, HSE, "
                           "ALMACÉN, ARCHIVOS ASOCIADOS, SINCRONIZACIÓN Y TRAZABILIDAD DE ESTA EMPRESA. "
                           "NO SE PUEDE DESHACER."),
        name, QStringLiteral("ELIMINAR TODO"));
    // An empty password means the action was not confirmed. `self` is tested before m_purging,
    // which is a member and must not be read on a deleted page. The flag is tested again because
    // another call may have passed the first test while this one was waiting.
    if (!password || !self || !isMounted(self) || m_purging)
        co_return;
    // Set only after confirmation, so a cancelled dialog leaves nothing to reset.
    m_purging = true;
    const CompanyPurgeOutcome outcome = co_await purgeCompanyData(*password, m_companyId);
    // The coroutine resumes when the purge answers, however long that takes. If the page has been
    // closed by then, there is nowhere left to show the outcome.
    if (!self || !isMounted(self))
        co_return;
    // Cleared for both outcomes, so that a failed purge can be tried again from the same page.
    m_purging = false;
    // Shown before the signal, since closeRequested closes the page and `this` should not be used
    // after it. After a failure the page stays open with the reason on view.
    ui::showSnack(this, outcome.message, !outcome.ok);
    if (outcome.ok)
        emit closeRequested();
}
