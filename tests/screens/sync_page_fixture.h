#pragma once

#include "support/fake_sync_client.h"
#include "support/test_store.h"

#include "sync/master/local_sync_server.h"
#include "sync/master/persistent_server_service.h"

#include <QWidget>

#include <memory>

// A store in a temporary folder, a sync service that listens on 127.0.0.1 at a
// free port behind its facade, and a sync client that answers from the test.
class SyncPageTest : public StoreTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The page's child of that type and name; fails the test when missing.
    template <typename T> T *child(QWidget *root, const QString &name)
    {
        T *found = root->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    void setSetting(const QString &key, const QString &value) { store().writeSetting(key, value); }
    void removeSetting(const QString &key);
    // A client linked to a master and ready for offline work.
    void linkClient(const QString &host = QStringLiteral("https://127.0.0.1:9443/pilot-sync"),
                    const QString &code = QStringLiteral("123456"));
    // Saves a picture of the widget for people to look at.
    static void saveShot(QWidget *widget, const QString &name);

    std::unique_ptr<FakeSyncClient> fake;
    std::unique_ptr<LocalSyncServer> server;
    std::unique_ptr<PersistentServerService> serverService;
};
