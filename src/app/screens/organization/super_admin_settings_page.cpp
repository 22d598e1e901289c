/*
 * Builds a settings page with two notice cards and a single action that asks the sync client to
 * purge the installation. The constructor lays out the page once, and from then on its state is
 * the busy flag, which drives the progress bar and the button. The purge is a coroutine on the
 * window's thread: it asks for confirmation and a password, awaits the link, calls the owner's
 * callback on success and then shows the message. The page can disappear during any of these
 * waits, so each one is followed by a check that it still exists.
 */
#include "screens/organization/super_admin_settings_page.h"

#include "screens/navigation_stack.h"
#include "sync/client/sync_client_link.h"
#include "widgets/critical_confirmation_dialog.h"
#include "widgets/icons.h"
#include "widgets/theme.h"
#include "widgets/ui_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Derives the names of its title and body labels from the card's own: baseAccountCard gives
// baseAccountCardTitle and baseAccountCardText. The card's layout is a QVBoxLayout, which the
// constructor relies on when it adds a button under the text.
QFrame *noticeCard(const QString &objectName, const QString &icon, const QColor &iconColour,
                   const QString &heading, const QString &body, QWidget *parent)
{
    QFrame *card = ui::card(objectName, parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);
    auto *top = new QHBoxLayout;
    auto *mark = new QLabel(card);
    mark->setPixmap(icons::pixmap(icon, 26, iconColour));
    top->addWidget(mark);
    // The stretch of 1 gives the heading the rest of the row, so the icon keeps its own width.
    top->addWidget(ui::text(heading, QStringLiteral("title"), objectName + QStringLiteral("Title"), card), 1);
    layout->addLayout(top);
    layout->addWidget(ui::text(body, QString(), objectName + QStringLiteral("Text"), card));
    return card;
}

} // namespace

// Everything sits in a content widget inside a scroll area, so a short window scrolls the cards
// instead of squeezing them.
SuperAdminSettingsPage::SuperAdminSettingsPage(std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("superAdminSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    m_progress = new QProgressBar(content);
    m_progress->setObjectName(QStringLiteral("busyBar"));
    // Equal limits of 0 and 0 put a QProgressBar in its moving, indeterminate form, since the
    // purge reports no steps.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    layout->addWidget(m_progress);

    QLabel *title = ui::text(QStringLiteral("CONFIGURACIÓN DEL SUPER ADMINISTRADOR"),
                                QStringLiteral("headline"), QStringLiteral("settingsTitle"), content);
    layout->addWidget(title);
    layout->addWidget(ui::text(QStringLiteral("PARÁMETROS GENERALES Y ACCIONES CRÍTICAS DE LA "
                                                 "INSTALACIÓN."),
                                  QStringLiteral("muted"), QStringLiteral("settingsSubtitle"), content));
    layout->addWidget(noticeCard(QStringLiteral("baseAccountCard"), QStringLiteral("key"), theme::primary,
                                 QStringLiteral("CUENTA BASE DEL SISTEMA"),
                                 QStringLiteral("LA CUENTA BASE DEL SUPER ADMINISTRADOR NO SE ELIMINA AL "
                                                "LIMPIAR LA INSTALACIÓN. LAS CONTRASEÑAS DE OTROS "
                                                "USUARIOS NUNCA SE MUESTRAN DESPUÉS DE QUE EL USUARIO "
                                                "LAS CAMBIA."),
                                 content));
    QFrame *danger =
        noticeCard(QStringLiteral("criticalZoneCard"), QStringLiteral("warning"), theme::error,
                   QStringLiteral("ZONA CRÍTICA"),
                   QStringLiteral("USA ESTA OPCIÓN ÚNICAMENTE CUANDO QUIERAS DEVOLVER ESTA "
                                  "INSTALACIÓN A UN ESTADO INICIAL. SE SOLICITARÁ "
                                  "CONFIRMACIÓN EXPLÍCITA Y LA CONTRASEÑA DEL SUPER "
                                  "ADMINISTRADOR."),
                   content);
    m_clean = ui::button(QStringLiteral("LIMPIAR TODO"), QStringLiteral("danger"),
                            QStringLiteral("cleanAllButton"), QStringLiteral("offline_bolt"), danger);
    // The cast holds because noticeCard() gives each card a QVBoxLayout; with another layout class
    // it would yield null here.
    qobject_cast<QVBoxLayout *>(danger->layout())->addWidget(m_clean, 0, Qt::AlignLeft);
    connect(m_clean, &QPushButton::clicked, this, [this] { cleanAll(); });
    layout->addWidget(danger);
    layout->addStretch(1);
    outer->addWidget(ui::scrollArea(content, this));
}

// The flag refuses a second run in cleanAll(), which is a public slot and can be called without
// the button.
void SuperAdminSettingsPage::setBusy(bool busy)
{
    m_busy = busy;
    m_progress->setVisible(busy);
    m_clean->setEnabled(!busy);
}

QCoro::Task<> SuperAdminSettingsPage::cleanAll()
{
    if (m_busy)
        co_return;
    // A raw this would dangle if the page were deleted during the dialog or the awaited purge; the
    // QPointer turns null instead.
    QPointer<SuperAdminSettingsPage> self(this);
    const std::optional<QString> password = confirmSuperAdminCriticalActionWithPassword(
        this, QStringLiteral("LIMPIAR TODO VEKARO"),
        QStringLiteral("ESTA ACCIÓN ELIMINARÁ TODAS LAS EMPRESAS Y TODO LO RELACIONADO CON ELLAS: "
                       "SUCURSALES, ADMINISTRADORES, TRABAJADORES, CARGOS, PERMISOS, OT, ALMACÉN, HSE, "
                       "ARCHIVOS, SINCRONIZACIÓN Y TRAZABILIDAD. SOLO QUEDARÁ LA CUENTA BASE DEL SUPER "
                       "ADMINISTRADOR Y LA ESTRUCTURA MÍNIMA DEL SISTEMA."),
        QStringLiteral("LIMPIAR TODO"), QStringLiteral("LIMPIAR TODO"));
    // m_busy is tested again because another call may have started a purge while this dialog was
    // open.
    if (!password || !self || !isMounted(self) || m_busy)
        co_return;
    setBusy(true);
    // Stays false unless the awaited call returns without throwing, so the callback runs for a
    // finished purge and not for a failed one.
    bool ok = false;
    QString message;
    try {
        const SyncResult result = co_await syncClient::link().purgeOperationalData(*password, QString());
        ok = true;
        message = result.message;
    } catch (const std::exception &failure) {
        message = QStringLiteral("NO SE PUDO COMPLETAR LA LIMPIEZA: ") + ui::cleanError(failure);
    }
    if (!self || !isMounted(self))
        co_return;
    if (ok && m_onChanged)
        m_onChanged();
    // The callback may have replaced the screens and deleted this page, so the members are touched
    // again after this check alone.
    if (!self)
        co_return;
    ui::showSnack(this, message, !ok);
    setBusy(false);
}
