#pragma once

// The HSE store's fixture with its pages driven headless: the immediate sync
// attempts the pages ask for are counted, and open dialogs are found by name.

#include "data/hse/hse_fixture.h"

#include "support/event_wait.h"
#include "sync/sync_entry_points.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Counts the immediate sync attempts; every other entry point does nothing.
class CountedSyncEntryPoints : public SyncEntryPoints
{
public:
    explicit CountedSyncEntryPoints(std::shared_ptr<int> attempts)
        : m_attempts(std::move(attempts))
    {}
    QCoro::Task<> startIfConfigured() override { co_return; }
    void startAutoSync() override {}
    void attempt() override { ++*m_attempts; }
    QCoro::Task<bool> syncNow(int, bool) override { co_return true; }
    QCoro::Task<bool> testConnection(int) override { co_return true; }
    QCoro::Task<bool> hasInternetConnection() override { co_return true; }

private:
    std::shared_ptr<int> m_attempts;
};

class HsePageTest : public HseTest
{
protected:
    void SetUp() override
    {
        HseTest::SetUp();
        m_attempts = std::make_shared<int>(0);
        syncEntry::registerEntryPoints(std::make_unique<CountedSyncEntryPoints>(m_attempts));
    }
    void TearDown() override
    {
        syncEntry::registerEntryPoints(nullptr);
        HseTest::TearDown();
    }

    // Runs the event loop until the condition holds; false after the time.
    static bool waitFor(const std::function<bool()> &condition, int milliseconds = 20000)
    {
        return testSupport::processEventsUntil(condition, milliseconds, false);
    }

    // The visible top-level dialog of that object name, waited for.
    template <typename Dialog = QWidget> static Dialog *dialogNamed(const QString &name)
    {
        Dialog *found = nullptr;
        waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible())
                    found = qobject_cast<Dialog *>(w);
            }
            return found != nullptr;
        });
        return found;
    }

    std::shared_ptr<int> m_attempts; // immediate sync attempts asked for
};
