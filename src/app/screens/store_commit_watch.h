#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <optional>

class QWidget;

// Notices, once a second, that the store changed under the pages: rows
// written by the sync (whose merges commit on a worker's own connection), by
// a page of another window, or by another program on the same file. A commit
// that changed no row does not count. One process-wide watch; it asks the
// store nothing while no one listens.
class StoreCommitWatch : public QObject
{
    Q_OBJECT

public:
    static StoreCommitWatch &instance();

    // Looks at once instead of at the next tick (tests, a page that knows).
    void check();
    // Starts the ticks (the listeners below call it).
    void listen();

signals:
    // Rows changed since the last look, here or in another program.
    void changed();
    // Emitted at every look, after changed() when due. `fileMoved`: a
    // connection other than the window's (a sync worker, the master's
    // service, another program) committed a change. `rowsMoved`: a commit of
    // this process changed rows (when only the file moved, another program
    // wrote it, and which tables it changed is not known).
    void looked(bool fileMoved, bool rowsMoved);

private:
    explicit StoreCommitWatch(QObject *parent = nullptr);

    QTimer m_timer;
    std::optional<quint64> m_rows;
    std::optional<qint64> m_fileVersion;
};

// Runs `reload` when rows of one of `tables` (as the schema names them) were
// changed by a connection other than the window's own (the sync's merge on
// its worker, the master's service, another program: whose tables are not
// known, so any change of it counts) while `page` is shown, and when the
// page is shown again after such a change. The window's own writes are the
// pages' to show, as they do after them. While a modal dialog or a menu is open over the page, the reload
// waits for it to close. `reload` is the page's own refresh of what it lists;
// it lives as long as the page.
void reloadOnStoreChanges(QWidget *page, std::initializer_list<const char *> tables,
                          std::function<void()> reload);
