/*
 * Turns the bytes of a PDF into page texts with Poppler and hands the joined text to the
 * work-order parser. Reading is synchronous and reports failure by throwing. The background
 * variants run the same functions on a thread pool and carry a thrown exception back inside a
 * BackgroundOutcome, whose take() raises it again. Poppler's error hook is process-wide and is set
 * before a document is opened.
 */
#include "services/work_order_pdf_import.h"

#include "base/errors.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <poppler-qt6.h>

#include <mutex>

namespace {

// Poppler reports every oddity of a damaged file on stderr; the caller gets a
// Spanish failure instead.
void quietPoppler(const QString &, const QVariant &) {}

void silencePopplerOnce()
{
    // Several workers may arrive here together; call_once lets one of them set the hook while the
    // others wait.
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction(&quietPoppler, QVariant()); });
}

template <typename T, typename Work> BackgroundOutcome<T> capture(Work &&work)
{
    BackgroundOutcome<T> outcome;
    try {
        // If work() throws, value stays null and only failure is set, so ok() answers false.
        outcome.value = std::make_shared<T>(work());
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

} // namespace

bool hasPdfSignature(const QByteArray &bytes)
{
    return bytes.size() >= 5 && bytes.startsWith("%PDF");
}

QStringList extractPdfPageTexts(const QByteArray &bytes)
{
    silencePopplerOnce();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document)
        throw FormatError(workOrderPdfMessages::kDamaged);
    if (document->isLocked())
        throw FormatError(workOrderPdfMessages::kLocked);
    QStringList pages;
    const int count = document->numPages();
    pages.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        // A page that cannot be loaded adds an empty text, so the list keeps one entry per page
        // and its size is the page count.
        pages.append(page ? page->text(QRectF()).trimmed() : QString());
    }
    return pages;
}

WorkOrderPdfDraft readWorkOrderPdf(const QByteArray &bytes)
{
    if (!hasPdfSignature(bytes))
        throw FormatError(workOrderPdfMessages::kNotPdf);
    const QStringList pages = extractPdfPageTexts(bytes);
    QString joined;
    bool first = true;
    for (const QString &page : pages) {
        if (page.isEmpty())
            continue;
        // Page texts end up separated by a blank line: "A" and "B" give "A\n\nB\n".
        if (!first)
            joined += QLatin1Char('\n');
        joined += page;
        joined += QLatin1Char('\n');
        first = false;
    }
    if (joined.trimmed().size() < 20)
        throw FormatError(workOrderPdfMessages::kNoText);
    return parseWorkOrderPdfText(joined, int(pages.size()));
}

QFuture<BackgroundOutcome<WorkOrderPdfDraft>> readWorkOrderPdfInBackground(const QByteArray &bytes,
                                                                         QThreadPool *pool)
{
    // The lambda holds its own QByteArray, so the caller's may go away before the worker runs.
    auto work = [bytes] {
        return capture<WorkOrderPdfDraft>([&bytes] { return readWorkOrderPdf(bytes); });
    };
    return QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(work));
}

QFuture<BackgroundOutcome<QStringList>> extractPdfPageTextsInBackground(const QByteArray &bytes,
                                                                        QThreadPool *pool)
{
    auto work = [bytes] {
        return capture<QStringList>([&bytes] { return extractPdfPageTexts(bytes); });
    };
    return QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), std::move(work));
}
