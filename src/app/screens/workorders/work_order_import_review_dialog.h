#pragma once

#include "models/work_order.h"
#include "services/work_order_pdf_parser.h"
#include "widgets/overlay_dialog.h"

#include <QByteArray>
#include <QList>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

// One PDF picked for the bulk import, as read: valid when it parsed and has
// no error; a valid item is new without an existing order of that number.
struct PdfImportItem
{
    QString fileName;
    QString path;
    QByteArray bytes;
    std::optional<WorkOrderPdfDraft> parsed;
    std::optional<WorkOrder> existing;
    QString error;

    bool isValid() const { return parsed.has_value() && error.isNull(); }
    bool isNew() const { return isValid() && !existing; }
    bool isExisting() const { return isValid() && existing.has_value(); }
};

// What was found in each picked PDF, and which ones to process: new orders
// start ticked, existing ones and errors unticked (errors cannot be ticked).
// Accepted means "PROCESAR"; ticked() then holds the positions in the order
// they were ticked (the default ones first).
class WorkOrderImportReviewDialog : public OverlayDialog
{
    Q_OBJECT
public:
    WorkOrderImportReviewDialog(QWidget *anchor, const QList<PdfImportItem> &items);

    QList<int> ticked() const { return m_ticked; }
    QString summary() const;

    int heightLimit() const override;

private:
    void updateButton();

    QList<PdfImportItem> m_items;
    QLabel *m_summary = nullptr;
    QScrollArea *m_scroll = nullptr;
    QList<int> m_ticked;
    QPushButton *m_process = nullptr;
};
