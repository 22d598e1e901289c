#pragma once

#include "services/work_order_pdf_parser.h"

#include <QByteArray>
#include <QFuture>
#include <QStringList>

#include <exception>
#include <memory>
#include <utility>

class QThreadPool;

// Messages of a PDF that cannot be read.
namespace workOrderPdfMessages {
inline const QString kNotPdf = QStringLiteral("EL ARCHIVO SELECCIONADO NO ES UN PDF VÁLIDO.");
inline const QString kNoText = QStringLiteral(
    "EL PDF NO CONTIENE TEXTO SELECCIONABLE. REVISA QUE NO SEA SOLO UNA IMAGEN ESCANEADA.");
inline const QString kDamaged = QStringLiteral("EL PDF ESTÁ DAÑADO Y NO SE PUEDE LEER.");
inline const QString kLocked =
    QStringLiteral("EL PDF ESTÁ PROTEGIDO CON CONTRASEÑA Y NO SE PUEDE LEER.");
} // namespace workOrderPdfMessages

// True when the bytes are at least 5 long and begin with "%PDF".
bool hasPdfSignature(const QByteArray &bytes);

// The text of every page of a PDF, in page order, each trimmed (empty for a
// page without a text layer). FormatError kDamaged for a document the reader
// cannot open, kLocked for one protected by a password. Runs anywhere but is
// slow: call it on a worker.
QStringList extractPdfPageTexts(const QByteArray &bytes);

// Reads a client's work-order PDF into a draft. FormatError kNotPdf for bytes
// without the PDF signature, kNoText when the pages hold fewer than 20
// characters of text, and the failures of extractPdfPageTexts. Slow: always
// run it on a worker (readWorkOrderPdfInBackground).
WorkOrderPdfDraft readWorkOrderPdf(const QByteArray &bytes);

// The value of background work, or the failure it raised; never both.
template <typename T> struct BackgroundOutcome
{
    std::shared_ptr<T> value;
    std::exception_ptr failure;

    bool ok() const { return value != nullptr; }
    // The value, or the work's failure raised again on the calling thread.
    T take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return *value;
    }
};

// readWorkOrderPdf of a copy of the bytes on `pool` (the global pool when
// null). The future never holds an exception of its own.
QFuture<BackgroundOutcome<WorkOrderPdfDraft>>
readWorkOrderPdfInBackground(const QByteArray &bytes, QThreadPool *pool = nullptr);

// extractPdfPageTexts on a worker, same contract.
QFuture<BackgroundOutcome<QStringList>> extractPdfPageTextsInBackground(const QByteArray &bytes,
                                                                        QThreadPool *pool = nullptr);
