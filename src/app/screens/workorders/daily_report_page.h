#pragma once

#include "models/app_user.h"
#include "models/daily_report_person.h"
#include "models/daily_report_revision.h"
#include "models/work_order.h"
#include "widgets/overlay_dialog.h"

#include <QFrame>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;
class UpperCaseLineEdit;

// One daily report of one work order: the people of the day with their hours,
// work time and signatures, and the observations. The leader prepares it
// (hours, people, draft, release) and collects signatures; every listed person
// signs his own line; older revisions can be consulted. Re-read every 2
// seconds while nobody is editing.
class DailyReportPage : public QWidget
{
    Q_OBJECT
public:
    DailyReportPage(const WorkOrder &order, const AppUser &user, const QString &reportId = QString(),
                    const QString &day = QString(), QWidget *parent = nullptr);

    QString reportId() const { return m_reportId; }
    QString day() const { return m_day; }
    bool isEditing() const { return m_editing; }
    bool isConsulting() const { return m_consulted.has_value(); }
    bool hasAccess() const { return m_access; }
    QString errorText() const { return m_error; }
    const QList<DailyReportPerson> &people() const { return m_people; }
    std::optional<DailyReportRevision> latest() const { return m_latest; }
    int renderCount() const { return m_renders; }

    void load();
    void edit();
    void cancelEdit();
    void refreshPeople();
    void saveDraft();
    void release();
    QCoro::Task<> sign(const QString &userId);
    QCoro::Task<> editTime(const QString &userId);
    QCoro::Task<> showHistory();
    QCoro::Task<> pickDay();
    // Shows one revision read-only, or the current one again when it is the latest.
    void consult(const std::optional<DailyReportRevision> &revision);
    void setDay(const QString &day);

    // The text of a failure as this page shows it: a broken rule or unreadable
    // data by its message alone, anything else with its label.
    static QString pageError(const std::exception &failure);

    static constexpr int kRefreshMs = 2000;

private:
    void render();
    bool mayPrepare() const;
    QWidget *peopleTable();
    void setError(const QString &error);

    WorkOrder m_order;
    AppUser m_user;
    QString m_reportId;
    QString m_day;
    std::optional<DailyReportRevision> m_latest;
    std::optional<DailyReportRevision> m_consulted;
    QList<DailyReportPerson> m_people;
    QString m_notes;
    bool m_editing = false;
    bool m_access = true;
    QString m_error;
    quint64 m_seenWrites = 0;
    int m_renders = 0;

    QTimer *m_timer = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
};

// Start, end and break of one line; accepted only when they give a valid work time.
class WorkTimeDialog : public OverlayDialog
{
    Q_OBJECT
public:
    WorkTimeDialog(QWidget *anchor, const DailyReportPerson &person);

    std::optional<DailyReportPerson> result() const { return m_result; }
    QString error() const { return m_error; }
    void apply();

private:
    DailyReportPerson m_person;
    std::optional<DailyReportPerson> m_result;
    QString m_error;
    UpperCaseLineEdit *m_start;
    UpperCaseLineEdit *m_end;
    UpperCaseLineEdit *m_break;
    QLabel *m_errorLabel;
};

// The card of a work order's daily reports: one entry per report the user may
// see, with its status, and the button to prepare a new one.
class DailyReportsSection : public QFrame
{
    Q_OBJECT
public:
    DailyReportsSection(const WorkOrder &order, const AppUser &user, bool canPrepare,
                        std::function<void()> onChanged, QWidget *parent = nullptr);

    // Reads the list again when something was committed since the last read
    // (or the signed-in user changed); redraws only when the list changed.
    void reload();
    // "BORRADOR", "FIRMADO" or "PENDIENTE DE FIRMAS" with the counts, per entry shown.
    QStringList subtitles() const;
    int buildCount() const { return m_builds; }
    void open(const QString &reportId, const QString &day);

private:
    WorkOrder m_order;
    AppUser m_user;
    bool m_canPrepare;
    std::function<void()> m_onChanged;
    QVBoxLayout *m_list = nullptr;
    QStringList m_subtitles;
    bool m_loaded = false;
    quint64 m_seenWrites = 0;
    QString m_readerId;
    QStringList m_entries; // id, day and subtitle of each entry drawn
    int m_shown = 0;
    QString m_failure;
    int m_builds = 0;
};
