#pragma once

#include <QStringList>
#include <QWidget>

#if defined(VEKARO_APP_LIBRARY)
#define VEKARO_APP_EXPORT Q_DECL_EXPORT
#else
#define VEKARO_APP_EXPORT Q_DECL_IMPORT
#endif

class NavigationStack;

// The root view: the application's page stack, whose first page is the
// sign-in page. Sign-outs replace the whole stack with a new sign-in page;
// the root view itself stays.
class VEKARO_APP_EXPORT VekaroApp : public QWidget
{
    Q_OBJECT
public:
    explicit VekaroApp(QWidget *parent = nullptr);
    NavigationStack *navigation() const { return m_navigation; }

private:
    NavigationStack *m_navigation;
};

// Application entry: runs the start-up sequence (platform set-up, the store,
// the sync server when this node is the master) and returns the root view
// built with the arguments the host passes (without the program name); the
// automatic sync starts once the event loop runs, after the view is shown.
//
// When the store is not open yet, the start sets up the installation first: a
// missing configuration file is made (its generated super-administrator
// password shown once and printed on stdout) and a fresh installation is asked
// whether it is the master (FirstStartDialog; a headless start reads
// VEKARO_NODE_MODE instead and says on stdout what it serves). Returns nullptr
// after telling the person why when the start cannot go on (nothing the start
// made is kept then).
VEKARO_APP_EXPORT QWidget *vekaroAppMain(const QStringList &arguments, QWidget *parent);

// The end of the program, after its event loop: stops the master's sync
// service when it runs (its history row "SERVIDOR LOCAL DETENIDO."), writes
// the store's write-ahead log back into the store and closes it, so that no
// vekaro.db-wal or -shm is left. Does nothing when the store is not open.
VEKARO_APP_EXPORT void vekaroAppShutdown();

// Copies the store `from` into the new file `to` through SQLite's online
// backup, so that a program that writes `from` meanwhile (a running master)
// leaves a consistent copy; `to` is written beside itself first, readable by
// its owner only, and put in place whole. False with a Spanish `error` when
// `from` cannot be read as a store or `to` already exists or cannot be made.
VEKARO_APP_EXPORT bool vekaroCopyStore(const QString &from, const QString &to, QString *error);
