#pragma once

#include "models/app_user.h"
#include "models/program_entry.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QTimer;
class QVBoxLayout;
struct WorkerProgrammeRead;

// The published daily programme of the worker's whole branch for today and
// tomorrow: one card per work order and crew with its people; the worker's
// own crew is framed in blue. Those who may create or edit programmes get
// "GESTIONAR". Reads only; built anew at every shell refresh. The two days
// are read on the store's worker and the cards made a few at a time, each
// step started by a timer, so the window answers while a large branch's
// programme comes in.
class WorkerProgrammingPage : public QWidget
{
    Q_OBJECT
public:
    explicit WorkerProgrammingPage(const AppUser &user, QWidget *parent = nullptr);
    // For tests: the page as seen on a given day.
    WorkerProgrammingPage(const AppUser &user, const QDate &today, QWidget *parent = nullptr);

    // Today and the next calendar day, as "yyyy-MM-dd". A day is a calendar
    // day, never "24 hours from now" (which skips a day after a 23-hour one).
    static QStringList programDays(const QDate &today);

    // Entries of one day grouped by "<order id>|<crew type>|<crew name>", in
    // the order each key first appears.
    static QList<QList<ProgramEntry>> groupCards(const QList<ProgramEntry> &entries);
    // Leaders first, then by name (accents folded, Ñ after N).
    static QList<ProgramEntry> orderPeople(const QList<ProgramEntry> &entries);

    bool canManage() const { return m_canManage; }
    // The days are being read on the store's worker.
    bool isReading() const { return m_reading; }
    // Titles, notes and cards read but not made yet.
    qsizetype pendingItems() const;
    // Makes at once what is still to make.
    void showAll();

private:
    void build(const QDate &today);
    void read(const QStringList &days);
    void appendStep();
    // Makes the next title, note or card; false when none is left.
    bool appendNext();
    QWidget *makeCard(const QList<ProgramEntry> &group);
    void openManagement();

    AppUser m_user;
    bool m_canManage = false;
    bool m_reading = false;
    QVBoxLayout *m_column = nullptr;
    QTimer *m_step = nullptr;
    // What the read found, and how far it has been made.
    std::shared_ptr<const WorkerProgrammeRead> m_read;
    int m_nextDay = 0;
    int m_nextCard = -1; // -1: the day's title comes next
};

// "GESTIONAR PROGRAMACIÓN": the branch's programme management under an app
// bar of its own. Returning from it leaves the programme page as it was.
class ProgrammingManagementPage : public QWidget
{
    Q_OBJECT
public:
    explicit ProgrammingManagementPage(const AppUser &user, QWidget *parent = nullptr);
};
