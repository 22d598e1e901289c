#include "screens/store_commit_watch.h"

#include "data/commit_count.h"
#include "data/local_database.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <exception>
#include <vector>

namespace {

// The file's version as the window's connection sees it: it moves when any
// other connection (a sync worker, another program) committed a change.
std::optional<qint64> fileVersion()
{
    LocalDatabase &store = LocalDatabase::instance();
    if (!store.isOpen())
        return std::nullopt;
    try {
        return store.db().scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Commits of this process that inserted, updated or deleted rows of a table.
quint64 tableCount(const char *table)
{
    return committedTableWriteCount(table) + committedTableChangeCount(table);
}

} // namespace

StoreCommitWatch &StoreCommitWatch::instance()
{
    static StoreCommitWatch *watch = new StoreCommitWatch;
    return *watch;
}

StoreCommitWatch::StoreCommitWatch(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &StoreCommitWatch::check);
}

void StoreCommitWatch::check()
{
    // Commits of this process that changed rows (the sync's workers
    // included) are counted as they end; the file's version tells of the
    // others. A commit that changed nothing moves neither, so the chat lane's
    // idle turns and the pages' own polls are not taken for changes.
    const quint64 rows = committedRowChangeCount();
    const std::optional<qint64> version = fileVersion();
    const bool rowsMoved = m_rows && *m_rows != rows;
    const bool fileMoved = m_fileVersion && version && *m_fileVersion != *version;
    m_rows = rows;
    if (version)
        m_fileVersion = version;
    if (rowsMoved || fileMoved)
        emit changed();
    emit looked(fileMoved, rowsMoved);
}

void StoreCommitWatch::listen()
{
    if (m_timer.isActive())
        return;
    m_rows = committedRowChangeCount();
    m_fileVersion = fileVersion();
    m_timer.start();
}

// The page's side: reloads when shown and free, or remembers to.
class CommitReloader : public QObject
{
public:
    CommitReloader(QWidget *page, std::initializer_list<const char *> tables,
                   std::function<void()> reload)
        : QObject(page)
        , m_page(page)
        , m_tables(tables)
        , m_reload(std::move(reload))
        , m_seen(count())
    {
        StoreCommitWatch &watch = StoreCommitWatch::instance();
        connect(&watch, &StoreCommitWatch::looked, this, [this](bool fileMoved, bool rowsMoved) {
            const quint64 now = count();
            // Only another connection moves the file's version: with none,
            // the rows were the window's own.
            if (fileMoved && (now != m_seen || !rowsMoved))
                m_due = true;
            m_seen = now;
            reloadIfFree();
        });
        page->installEventFilter(this);
        watch.listen();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page && event->type() == QEvent::Show && m_due)
            QMetaObject::invokeMethod(this, [this] { reloadIfFree(); }, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    quint64 count() const
    {
        quint64 sum = 0;
        for (const char *table : m_tables)
            sum += tableCount(table);
        return sum;
    }

    void reloadIfFree()
    {
        if (!m_due || !m_page->isVisible())
            return;
        // A dialog or menu open over the page may hold what the page listed.
        QWidget *modal = QApplication::activeModalWidget();
        if ((modal && !modal->isAncestorOf(m_page)) || QApplication::activePopupWidget())
            return;
        m_due = false;
        try {
            m_reload();
        } catch (const std::exception &) {
            // The page shows its own read failures; nothing may escape a slot.
        }
    }

    QWidget *m_page;
    std::vector<const char *> m_tables;
    std::function<void()> m_reload;
    quint64 m_seen;
    bool m_due = false;
};

void reloadOnStoreChanges(QWidget *page, std::initializer_list<const char *> tables,
                          std::function<void()> reload)
{
    new CommitReloader(page, tables, std::move(reload));
}
