#pragma once

#include "models/app_user.h"
#include "models/worker_details.h"
#include "screens/programming/programme_groups.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QVBoxLayout;
struct ProgrammeDay;
struct WorkOrder;

// The page on which a branch prepares, reviews, adjusts, submits, approves
// and exports the daily programme of one day. It works on the branch of its
// user and on one selected day (tomorrow when it opens); every rebuild reads
// the store again. The status line under the controls is the one place where
// outcomes and failures are shown. The store operations check who may act.
class AdminProgrammingPage : public QWidget
{
    Q_OBJECT
public:
    AdminProgrammingPage(const AppUser &user, std::function<void()> onChanged,
                         QWidget *parent = nullptr);

    QString selectedDay() const { return m_day; }
    QString statusLine() const { return m_status; }
    bool isExporting() const { return m_exporting; }
    // A day chosen in the date picker: the status line is emptied.
    void chooseDay(const QString &day);
    // Reads the store and rebuilds everything below the header (after the
    // page's own writes: what it shows next is what it just wrote).
    void rebuild();
    // Reads the day on the store's worker and rebuilds when the read ends: at
    // opening, after a sync's change, when the shell shows the page again.
    // A rebuild() meanwhile makes the read's answer stale: it is dropped.
    void reload();
    bool isReading() const { return m_reading; }
    // How many times the page's body was built (each rebuild, reload or
    // layout change builds it once).
    int builds() const { return m_builds; }
    // Cards of the programmed list not made yet; they come as it is scrolled.
    qsizetype pendingCards() const { return m_pendingGroups.size(); }
    // Rows of the people not programmed still to make; they come in steps
    // after the page shows.
    qsizetype pendingMissingRows() const { return m_pendingMissing.size(); }
    void showAllCards();

    // The page's actions, as its buttons run them.
    void prepare();
    void submit();
    void approve();
    void clearDraft();
    void exportExcel();
    void createExtraordinary();
    void pickDate();
    void registerAbsence(const WorkerDetails &worker);
    void removeCrew(const ProgrammeGroup &group);
    void finishExtraordinary(const QString &groupId);
    // Pushes the work-order form; a save is reported in the status line.
    void editOrder(const WorkOrder &order);
    // The crew's vehicle dialog; a save rebuilds the page.
    void manageVehicle(const QString &crewId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Builds the body from a day read before, with `readFailure` as the
    // status when the page has none of its own.
    void build(std::shared_ptr<const ProgrammeDay> day, const QString &readFailure);
    void setStatus(const QString &text);
    // The absence dialog for the programme read; a save rebuilds the page.
    void askAbsence(const QString &programId, const WorkerDetails &worker);
    void changed();
    // Runs an action, showing its failure in the status line.
    void guarded(const std::function<void()> &action);
    void readNextPdf();
    void prepareAfterTasks();
    void chooseMode();
    void prepareNormal();
    void appendCards();
    void makeRoomFor(QWidget *card);
    void queueMissingRows();
    void appendMissingRows();
    // Builds cards until the list reaches a page below what is shown.
    void fillCardViewport();
    QWidget *buildGroupCard(const ProgrammeGroup &group, const ProgrammeDay &day);

    AppUser m_user;
    std::function<void()> m_onChanged;
    QString m_day;
    QString m_status;
    bool m_wide = true;
    // The side-by-side preference of the window (tables and panels).
    bool m_horizontal = true;
    // The tab chosen for the day, kept while the page is built again (a
    // resize across a layout threshold, a change); a new day starts on the first.
    int m_tab = 0;

    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_prepareButton = nullptr;
    QList<ProgrammeGroup> m_pendingGroups;
    // What the last read found; the cards still to make take theirs from it,
    // and a layout change builds the page from it again.
    std::shared_ptr<const ProgrammeDay> m_read;
    QString m_readFailure;
    // Counts the reads started: an answer of an older read is dropped.
    quint64 m_readSerial = 0;
    bool m_reading = false;
    // A read ended while the page was hidden: it is built when shown.
    bool m_buildWhenShown = false;
    int m_builds = 0;
    QPointer<QVBoxLayout> m_cardColumn;
    QPointer<QScrollArea> m_cardScroll;
    QList<WorkerDetails> m_pendingMissing;
    QPointer<QVBoxLayout> m_missingColumn;
    bool m_missingRowForm = true;
    QTimer *m_fillStep = nullptr;
    QTimer *m_missingStep = nullptr;
    // The PDFs still to read before the preparation's first dialog: order id
    // and the archived file.
    QList<QPair<QString, QString>> m_pdfQueue;
    int m_pdfTotal = 0;
    bool m_readingPdfs = false;
    // A workbook is being made: the export button waits for it.
    bool m_exporting = false;
};
