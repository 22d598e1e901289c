// The bulk import of work orders from the client's PDFs (the import button of
// the work-orders page): pick 1 to 100 files, read and parse each on a worker,
// review them, confirm replacements, then create or replace the orders.

#include "base/errors.h"
#include "data/local_database.h"
#include "data/workforce/covered_task_store.h"
#include "data/workorders/work_order_store.h"
#include "platform/platform_services.h"
#include "screens/navigation_stack.h"
#include "screens/workorders/work_order_form_page.h"
#include "screens/workorders/work_order_import_review_dialog.h"
#include "screens/workorders/work_orders_page.h"
#include "services/work_order_pdf_import.h"
#include "sync/files/file_archive.h"
#include "widgets/form_dialog.h"
#include "widgets/operation_notifications_button.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_kit.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace {

const QString kCount = QStringLiteral("PUEDES SELECCIONAR ENTRE 1 Y 100 PDF EN CADA CARGUE.");
const QString kUnreadable = QStringLiteral("NO SE PUDO LEER EL ARCHIVO.");
const QString kNoTitle = QStringLiteral("NO SE DETECTÓ LA ACTIVIDAD O TÍTULO OBLIGATORIO.");
const QString kTooLarge = QStringLiteral(
    "EL PDF SUPERA LOS 20 MB QUE ADMITE LA SINCRONIZACIÓN. REDUCE SU TAMAÑO E INTENTA DE NUEVO.");

// The pair a worker hands back for one file. readFile() returns it only when both parts are
// filled; every other outcome leaves by an exception.
struct ReadFile
{
    QByteArray bytes;
    WorkOrderPdfDraft draft;
};

// Reads one picked file and parses it; runs on a worker.
ReadFile readFile(const QString &path)
{
    QFile file(path);
    // The size comes from the file's metadata, so a file over the limit is refused before any of
    // it is loaded into memory.
    if (QFileInfo(path).size() > WorkOrderFormPage::kMaxPdfBytes)
        throw RuleError(kTooLarge);
    if (!file.open(QIODevice::ReadOnly))
        throw RuleError(kUnreadable);
    ReadFile result;
    result.bytes = file.readAll();
    // An empty result stands for a zero-length file as well as for a failed read; both are
    // reported as unreadable before the parser is called.
    if (result.bytes.isEmpty())
        throw RuleError(kUnreadable);
    result.draft = readWorkOrderPdf(result.bytes);
    return result;
}

// Waits for the dialog's answer; the dialog goes once answered.
QCoro::Task<int> ask(QDialog *dialog)
{
    // The dialog may be destroyed while this coroutine is suspended, so it is touched afterwards
    // only through the guard.
    QPointer<QDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (guard) {
        guard->hide();
        // The deletion waits for the event loop, because importPdf() still reads review->ticked()
        // right after this coroutine returns. An immediate delete would leave that read with a
        // dangling pointer.
        guard->deleteLater();
    }
    co_return result;
}

} // namespace

QCoro::Task<> WorkOrdersPage::importPdf()
{
    // The flag is set before the first co_await, so a second call made while this one is suspended
    // ends here and does not start a parallel import.
    if (m_importing)
        co_return;
    // The page can be destroyed at a co_await. The guard is tested after each wait, before any
    // member is used.
    QPointer<WorkOrdersPage> self(this);
    setImporting(true);
    // Runs on the exits where the page still exists; a path that forgot it would leave m_importing
    // set and make later imports return at once.
    const auto finish = [self] {
        if (self)
            self->setImporting(false);
    };
    const QString branchId = m_user.branchId;
    LocalDatabase &db = LocalDatabase::instance();

    // Declared outside the try because the review and the processing loop go on using the list.
    QList<PdfImportItem> items;
    try {
        const QStringList paths = platform::fileSelector().openFiles(
            QStringLiteral("SELECCIONA LOS PDF DE LAS OT"), {QStringLiteral("PDF (*.pdf)")});
        // No chosen file ends the import silently, so the message about the count is only for the
        // upper limit: 100 files pass, 101 do not.
        if (paths.isEmpty()) {
            finish();
            co_return;
        }
        if (paths.size() > 100)
            throw RuleError(kCount);
        db.coveredTasks().ensureDefaultCoveredTaskCatalog(branchId);
        // Orders are found by trimmed, upper-case number, so " ot-15 " and "OT-15" share a key.
        // Orders without a number stay out, and of several with the same number the first one
        // returned by the store is kept.
        QHash<QString, WorkOrder> byNumber;
        for (const WorkOrder &order : db.workOrders().getWorkOrders(branchId)) {
            const QString number = order.officialNumber.trimmed().toUpper();
            if (!number.isEmpty() && !byNumber.contains(number))
                byNumber.insert(number, order);
        }

        // One file after another, each read and parsed on a worker.
        QSet<QString> seen;
        for (const QString &path : paths) {
            PdfImportItem item;
            item.path = path;
            item.fileName = QFileInfo(path).fileName();
            // The path is captured by value because the closure runs on another thread. Whatever
            // is thrown there is kept in the outcome as an exception_ptr.
            auto work = [path] {
                BackgroundOutcome<ReadFile> outcome;
                try {
                    outcome.value = std::make_shared<ReadFile>(readFile(path));
                } catch (...) {
                    outcome.failure = std::current_exception();
                }
                return outcome;
            };
            QFuture<BackgroundOutcome<ReadFile>> pending = QtConcurrent::run(std::move(work));
            // The wait comes before the next file is started, so this import has at most one file
            // in work while the window goes on handling events.
            BackgroundOutcome<ReadFile> outcome = co_await pending;
            if (!self) {
                co_return;
            }
            try {
                // Taking the result inside this inner try turns a failure into the error of one
                // item; the outer catch would end the whole import.
                ReadFile read = outcome.take();
                item.bytes = read.bytes;
                item.parsed = read.draft;
            } catch (const std::exception &failure) {
                item.error = fullErrorText(failure).toUpper();
                items.append(item);
                continue;
            }
            // Normalised exactly like the keys of byNumber; a difference between the two would
            // make an existing order look new.
            const QString number = item.parsed->officialNumber.trimmed().toUpper();
            if (item.parsed->title.trimmed().isEmpty()) {
                item.error = kNoTitle;
            } else if (!number.isEmpty() && seen.contains(number)) {
                item.error = QStringLiteral("EL NÚMERO ") + number +
                             QStringLiteral(" ESTÁ REPETIDO EN ESTE MISMO GRUPO DE PDF. DEJA SOLO UN ARCHIVO "
                                            "PARA ESA OT.");
            } else {
                // Only a file that has a title and is not a repeat claims its number. With two
                // good files for OT-15 the first is kept and the second gets the error, while a
                // file without a title does not block a later one with the same number.
                if (!number.isEmpty()) {
                    seen.insert(number);
                    if (byNumber.contains(number))
                        item.existing = byNumber.value(number);
                }
            }
            // Files with an error are listed too, so the positions in items follow the order in
            // which the files were picked.
            items.append(item);
        }
    } catch (const std::exception &failure) {
        if (self) {
            SnackBar::show(self, QStringLiteral("NO SE PUDO IMPORTAR LA OT: ") + fullErrorText(failure));
            finish();
        }
        co_return;
    }

    // Review.
    if (!self || !isMounted(self)) {
        finish();
        co_return;
    }
    auto *review = new WorkOrderImportReviewDialog(this, items);
    const int reviewed = co_await ask(review);
    // The ticked values are positions in items, so that list must not be reordered or shortened
    // before processing ends. A rejected review gives an empty list and takes the same exit as one
    // with nothing ticked.
    const QList<int> ticked = reviewed == QDialog::Accepted ? review->ticked() : QList<int>();
    if (!self || !isMounted(self) || ticked.isEmpty()) {
        finish();
        co_return;
    }
    // Counts ticked items only: with five ticked, two of them for existing orders, the question
    // names 2 PDF. With none the question is skipped.
    int replacing = 0;
    for (int position : ticked)
        replacing += items.at(position).isExisting() ? 1 : 0;
    if (replacing > 0) {
        auto *confirm = new ConfirmDialog(
            this, QStringLiteral("REEMPLAZAR OT EXISTENTE"),
            QStringLiteral("HAS SELECCIONADO %1 PDF CUYO NÚMERO DE OT YA EXISTE. AL CONTINUAR NO SE CREARÁ OTRA "
                           "ORDEN: SE ACTUALIZARÁ LA OT EXISTENTE CON LOS DATOS Y EL PDF NUEVO, CONSERVANDO SU "
                           "ESTADO, CUADRILLA, PROGRAMACIÓN, AVANCE E HISTORIAL. ¿DESEAS CONTINUAR?")
                .arg(replacing),
            QStringLiteral("REEMPLAZAR"), false, QStringLiteral("replaceDialog"));
        confirm->setDismissible(false);
        const int answer = co_await ask(confirm);
        if (!self || !isMounted(self) || answer != QDialog::Accepted) {
            finish();
            co_return;
        }
    }

    // Processing, one item at a time.
    int created = 0;
    int replaced = 0;
    QStringList errors;
    for (int position : ticked) {
        const PdfImportItem &item = items.at(position);
        const WorkOrderPdfDraft &draft = *item.parsed;
        // Holds the path of the archived copy only while no order refers to it; the catch below
        // uses it to decide whether there is a copy to delete.
        QString archived;
        try {
            const QString number = draft.officialNumber.trimmed();
            const QString preferred =
                number.isEmpty() ? QStringLiteral("ot_pendiente") : QStringLiteral("ot_") + draft.officialNumber;
            // The picked file may have been moved or deleted during the review; the bytes read
            // earlier then take its place.
            archived = QFileInfo(item.path).isFile()
                           ? archivePdf(item.path, QStringLiteral("work_orders"), preferred)
                           : archivePdfBytes(item.bytes, item.fileName, preferred);
            QString orderId;
            if (item.existing) {
                orderId = item.existing->id;
                db.workOrders().replaceWorkOrderFromPdfImport(orderId, draft.officialNumber, draft.type,
                                                              draft.title, draft.location, archived,
                                                              draft.startDate, draft.endDate,
                                                              draft.startTime, draft.endTime);
                // Counted only after the store call has returned, so a replacement that throws is
                // not in the total.
                ++replaced;
            } else {
                orderId = db.workOrders().createWorkOrder(branchId, draft.officialNumber, draft.type,
                                                          draft.title, QString(), draft.location, archived,
                                                          draft.startDate, draft.endDate, draft.startTime,
                                                          draft.endTime);
                ++created;
            }
            // The order now points to the copy. Without this line, a failure while saving the
            // tasks below would delete the PDF of a stored order.
            archived.clear();
            const QSet<QString> taskIds =
                db.coveredTasks().taskIdsForCatalogCodes(branchId, draft.coveredTaskCodes);
            // When no code of the draft leads to a task, nothing is saved here, so an empty set is
            // never written over the tasks of a replaced order.
            if (!taskIds.isEmpty())
                db.coveredTasks().saveWorkOrderRequiredTasks(branchId, QStringLiteral("PDF"), taskIds, orderId);
        } catch (const std::exception &failure) {
            // A copy that no order points to is removed again.
            if (!archived.isEmpty())
                deleteOwnedVekaroFile(archived);
            errors.append((item.fileName + QStringLiteral(": ") + fullErrorText(failure)).toUpper());
        }
    }

    if (!self || !isMounted(self)) {
        finish();
        co_return;
    }
    reload();
    notifyChanged();
    QString message = QStringLiteral("%1 OT NUEVA(S) · %2 OT REEMPLAZADA(S)").arg(created).arg(replaced);
    if (!errors.isEmpty())
        message += QStringLiteral(". %1 ARCHIVO(S) PRESENTARON ERROR: ").arg(errors.size()) +
                   errors.join(QStringLiteral(" · "));
    else
        message += QStringLiteral(". LAS OT NUEVAS QUEDARON PENDIENTES DE PROGRAMACIÓN; LAS REEMPLAZADAS "
                                  "CONSERVARON SU ESTADO Y ASIGNACIONES.");
    // Stored before finish() clears the flag, so the message is in place once isImporting() turns
    // false. An import that ends early leaves the previous message.
    m_lastImportMessage = message;
    SnackBar::show(this, message, 6000);
    finish();
}
