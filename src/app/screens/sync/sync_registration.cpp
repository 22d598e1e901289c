/*
 * Connects the sync screens and services to the registries the other code asks, unless a different
 * sync side already stands there: one factory for the settings page, one for the status button,
 * and one object for the entry points.
 */
#include "screens/sync/sync_registration.h"

#include "screens/navigation_stack.h"
#include "screens/shell/shell_common.h"
#include "screens/sync/sync_settings_page.h"
#include "screens/sync/sync_status_button.h"
#include "sync/sync_entry_points_service.h"

#include <memory>
#include <typeinfo>

void registerSyncScreensAndServices()
{
    // A host or a test that installed a sync side of its own keeps it whole.
    if (typeid(syncEntry::instance()) != typeid(SyncEntryPoints))
        return;
    shellCommon::registerSyncSettingsPage([]() -> QWidget * {
        SyncSettingsPage *page = openSyncSettingsPage();
        // The page is also the connection's context, so the handler is dropped when the page is
        // destroyed.
        QObject::connect(page, &SyncSettingsPage::closeRequested, page,
                         [page] { closePage(page); });
        return page;
    });
    shellCommon::registerSyncStatusButton(
        [](std::function<void()> onSuccess, bool compact, QWidget *parent) -> QWidget * {
            return new SyncStatusButton(std::move(onSuccess), compact, parent);
        });
    syncEntry::registerEntryPoints(std::make_unique<SyncEntryPointsService>());
}
