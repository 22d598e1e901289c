#pragma once

#include "models/work_order.h"

#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QStackedLayout;

// The PDF of a work order as text: the extracted text of one page at a time
// on a white sheet, with previous/next and zoom. Reading the file and taking
// its text run on a worker; the page keeps only the texts.
class WorkOrderPdfViewerPage : public QWidget
{
    Q_OBJECT
public:
    // `pdfPath`: a local path, a file marker or empty; `workOrderId` finds the
    // synced copy of a marker. A local path is read only inside the file
    // archive, unless `pickedHere` says the person just chose that file.
    WorkOrderPdfViewerPage(const QString &title, const QString &pdfPath, const QString &workOrderId,
                           bool pickedHere = false, QWidget *parent = nullptr);
    // "PDF · " + the order's number, its PDF and its id.
    static WorkOrderPdfViewerPage *forOrder(const WorkOrder &order);

    QString title() const { return m_title; }
    bool isLoading() const { return m_loading; }
    QString errorText() const { return m_error; }
    QStringList pages() const { return m_pages; }
    int currentPage() const { return m_current; }
    double zoom() const { return m_zoom; }

    void previousPage();
    void nextPage();
    void zoomIn();
    void zoomOut();

    static constexpr double kMinZoom = 0.75;
    static constexpr double kMaxZoom = 2.5;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> load();
    void render();
    void placeSheet();

    QString m_title;
    QString m_pdfPath;
    QString m_workOrderId;
    bool m_pickedHere = false;
    bool m_loading = true;
    QString m_error;
    QStringList m_pages;
    int m_current = 1;
    double m_zoom = 1.0;

    QStackedLayout *m_stack = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_reader = nullptr;
    QScrollArea *m_scroll = nullptr;
    QFrame *m_sheet = nullptr;
    QLabel *m_text = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_zoomOut = nullptr;
    QToolButton *m_zoomIn = nullptr;
    QLabel *m_pageLabel = nullptr;
    QLabel *m_zoomLabel = nullptr;
};
