#pragma once

#include "models/app_user.h"
#include "models/covered_task_catalog_item.h"
#include "models/work_order.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class UpperCaseLineEdit;

// The full page on which an administrator creates a work order by hand or
// edits one: number, activity, type, site, description, dates and times, its
// PDF and the covered tasks it requires. Closes after a successful save, with
// saved() true; the opener reloads.
class WorkOrderFormPage : public QWidget
{
    Q_OBJECT
public:
    WorkOrderFormPage(const AppUser &user, const std::optional<WorkOrder> &order,
                      QWidget *parent = nullptr);

    bool saved() const { return m_saved; }
    QString errorText() const { return m_error; }
    QSet<QString> selectedTaskIds() const { return m_selected; }
    QStringList detectedCodes() const { return m_detectedCodes; }
    QString pdfReference() const { return m_pdfReference; }
    bool isReadingPdf() const { return m_readingPdf; }
    // The id of the order this page created or edits (empty before a creation).
    QString orderId() const { return m_orderId; }

    // Picks a PDF with the platform's file dialog and proposes its tasks.
    QCoro::Task<> pickPdf();
    // Validates and writes; closes the page when everything was stored.
    void save();
    // The tasks dialog; its selection replaces the form's when saved.
    void pickRequiredTasks();
    void pickDate(bool start);
    void pickTime(bool start);

    static constexpr qint64 kMaxPdfBytes = 20 * 1024 * 1024;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void renderTasks();
    void renderSchedule();
    void renderPdf();
    void setError(const QString &error);
    void openViewer();

    AppUser m_user;
    std::optional<WorkOrder> m_order;
    QString m_orderId;
    bool m_saved = false;
    bool m_readingPdf = false;
    QString m_error;

    QString m_pdfReference;
    QString m_pickedName;
    bool m_pdfChanged = false;
    QString m_archivedPdf; // the copy made by an earlier attempt of this page
    QString m_archivedFrom;
    QString m_startDate;
    QString m_endDate;
    QString m_startTime;
    QString m_endTime;
    QList<CoveredTaskCatalogItem> m_catalog;
    QSet<QString> m_selected;
    QStringList m_detectedCodes;

    UpperCaseLineEdit *m_number = nullptr;
    UpperCaseLineEdit *m_title = nullptr;
    QComboBox *m_type = nullptr;
    UpperCaseLineEdit *m_location = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QPushButton *m_viewPdf = nullptr;
    QPushButton *m_tasksButton = nullptr;
    QLabel *m_detected = nullptr;
    QWidget *m_chips = nullptr;
    QPushButton *m_startDateButton = nullptr;
    QPushButton *m_endDateButton = nullptr;
    QPushButton *m_startTimeButton = nullptr;
    QPushButton *m_endTimeButton = nullptr;
    QPushButton *m_pdfButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
    QToolButton *m_saveIcon = nullptr;
};
