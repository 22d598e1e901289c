/*
 * Shows companies as a grid of cards and lets the user create, open or purge them. reload() and
 * reloadIfChanged() read the companies and two count tables from the store, and render() rebuilds
 * the body from them as a loading ring, an error card, an empty notice or the grid. renderGrid()
 * just places existing cards again, so a resize builds no new ones. m_busy holds back creation,
 * purging and background refreshes. Work that resumes after a dialog, a pushed page or a purge
 * first checks a QPointer, since this page may be gone by then.
 */
#include "screens/organization/companies_page.h"

#include "data/local_database.h"
#include "data/organization/organization_store.h"
#include "models/display_format.h"
#include "screens/navigation_stack.h"
#include "screens/organization/company_form_dialog.h"
#include "screens/organization/company_management_page.h"
#include "screens/organization/flow_layout.h"
#include "screens/store_commit_watch.h"
#include "sync/client/sync_client_link.h"
#include "widgets/clamped_text.h"
#include "widgets/critical_confirmation_dialog.h"
#include "widgets/empty_state.h"
#include "widgets/form_dialog.h"
#include "widgets/icons.h"
#include "widgets/section_header.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kMaxColumnWidth = 470;
constexpr int kGap = 16;
const QString kCreate = QStringLiteral("CREAR EMPRESA");

// Blank text counts as missing, but a value with content is returned untrimmed.
QString orDash(const QString &value)
{
    return value.trimmed().isEmpty() ? QStringLiteral("—") : value;
}

QProgressBar *ring(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("loadingRing"));
    // An empty range makes the bar move without showing a percentage, as the length of the read
    // isn't known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    return bar;
}

} // namespace

CompaniesPage::CompaniesPage(std::function<void()> onDataChanged, QWidget *parent)
    : QWidget(parent)
    , m_onDataChanged(std::move(onDataChanged))
{
    setObjectName(QStringLiteral("companiesPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("busyBar"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    layout->addWidget(m_progress);

    m_create = ui::button(kCreate, QStringLiteral("filled"), QStringLiteral("createCompanyButton"),
                             QStringLiteral("apartment"));
    m_create->setToolTip(kCreate);
    connect(m_create, &QPushButton::clicked, this, &CompaniesPage::createCompany);
    m_header = new SectionHeader(QStringLiteral("EMPRESAS"),
                                 QStringLiteral("PRIMERO CREA UNA EMPRESA. DENTRO DE ELLA PODRÁS "
                                                "CREAR SUS SUCURSALES Y ADMINISTRADORES."),
                                 m_create, this);
    layout->addWidget(m_header);

    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_bodyLayout, 1);
    // m_loading starts as true, so this first render shows the ring. The queued reload() below
    // replaces it, and is dropped if the page is destroyed before it runs.
    render();
    // The first read runs once the page is on screen, behind the loading ring.
    QMetaObject::invokeMethod(this, [this] { reload(); }, Qt::QueuedConnection);
    // Companies that arrive by sync, or are made in another window, show
    // without leaving the page.
    reloadOnStoreChanges(this, {"companies", "branches", "users"}, [this] { reloadIfChanged(); });
}

void CompaniesPage::reloadIfChanged()
{
    // A store change during a load or a purge is ignored here; a purge that succeeds ends with its
    // own reload().
    if (m_loading || m_busy)
        return;
    try {
        OrganizationStore organization = LocalDatabase::instance().organization();
        const QList<Company> companies = organization.getCompanies();
        const QHash<QString, int> branches = organization.getBranchCountsByCompany();
        const QHash<QString, int> admins = organization.getSectionAdminCountsByCompany();
        // Decides whether the page is drawn again. A field newly shown on the cards has to be
        // added here too, or a change to it alone would leave the old card on screen.
        const auto same = [](const Company &a, const Company &b) {
            return a.id == b.id && a.name == b.name && a.nit == b.nit && a.address == b.address
                && a.phone == b.phone && a.email == b.email && a.logoPath == b.logoPath
                && a.arl == b.arl && a.isActive == b.isActive;
        };
        // A standing error counts as a change, so the first good read after a failure removes the
        // error card even when the data is the same. Companies are compared by position, so a new
        // order also redraws the grid.
        bool unchanged = m_error.isEmpty() && companies.size() == m_companies.size()
            && branches == m_branchCounts && admins == m_adminCounts;
        for (qsizetype i = 0; unchanged && i < companies.size(); ++i)
            unchanged = same(companies.at(i), m_companies.at(i));
        if (unchanged)
            return;
        m_companies = companies;
        m_branchCounts = branches;
        m_adminCounts = admins;
        m_error.clear();
    } catch (const std::exception &failure) {
        m_error = ui::cleanError(failure);
    }
    render();
}

int CompaniesPage::columnsFor(int width)
{
    // Divides by a column plus its gap, 470 + 16 = 486, and rounds up: a width of 486 gives one
    // column, 487 gives two and 1000 gives three. A width of 0 still gives one, which keeps the
    // division by the column count in renderGrid() valid.
    return qMax(1, int(std::ceil(double(width) / double(kMaxColumnWidth + kGap))));
}

int CompaniesPage::cardHeightFor(int width)
{
    // The limit is tested against the width of the whole grid, not of one card.
    return width >= 720 ? 325 : 350;
}

int CompaniesPage::gridWidth() const
{
    // Uses the page's own width because a grid just built by render() hasn't been laid out yet;
    // the layouts around it have no side margins.
    return width();
}

void CompaniesPage::reload()
{
    m_loading = true;
    m_error.clear();
    render();
    try {
        OrganizationStore organization = LocalDatabase::instance().organization();
        // The reads go into locals first, so if one throws, the previous companies and counts stay
        // together as they were and render() shows the error card instead.
        QList<Company> companies = organization.getCompanies();
        QHash<QString, int> branches = organization.getBranchCountsByCompany();
        QHash<QString, int> admins = organization.getSectionAdminCountsByCompany();
        m_companies = companies;
        m_branchCounts = branches;
        m_adminCounts = admins;
    } catch (const std::exception &failure) {
        m_error = ui::cleanError(failure);
    }
    // Must be cleared before render(), which would otherwise build the ring again and leave the
    // create button disabled.
    m_loading = false;
    render();
}

void CompaniesPage::setBusy(bool busy)
{
    m_busy = busy;
    m_progress->setVisible(busy);
    m_create->setEnabled(!m_loading && !m_busy);
    // Finds the menu buttons by the object name given in companyCard(); the two must stay the
    // same. The button that opens a company stays enabled.
    for (QWidget *card : std::as_const(m_cards)) {
        if (auto *menu = card->findChild<QToolButton *>(QStringLiteral("companyMenuButton")))
            menu->setEnabled(!busy);
    }
}

void CompaniesPage::render()
{
    // Measures the whole window, not this page. Under 600 pixels the create button keeps just its
    // icon, and its tooltip still gives the name.
    const bool compact = window()->width() < 600;
    m_create->setText(compact ? QString() : kCreate);
    m_create->setEnabled(!m_loading && !m_busy);

    // The old body is deleted later, not at once, because render() can run from a click on the
    // retry button inside it, and that button must outlive its own signal.
    if (m_body) {
        m_bodyLayout->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = nullptr;
    m_grid = nullptr;
    m_cards.clear();
    // columnsFor() never returns 0, so resetting these makes renderGrid() place the new cards even
    // when the width hasn't changed.
    m_columns = 0;
    m_cardHeight = 0;

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("companiesBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order sets the precedence: loading hides an error, and an error hides companies still
    // held from an earlier read.
    if (m_loading) {
        layout->addStretch(1);
        layout->addWidget(ring(body), 0, Qt::AlignCenter);
        layout->addStretch(1);
    } else if (!m_error.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("companiesErrorCard"), body);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(24, 24, 24, 24);
        auto *icon = new QLabel(card);
        icon->setPixmap(icons::pixmap(QStringLiteral("wifi_off"), 40, theme::error));
        inner->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel *message = ui::text(m_error, QString(), QStringLiteral("companiesError"), card);
        message->setAlignment(Qt::AlignCenter);
        inner->addWidget(message);
        QPushButton *retry = ui::button(QStringLiteral("REINTENTAR"), QStringLiteral("filled"),
                                           QStringLiteral("retryButton"), QString(), card);
        connect(retry, &QPushButton::clicked, this, &CompaniesPage::reload);
        inner->addWidget(retry, 0, Qt::AlignHCenter);
        layout->addWidget(card);
        layout->addStretch(1);
    } else if (m_companies.isEmpty()) {
        QFrame *card = ui::card(QStringLiteral("companiesEmptyCard"), body);
        auto *inner = new QVBoxLayout(card);
        inner->setContentsMargins(24, 32, 24, 32);
        inner->addWidget(
            new EmptyState(QStringLiteral("apartment"), QStringLiteral("AÚN NO HAY EMPRESAS"),
                           QStringLiteral("CREA LA PRIMERA EMPRESA PARA COMENZAR."), card));
        layout->addWidget(card);
        layout->addStretch(1);
    } else {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("companiesGrid"));
        m_grid = new QGridLayout(content);
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setHorizontalSpacing(kGap);
        m_grid->setVerticalSpacing(kGap);
        for (const Company &company : std::as_const(m_companies))
            m_cards.append(companyCard(company));
        layout->addWidget(ui::scrollArea(content, body));
    }
    m_body = body;
    m_bodyLayout->addWidget(body);
    renderGrid();
    // The new cards come with enabled menu buttons, so the present busy state is applied to them
    // again.
    setBusy(m_busy);
}

void CompaniesPage::renderGrid()
{
    if (!m_grid)
        return;
    const int width = gridWidth();
    const int columns = columnsFor(width);
    const int height = cardHeightFor(width);
    // Most resize steps keep the same columns and height; stopping here spares the grid a new
    // layout each time.
    if (columns == m_columns && height == m_cardHeight)
        return;
    m_columns = columns;
    m_cardHeight = height;
    // Takes the cards out of the grid without deleting them, so they can go to new cells. With
    // five cards in two columns, the card at index 4 lands in row 2, column 0.
    for (QWidget *card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i) {
        m_cards.at(i)->setFixedHeight(height);
        m_grid->addWidget(m_cards.at(i), i / columns, i % columns);
    }
    // Columns beyond the present count go back to 0, or they would keep taking width after the
    // grid shrinks.
    for (int c = 0; c < 8; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    // The first row below the cards takes the spare height and keeps them at the top: five cards
    // in two columns fill rows 0 to 2, so row 3 stretches.
    m_grid->setRowStretch(int((m_cards.size() + columns - 1) / columns), 1);
}

QWidget *CompaniesPage::companyCard(const Company &company)
{
    QFrame *card = ui::card(QStringLiteral("companyCard"));
    card->setProperty("companyId", company.id);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->addWidget(ui::avatar(QStringLiteral("apartment"), 44, card));
    top->addStretch(1);
    top->addWidget(ui::chip(company.isActive ? QStringLiteral("ACTIVA") : QStringLiteral("INACTIVA"),
                               QStringLiteral("companyStateChip"), QString(), card));
    auto *menuButton = new QToolButton(card);
    menuButton->setObjectName(QStringLiteral("companyMenuButton"));
    icons::setButtonIcon(menuButton, QStringLiteral("more_vert"), theme::muted);
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(menuButton);
    QAction *manage = menu->addAction(QStringLiteral("ADMINISTRAR EMPRESA"));
    manage->setObjectName(QStringLiteral("manageCompanyAction"));
    QAction *purge = menu->addAction(QStringLiteral("LIMPIAR Y ELIMINAR"));
    purge->setObjectName(QStringLiteral("purgeCompanyAction"));
    menuButton->setMenu(menu);
    // The handlers keep a copy of the id, because the company refers to an element of m_companies,
    // which a later reload replaces.
    const QString id = company.id;
    connect(manage, &QAction::triggered, this, [this, id] { openCompany(id); });
    connect(purge, &QAction::triggered, this, [this, id] { purgeCompany(id); });
    top->addWidget(menuButton);
    layout->addLayout(top);

    auto *name = new ClampedText(company.name, 2, card);
    name->setObjectName(QStringLiteral("companyName"));
    name->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 900;"));
    layout->addWidget(name);
    layout->addWidget(ui::text(QStringLiteral("NIT ") + orDash(company.nit), QStringLiteral("muted"),
                                  QStringLiteral("companyNit"), card));
    QLabel *arl = ui::text(QStringLiteral("ARL ") + orDash(company.arl), QStringLiteral("muted"),
                              QStringLiteral("companyArl"), card);
    // With wrapping off and its width ignored by the layout, a long text is cut at the card's edge
    // and doesn't widen the column.
    arl->setWordWrap(false);
    arl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(arl);

    // The chips wrap, so narrow columns keep the whole card in view.
    auto *chipBox = new QWidget(card);
    auto *chips = new FlowLayout(chipBox, 8);
    // A company without an entry in a count table reads as 0.
    chips->addWidget(ui::chip(
        display_format::countText(m_branchCounts.value(company.id), QStringLiteral("SUCURSAL"),
                                  QStringLiteral("SUCURSALES")),
        QStringLiteral("branchCountChip"), QStringLiteral("location_city"), chipBox));
    chips->addWidget(ui::chip(display_format::countText(m_adminCounts.value(company.id),
                                                        QStringLiteral("ADMINISTRADOR"),
                                                        QStringLiteral("ADMINISTRADORES")),
                              QStringLiteral("adminCountChip"), QStringLiteral("badge"), chipBox));
    layout->addWidget(chipBox);
    layout->addStretch(1);

    QPushButton *open = ui::button(QStringLiteral("ADMINISTRAR EMPRESA"), QStringLiteral("filled"),
                                      QStringLiteral("openCompanyButton"), QStringLiteral("arrow_forward"), card);
    connect(open, &QPushButton::clicked, this, [this, id] { openCompany(id); });
    layout->addWidget(open);
    return card;
}

void CompaniesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Repeats the width test of render(), since a resize doesn't rebuild the page.
    m_create->setText(window()->width() < 600 ? QString() : kCreate);
    renderGrid();
}

void CompaniesPage::createCompany()
{
    if (m_loading || m_busy)
        return;
    auto *dialog = new CompanyFormDialog(this, nullptr);
    dialog->onAccept = [dialog] {
        if (dialog->rejectBlank())
            return false;
        // Tested on acceptance, not on opening, so a purge begun while the dialog was open also
        // stops the creation.
        if (ui::purgeRunning()) {
            dialog->setError(ui::kWaitForPurge);
            return false;
        }
        dialog->setError(QString());
        LocalDatabase::instance().organization().createCompany(dialog->input());
        return true;
    };
    QPointer<CompaniesPage> self(this);
    openDialog(dialog, [self](int result) {
        if (!self || result != QDialog::Accepted)
            return;
        // The page refreshes itself before it tells its owner, and nothing touches it after the
        // callback, which might remove it.
        self->reload();
        if (self->m_onDataChanged)
            self->m_onDataChanged();
    });
}

void CompaniesPage::openCompany(const QString &companyId)
{
    NavigationStack *stack = NavigationStack::of(this);
    if (!stack)
        return;
    QPointer<CompaniesPage> self(this);
    auto changed = [self] {
        if (!self)
            return;
        self->reload();
        if (self->m_onDataChanged)
            self->m_onDataChanged();
    };
    // The same function serves changes reported by the management page and its closing. On
    // closing, the mount test matters: replaceAll() empties the list before it runs the callbacks,
    // so a page that is leaving too doesn't read the store again.
    stack->push(new CompanyManagementPage(companyId, changed), [self, changed] {
        if (self && isMounted(self))
            changed();
    });
}

QCoro::Task<> CompaniesPage::purgeCompany(const QString &companyId)
{
    if (m_busy)
        co_return;
    // The name is copied before the dialog opens, as m_companies can be replaced meanwhile. An id
    // that is no longer listed leaves it empty and ends the call.
    QString name;
    for (const Company &company : std::as_const(m_companies)) {
        if (company.id == companyId)
            name = company.name;
    }
    if (name.isEmpty())
        co_return;
    QPointer<CompaniesPage> self(this);
    const std::optional<QString> password = confirmSuperAdminCriticalActionWithPassword(
        this, QStringLiteral("LIMPIAR Y ELIMINAR EMPRESA"),
        QStringLiteral("SE ELIMINARÁ DEFINITIVAMENTE ") + name +
            QStringLiteral(", JUNTO CON SUS SUCURSALES, ADMINISTRADORES, TRABAJADORES, CARGOS, "
                           "PERMISOS, OT, ALMACÉN, HSE, ARCHIVOS, SINCRONIZACIÓN Y TRAZABILIDAD DE "
                           "ESA EMPRESA. ESTA ACCIÓN NO SE PUEDE DESHACER."),
        name, QStringLiteral("ELIMINAR TODO"));
    // The page can be closed or deleted while the confirmation is open, so both are tested before
    // any member is used.
    if (!password || !self || !isMounted(self))
        co_return;
    // Tested again because another purge may have started during the confirmation.
    if (m_busy)
        co_return;
    setBusy(true);
    const CompanyPurgeOutcome outcome = co_await purgeCompanyData(*password, companyId);
    // The same test after the wait; returning here leaves m_busy alone, as the page is off the
    // stack or gone.
    if (!self || !isMounted(self))
        co_return;
    if (outcome.ok) {
        // m_busy is still true, so the rebuilt cards keep their menus disabled until
        // setBusy(false) at the end.
        reload();
        if (m_onDataChanged)
            m_onDataChanged();
        // The callback may have deleted this page, so it is checked once more before the message
        // is shown on it.
        if (!self)
            co_return;
    }
    // Reached after success and failure alike, so the outcome is reported and the controls are
    // released in both cases.
    SnackBar::show(this, outcome.message);
    setBusy(false);
}
